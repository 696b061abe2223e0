// list: the entries of an archive as an unpack reads them, as a table or as JSON.
#include "commands.h"
#include "json_text.h"
#include "messages.h"
#include "reading.h"
#include "text.h"

#include "failure_record.h"
#include "parcelkit_api.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace parcelkit::cli {

namespace {

const char* MethodName(uint16_t method) {
    return method == PARCELKIT_METHOD_DEFLATED ? "deflated" : "stored";
}

std::string CrcText(uint32_t crc) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", unsigned(crc));
    return text;
}

// The table's columns: numbers to the right, text to the left, the name last and unpadded.
constexpr size_t kColumns = 8;
constexpr bool kRightAligned[kColumns] = {true, true, false, true, false, false, false, false};
using Row = std::vector<std::string>;

std::string Table(const std::vector<parcelkit_entry>& entries,
                  const std::vector<std::string>& names, const Totals& totals, uint64_t packed) {
    std::vector<Row> rows;
    rows.push_back({"Size", "Packed", "Method", "Saved", "Modified", "Attrs", "CRC-32", "Name"});
    const size_t ruleAt = rows.size();
    rows.push_back({});
    for (size_t i = 0; i < entries.size(); ++i) {
        const parcelkit_entry& e = entries[i];
        rows.push_back({std::to_string(e.size), std::to_string(e.packed_size), MethodName(e.method),
                        SavedPercentText(e.packed_size, e.size), LocalTimeText(e.modified),
                        AttributeLetters(e.attributes), CrcText(e.crc32), DisplayName(names[i])});
    }
    const size_t totalRuleAt = rows.size();
    rows.push_back({});
    rows.push_back({std::to_string(totals.bytes), std::to_string(packed), "",
                    SavedPercentText(packed, totals.bytes), "", "", "",
                    EntriesText(totals.entries)});
    // Every column as wide as its widest cell; the rules span the cells' width.
    size_t widths[kColumns] = {};
    for (const Row& row : rows)
        for (size_t c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], DisplayWidth(row[c]));
    rows[ruleAt].resize(kColumns);
    for (size_t c = 0; c < kColumns; ++c)
        rows[ruleAt][c] = std::string(widths[c], '-');
    rows[totalRuleAt] = rows[ruleAt];
    for (const size_t c : {2, 4, 5, 6})
        rows[totalRuleAt][c].clear();
    std::string table;
    for (const Row& row : rows) {
        std::string line;
        for (size_t c = 0; c < kColumns; ++c) {
            const std::string padding(widths[c] - DisplayWidth(row[c]), ' ');
            if (c > 0)
                line += c == 2 || c == 4 || c == 5 || c == 6 || c == 7 ? "  " : " ";
            line += c + 1 == kColumns  ? row[c]
                    : kRightAligned[c] ? padding + row[c]
                                       : row[c] + padding;
        }
        table += line + "\n";
    }
    return table;
}

Json EntryJson(const parcelkit_entry& e, const std::string& name) {
    Json json;
    json["name"] = name;
    if (!IsUtf8(name))
        json["name_hex"] = HexBytes(e.name);
    json["size"] = e.size;
    json["packed_size"] = e.packed_size;
    json["method"] = MethodName(e.method);
    json["saved_percent"] = SavedPercent(e.packed_size, e.size);
    json["modified"] = UtcTimeText(e.modified);
    json["attributes"] = AttributeNames(e.attributes);
    json["crc32"] = CrcText(e.crc32);
    return json;
}

// The listing as one JSON document; a listing that failed has "error", the first failure,
// and "errors", all of them.
Json ListingJson(const std::string& archive, const std::vector<parcelkit_entry>& entries,
                 const std::vector<std::string>& names, const Totals& totals, uint64_t packed,
                 const std::vector<std::string>& errors) {
    Json json;
    json["archive"] = archive;
    if (!errors.empty()) {
        json["error"] = errors.front();
        json["errors"] = errors;
    }
    json["entries"] = Json::array();
    for (size_t i = 0; i < entries.size(); ++i)
        json["entries"].push_back(EntryJson(entries[i], names[i]));
    json["total"] = {{"entries", totals.entries},
                     {"size", totals.bytes},
                     {"packed_size", packed},
                     {"saved_percent", SavedPercent(packed, totals.bytes)}};
    return json;
}

} // namespace

int RunList(const Invocation& invocation) {
    const std::string& archive = invocation.operands[0];
    parcelkit_options options{};
    options.size = sizeof options;
    options.kind = invocation.kind;
    const FailureRecord failure;
    parcelkit_reader* reader = nullptr;
    if (const int code = parcelkit_open(archive.c_str(), &options, &reader, failure.get())) {
        const std::string message = FailureMessage(Command::List, failure.get());
        ReportError(Command::List, message);
        if (invocation.json)
            std::puts(JsonText({{"archive", archive}, {"error", message}}).c_str());
        return code;
    }
    const size_t count = parcelkit_entry_count(reader);
    std::vector<parcelkit_entry> entries;
    std::vector<std::string> names; // as this system reads them: the names unpack creates
    bool foreignNames = false;
    std::vector<std::string> errors;
    Totals totals;
    uint64_t packed = 0;
    for (size_t index = 0; index < count; ++index) {
        parcelkit_entry entry;
        if (parcelkit_describe(reader, index, &entry, failure.get()) != PARCELKIT_OK) {
            const std::string message = FailureMessage(Command::List, failure.get());
            ReportError(Command::List, message);
            errors.push_back(message);
            // Without a name the central directory cannot be read as far as this entry, nor
            // any entry after it.
            if (!*parcelkit_failure_entry(failure.get()))
                break;
            continue;
        }
        entries.push_back(entry);
        // The name unpacking here creates: on Windows the system's reading of the bytes, on
        // POSIX the bytes themselves.
#ifdef _WIN32
        names.emplace_back(entry.system_name);
#else
        names.emplace_back(entry.name, entry.name_length);
#endif
        foreignNames |= entry.foreign_name != 0;
        ++totals.entries;
        totals.bytes += entry.size;
        packed += entry.packed_size;
    }
    parcelkit_close(reader);
    if (foreignNames)
        ReportError(Command::List, "warning: " + Quoted(archive) +
                                       ": some names are not text of this system's code page, "
                                       "or are UTF-8 names of another system; they are listed as "
                                       "unpacking here creates them");
    if (invocation.json)
        std::puts(JsonText(ListingJson(archive, entries, names, totals, packed, errors)).c_str());
    else
        std::fputs(Table(entries, names, totals, packed).c_str(), stdout);
    return errors.empty() ? PARCELKIT_OK : PARCELKIT_FAILED;
}

} // namespace parcelkit::cli
