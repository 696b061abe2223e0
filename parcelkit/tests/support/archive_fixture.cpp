/*
 * Builds the bytes of a hand-made archive. For each entry it fills a local and a central header
 * from the entry's fields and lets the entry's hooks change them. It then encodes both headers,
 * appending the local record and its data to one buffer and the central record to another. The end
 * record points at the central buffer, which is placed straight after all the local records. Every
 * record takes the options' four-byte signature code, and the options' leading and trailing bytes
 * wrap the whole result.
 */
#include "support/archive_fixture.h"

#include "support/fixture_bytes.h"

#include <cstring>
#include <stdexcept>

namespace parcelkit::test {

namespace {

std::string Bytes(const uint8_t* bytes, size_t size) {
    return std::string(reinterpret_cast<const char*>(bytes), size);
}

// A fixture is made of values that its records hold: anything else is a mistake in the test.
void Encoded(bool encoded) {
    // Turns a false result from an Encode call into an exception, so a fixture whose values cannot
    // be encoded stops the test instead of being built from a header that was not written.
    if (!encoded)
        throw std::logic_error("a fixture's size or offset does not fit 32 bits");
}

} // namespace

std::string TimestampBlockBytes(int32_t modification, int32_t access, int32_t creation) {
    uint8_t bytes[kLocalExtraSize];
    EncodeLocalTimestamps(modification, access, creation, bytes);
    return Bytes(bytes, sizeof bytes);
}

std::string ExtraBlock(uint16_t id, const std::string& data) {
    // The data size is cut to 16 bits, so a 70000-byte block would state 4464 (70000 - 65536).
    return LittleEndian16(id) + LittleEndian16(uint16_t(data.size())) + data;
}

std::string BuildArchive(const std::vector<FixtureEntry>& entries, const FixtureOptions& options) {
    std::string locals;
    std::string centrals;
    for (const FixtureEntry& entry : entries) {
        std::string data =
            entry.method == kMethodDeflated ? DeflateRaw(entry.content) : entry.content;
        // The CRC is always taken over the uncompressed content, while the two size fields below
        // use the stored data and the content respectively.
        const uint32_t crc = Crc32(entry.content);
        LocalHeader local{};
        std::memcpy(local.signature, options.code, 4);
        local.versionNeeded = kVersionNeeded;
        local.flags = entry.method == kMethodDeflated ? kFlagMaximumCompression : 0;
        local.method = entry.method;
        local.dosTime = entry.dosTime;
        local.dosDate = entry.dosDate;
        local.crc32 = crc;
        local.compressedSize = uint32_t(data.size());
        local.uncompressedSize = uint32_t(entry.content.size());
        local.nameLength = uint16_t(entry.name.size());
        local.extraLength = uint16_t(entry.localExtra.size());

        CentralHeader central{};
        std::memcpy(central.signature, options.code, 4);
        central.versionMadeBy = kVersionMadeBy;
        central.versionNeeded = kVersionNeeded;
        central.flags = local.flags;
        central.method = local.method;
        central.dosTime = local.dosTime;
        central.dosDate = local.dosDate;
        central.crc32 = local.crc32;
        central.compressedSize = local.compressedSize;
        central.uncompressedSize = local.uncompressedSize;
        central.nameLength = local.nameLength;
        central.extraLength = uint16_t(entry.centralExtra.size());
        central.externalAttributes = entry.external;
        // Each local header's offset is the length of the local records written so far, taken
        // before this entry's own record is appended; the first entry gets 0.
        central.localHeaderOffset = locals.size();
        // The hooks run after every field is set, so they can overwrite any of them. The central
        // header was copied from the local one before patchLocal runs, so a local patch never
        // reaches the central header. If patchLocal replaces the data, the sizes keep their
        // earlier values unless the hook sets them too.
        if (entry.patchLocal)
            entry.patchLocal(local, data);
        if (entry.patchCentral)
            entry.patchCentral(central);

        // This buffer is sized for the central header and is also used for the local header, of
        // which only the first kLocalHeaderSize bytes are appended.
        uint8_t header[kCentralHeaderSize];
        Encoded(EncodeLocalHeader(local, header));
        // The name and extra bytes come from the entry itself, not from the header's length
        // fields, so a patched nameLength or extraLength changes only what the header states.
        locals += Bytes(header, kLocalHeaderSize) + entry.name + entry.localExtra + data;
        Encoded(EncodeCentralHeader(central, header));
        centrals += Bytes(header, kCentralHeaderSize) + entry.name + entry.centralExtra;
    }
    EndRecord end{};
    std::memcpy(end.signature, options.code, 4);
    // The entry count is cut to 16 bits, like the other length fields.
    end.entriesOnDisk = end.entriesTotal = uint16_t(entries.size());
    end.centralDirectorySize = centrals.size();
    // Both the directory size and its offset are measured from the first local record, not from
    // the start of the output, so leading bytes move every record past the offsets that the
    // records state.
    end.centralDirectoryOffset = locals.size();
    end.commentLength = uint16_t(options.comment.size());
    if (options.patchEnd)
        options.patchEnd(end);
    uint8_t record[kEndRecordSize];
    Encoded(EncodeEndRecord(end, record));
    // The comment bytes follow the end record; commentLength matches them unless patchEnd changed
    // it.
    return options.leading + locals + centrals + Bytes(record, sizeof record) + options.comment +
           options.trailing;
}

FixtureOptions WithCode(const char* code) {
    FixtureOptions options;
    options.code = code;
    return options;
}

} // namespace parcelkit::test
