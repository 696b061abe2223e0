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
#include <memory>
#include <new>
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

const Row kHeading = {"Size", "Packed", "Method", "Saved", "Modified", "Attrs", "CRC-32", "Name"};

// The name unpacking here creates: on Windows the system's reading of the bytes, on POSIX the
// bytes themselves.
std::string HereName(const parcelkit_entry& e) {
#ifdef _WIN32
    return e.system_name;
#else
    return std::string(e.name, e.name_length);
#endif
}

Row EntryRow(const parcelkit_entry& e, const std::string& name) {
    return {std::to_string(e.size),    std::to_string(e.packed_size),
            MethodName(e.method),      SavedPercentText(e.packed_size, e.size),
            LocalTimeText(e.modified), AttributeLetters(e.attributes),
            CrcText(e.crc32),          DisplayName(name)};
}

Row TotalRow(const Totals& totals, uint64_t packed) {
    return {std::to_string(totals.bytes),
            std::to_string(packed),
            "",
            SavedPercentText(packed, totals.bytes),
            "",
            "",
            "",
            EntriesText(totals.entries)};
}

// The width of each column: that of its widest cell.
struct Widths {
    size_t columns[kColumns] = {};
    void Fit(const Row& row) {
        for (size_t c = 0; c < row.size(); ++c)
            columns[c] = std::max(columns[c], DisplayWidth(row[c]));
    }
};

std::string Line(const Row& row, const Widths& widths) {
    std::string line;
    for (size_t c = 0; c < kColumns; ++c) {
        const std::string padding(widths.columns[c] - DisplayWidth(row[c]), ' ');
        if (c > 0)
            line += c == 2 || c == 4 || c == 5 || c == 6 || c == 7 ? "  " : " ";
        line += c + 1 == kColumns ? row[c] : kRightAligned[c] ? padding + row[c] : row[c] + padding;
    }
    return line + "\n";
}

// The rule under the heading spans every column; the one above the totals leaves out the
// columns the totals row has nothing in.
Row Rule(const Widths& widths, bool aboveTotals) {
    Row rule(kColumns);
    for (size_t c = 0; c < kColumns; ++c)
        rule[c] = std::string(widths.columns[c], '-');
    if (aboveTotals)
        for (const size_t c : {2, 4, 5, 6})
            rule[c].clear();
    return rule;
}

// The JSON object of one entry, on one line as JsonText writes it. It is written as text,
// without a document of nlohmann/json, whose objects and arrays cannot be unwound safely
// where memory runs out; numbers alone go through the library, to be written as it writes them.
std::string EntryJsonText(const parcelkit_entry& e, const std::string& name) {
    const auto member = [](const char* key, const std::string& value) {
        return JsonString(key) + ": " + value;
    };
    std::string text = "{" + member("name", JsonString(name));
    if (!IsUtf8(name))
        text += ", " + member("name_hex", JsonString(HexBytes(e.name)));
    std::string attributes;
    for (const std::string& attribute : AttributeNames(e.attributes))
        attributes += (attributes.empty() ? "" : ", ") + JsonString(attribute);
    text += ", " + member("size", std::to_string(e.size)) + ", " +
            member("packed_size", std::to_string(e.packed_size)) + ", " +
            member("method", JsonString(MethodName(e.method))) + ", " +
            member("saved_percent", Json(SavedPercent(e.packed_size, e.size)).dump()) + ", " +
            member("modified", JsonString(UtcTimeText(e.modified))) + ", " +
            member("attributes", "[" + attributes + "]") + ", " +
            member("crc32", JsonString(CrcText(e.crc32))) + "}";
    return text;
}

// A member of the listing's JSON document, as JsonText lays out a top-level member, with its
// value's text.
std::string Member(const char* key, const std::string& value) {
    return "  " + JsonString(key) + ": " + value;
}

// The document of a listing that failed before any entry: the archive and the error.
std::string ErrorDocument(const std::string& archive, const std::string& message) {
    return "{\n" + Member("archive", JsonString(archive)) + ",\n" +
           Member("error", JsonString(message)) + "\n}";
}

