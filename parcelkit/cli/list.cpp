// list: the entries of an archive as an unpack reads them, as a table or as JSON.
#include "commands.h"
#include "messages.h"
#include "reading.h"
#include "text.h"

#include "entry.h"
#include "format.h"
#include "reader.h"

#include <cstdio>
#include <string>
#include <vector>

namespace parcelkit::cli {

namespace {

const char* MethodName(uint16_t method) {
    return method == kMethodDeflated ? "deflated" : "stored";
}

std::string Row(const std::string& size, const std::string& packed, const char* method,
                const std::string& saved, const std::string& modified,
                const std::string& attributes, const std::string& crc, const std::string& name) {
    char row[128];
    std::snprintf(row, sizeof row, "%10s %10s  %-8s %6s  %-19s  %-5s  %-8s  ", size.c_str(),
                  packed.c_str(), method, saved.c_str(), modified.c_str(), attributes.c_str(),
                  crc.c_str());
    return row + name + "\n";
}

std::string CrcText(uint32_t crc) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", unsigned(crc));
    return text;
}

std::string Table(const std::vector<EntryInfo>& entries, const Totals& totals, uint64_t packed) {
    std::string table =
        Row("Size", "Packed", "Method", "Saved", "Modified", "Attrs", "CRC-32", "Name");
    table += Row("----------", "----------", "--------", "------", "-------------------", "-----",
                 "--------", "----");
    for (const EntryInfo& e : entries)
        table += Row(std::to_string(e.uncompressedSize), std::to_string(e.compressedSize),
                     MethodName(e.method), SavedPercentText(e.compressedSize, e.uncompressedSize),
                     LocalTimeText(e.modificationTime), AttributeLetters(e.attributes),
                     CrcText(e.crc32), e.name);
    table += Row("----------", "----------", "", "------", "", "", "", "----");
    table += Row(std::to_string(totals.bytes), std::to_string(packed), "",
                 SavedPercentText(packed, totals.bytes), "", "", "", EntriesText(totals.entries));
    return table;
}

std::string PercentNumber(uint64_t packed, uint64_t size) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", SavedPercent(packed, size));
    return text;
}

std::string Json(const std::string& archive, const std::vector<EntryInfo>& entries,
                 const Totals& totals, uint64_t packed) {
    std::string json = "{\n  \"archive\": " + JsonString(archive) + ",\n  \"entries\": [";
    for (size_t i = 0; i < entries.size(); ++i) {
        const EntryInfo& e = entries[i];
        json += std::string(i ? "," : "") + "\n    {\"name\": " + JsonString(e.name) +
                ", \"size\": " + std::to_string(e.uncompressedSize) +
                ", \"packed_size\": " + std::to_string(e.compressedSize) + ", \"method\": \"" +
                MethodName(e.method) +
                "\", \"saved_percent\": " + PercentNumber(e.compressedSize, e.uncompressedSize) +
                ", \"modified\": \"" + UtcTimeText(e.modificationTime) +
                "\", \"attributes\": " + AttributeNamesJson(e.attributes) + ", \"crc32\": \"" +
                CrcText(e.crc32) + "\"}";
    }
    json += std::string(entries.empty() ? "" : "\n  ") +
            "],\n  \"total\": {\"entries\": " + std::to_string(totals.entries) +
            ", \"size\": " + std::to_string(totals.bytes) +
            ", \"packed_size\": " + std::to_string(packed) +
            ", \"saved_percent\": " + PercentNumber(packed, totals.bytes) + "}\n}\n";
    return json;
}

} // namespace

int RunList(const Invocation& invocation) {
    const std::string& archive = invocation.operands[0];
    const int kind = RequestedKind(invocation.kind, archive);
    Operation operation;
    ArchiveReader* handle = nullptr;
    if (const int code = OpenArchiveToRead(operation, archive, kind, &handle)) {
        ReportError(Command::List, ResultMessage(code, {Command::List, archive, "", kind, ""}));
        return code;
    }
    EntryInfo info;
    GetEntry(handle, -1, &info);
    const int32_t count = info.index;
    std::vector<EntryInfo> entries;
    Totals totals;
    uint64_t packed = 0;
    bool bad = false;
    for (int32_t index = 0; index < count; ++index) {
        if (const ArchiveResult result = GetEntry(handle, index, &info)) {
            bad = true;
            if (!ReportBadEntry(Command::List, archive, handle, index, result))
                break;
            continue;
        }
        entries.push_back(info);
        ++totals.entries;
        totals.bytes += info.uncompressedSize;
        packed += info.compressedSize;
    }
    CloseReader(handle);
    const std::string out =
        invocation.json ? Json(archive, entries, totals, packed) : Table(entries, totals, packed);
    std::fputs(out.c_str(), stdout);
    return bad ? kResultFailed : kResultOk;
}

} // namespace parcelkit::cli