// What a first pass over the entries learns: the totals, the failures (each reported as it
// is met) and, for the table, the columns' widths. The listing itself is a second pass, so
// that memory does not grow with the number of entries.
struct Survey {
    Totals totals;
    uint64_t packed = 0;
    bool foreignNames = false;
    std::vector<std::string> errors;
    std::vector<size_t> failed; // the entries that could not be described
    size_t end = 0;             // the entries before it can be reached
    bool outOfMemory = false;
    Widths widths;
};

Survey SurveyEntries(parcelkit_reader* reader, parcelkit_failure* failure, bool table) {
    Survey survey;
    const size_t count = parcelkit_entry_count(reader);
    survey.end = count;
    if (table)
        survey.widths.Fit(kHeading);
    for (size_t index = 0; index < count; ++index) {
        parcelkit_entry entry;
        if (parcelkit_describe(reader, index, &entry, failure) != PARCELKIT_OK) {
            const std::string message = FailureMessage(Command::List, failure);
            ReportError(Command::List, message);
            survey.errors.push_back(message);
            survey.failed.push_back(index);
            // Without memory the listing stops; without a name the central directory cannot
            // be read as far as this entry, nor any entry after it.
            survey.outOfMemory =
                parcelkit_failure_reason(failure) == PARCELKIT_REASON_OUT_OF_MEMORY;
            if (survey.outOfMemory || !*parcelkit_failure_entry(failure)) {
                survey.end = index;
                break;
            }
            continue;
        }
        survey.foreignNames |= entry.foreign_name != 0;
        ++survey.totals.entries;
        survey.totals.bytes += entry.size;
        survey.packed += entry.packed_size;
        if (table)
            survey.widths.Fit(EntryRow(entry, HereName(entry)));
    }
    if (table)
        survey.widths.Fit(TotalRow(survey.totals, survey.packed));
    return survey;
}

// Writes the row (or JSON object) of every entry the survey described, one at a time; an
// empty text, or why an entry that the survey described no longer can be.
std::string WriteEntries(parcelkit_reader* reader, parcelkit_failure* failure, const Survey& survey,
                         bool json, size_t* written) {
    auto skipped = survey.failed.begin();
    for (size_t index = 0; index < survey.end; ++index) {
        if (skipped != survey.failed.end() && *skipped == index) {
            ++skipped;
            continue;
        }
        parcelkit_entry entry;
        if (parcelkit_describe(reader, index, &entry, failure) != PARCELKIT_OK)
            return FailureMessage(Command::List, failure);
        const std::string text =
            json ? (*written ? ",\n    " : "\n    ") + EntryJsonText(entry, HereName(entry))
                 : Line(EntryRow(entry, HereName(entry)), survey.widths);
        std::fputs(text.c_str(), stdout);
        ++*written;
    }
    return {};
}

std::string NoMemoryText(const std::string& archive) {
    return Quoted(archive) + ": not enough memory to list it";
}

// The listing as one JSON document, its entries written one at a time: "archive", then, when
// the listing failed, "error" (the first failure) and "errors" (all of them), "entries" and
// "total". Where the entries cannot all be written, the document ends after those that were,
// with the failure as its "error", and the failure is the result.
std::string WriteJson(parcelkit_reader* reader, parcelkit_failure* failure,
                      const std::string& archive, const Survey& survey) {
    std::string head = "{\n" + Member("archive", JsonString(archive));
    if (!survey.errors.empty()) {
        std::string errors;
        for (const std::string& error : survey.errors)
            errors += (errors.empty() ? "" : ", ") + JsonString(error);
        head += ",\n" + Member("error", JsonString(survey.errors.front())) + ",\n" +
                Member("errors", "[" + errors + "]");
    }
    // What ends the document is made before its first byte is written: memory that runs out
    // while the entries are written can then still end it.
    const std::string total = "{" + JsonString("entries") + ": " +
                              std::to_string(survey.totals.entries) + ", " + JsonString("size") +
                              ": " + std::to_string(survey.totals.bytes) + ", " +
                              JsonString("packed_size") + ": " + std::to_string(survey.packed) +
                              ", " + JsonString("saved_percent") + ": " +
                              Json(SavedPercent(survey.packed, survey.totals.bytes)).dump() + "}";
    const std::string end = ",\n" + Member("total", total) + "\n}";
    const std::string noMemory = NoMemoryText(archive);
    const std::string noMemoryEnd = ",\n" + Member("error", JsonString(noMemory)) + "\n}";
    std::fputs((head + ",\n  " + JsonString("entries") + ": [").c_str(), stdout);
    size_t written = 0;
    std::string error;
    bool outOfMemory = false;
    try {
        error = WriteEntries(reader, failure, survey, true, &written);
    } catch (const std::bad_alloc&) {
        outOfMemory = true;
    }
    std::fputs(written ? "\n  ]" : "]", stdout);
    if (outOfMemory) {
        std::puts(noMemoryEnd.c_str());
        return noMemory;
    }
    if (!error.empty()) {
        std::puts((",\n" + Member("error", JsonString(error)) + "\n}").c_str());
        return error;
    }
    std::puts(end.c_str());
    return {};
}

// The listing as a table; an empty text, or why it stopped.
std::string WriteTable(parcelkit_reader* reader, parcelkit_failure* failure, const Survey& survey) {
    std::fputs(
        (Line(kHeading, survey.widths) + Line(Rule(survey.widths, false), survey.widths)).c_str(),
        stdout);
    size_t written = 0;
    if (std::string error = WriteEntries(reader, failure, survey, false, &written); !error.empty())
        return error;
    std::fputs((Line(Rule(survey.widths, true), survey.widths) +
                Line(TotalRow(survey.totals, survey.packed), survey.widths))
                   .c_str(),
               stdout);
    return {};
}

struct Closer {
    void operator()(parcelkit_reader* reader) const { parcelkit_close(reader); }
};

} // namespace

int RunList(const Invocation& invocation) {
    const std::string& archive = invocation.operands[0];
    // Where memory runs out before the listing is written, the listing says so: on stderr,
    // and with --json as the document's error.
    const auto failed = [&](const std::string& message) {
        if (invocation.json)
            std::puts(ErrorDocument(archive, message).c_str());
        return PARCELKIT_FAILED;
    };
    try {
        parcelkit_options options{};
        options.size = sizeof options;
        options.kind = invocation.kind;
        const FailureRecord failure;
        parcelkit_reader* reader = nullptr;
        if (const int code = parcelkit_open(archive.c_str(), &options, &reader, failure.get())) {
            const std::string message = FailureMessage(Command::List, failure.get());
            ReportError(Command::List, message);
            failed(message);
            return code;
        }
        const std::unique_ptr<parcelkit_reader, Closer> open(reader);
        const Survey survey = SurveyEntries(reader, failure.get(), !invocation.json);
        if (survey.outOfMemory) // reported as it was met
            return failed(survey.errors.back());
        if (survey.foreignNames)
            ReportError(Command::List,
                        "warning: " + Quoted(archive) +
                            ": some names are not text of this system's code page, or are UTF-8 "
                            "names of another system; they are listed as unpacking here creates "
                            "them");
        const std::string error = invocation.json
                                      ? WriteJson(reader, failure.get(), archive, survey)
                                      : WriteTable(reader, failure.get(), survey);
        if (!error.empty()) {
            std::fflush(stdout);
            ReportError(Command::List, error);
            return PARCELKIT_FAILED;
        }
        return survey.errors.empty() ? PARCELKIT_OK : PARCELKIT_FAILED;
    } catch (const std::bad_alloc&) {
        ReportError(Command::List, NoMemoryText(archive));
        return failed(NoMemoryText(archive));
    }
}

} // namespace parcelkit::cli
