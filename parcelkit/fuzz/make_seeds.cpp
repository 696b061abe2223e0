// Writes the seed corpus of the fuzz targets: archives packed by the library itself, and
// hand-made archives with the edge cases that the reader accepts or must reject.
//
//   make_fuzz_seeds <folder>   fills <folder>/reader, <folder>/unpack, <folder>/dostime,
//                              <folder>/convert and <folder>/diagnosis
#include "format/format.h"
#include "parcelkit.h"
#include "support/archive_fixture.h"
#include "support/fixture_bytes.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Bytes = std::string;
using parcelkit::test::BuildArchive;
using parcelkit::test::FixtureEntry;
using parcelkit::test::FixtureOptions;
using parcelkit::test::LittleEndian16;
using parcelkit::test::LittleEndian32;

namespace {

// A timestamp extra block with any flags and any number of stamps.
Bytes Timestamps(uint8_t flags, const std::vector<int32_t>& stamps) {
    // The flags byte comes first, then each stamp as four little-endian bytes; a negative stamp
    // goes in as its two's-complement bit pattern, so -1 gives FF FF FF FF.
    Bytes data(1, char(flags));
    for (int32_t stamp : stamps)
        data += LittleEndian32(uint32_t(stamp));
    return parcelkit::test::ExtraBlock(parcelkit::kTimestampBlockId, data);
}

// An entry with the writer's timestamp blocks; by default a deflated file.
FixtureEntry File(const std::string& name, const Bytes& content,
                  uint16_t method = parcelkit::kMethodDeflated) {
    FixtureEntry entry(name, content, method);
    // The local block carries three stamps and the central block one, under the same flags; the
    // seeds in main replace one side or both to vary them.
    entry.localExtra = Timestamps(7, {600000000, 600000100, 590000000});
    entry.centralExtra = Timestamps(7, {600000000});
    return entry;
}

FixtureEntry Stored(const std::string& name, const Bytes& content) {
    return File(name, content, parcelkit::kMethodStored);
}

FixtureEntry Folder(const std::string& name) {
    FixtureEntry entry = Stored(name, {});
    // Stored, empty, and marked as a folder only through its external attributes; callers choose
    // whether the name ends in a slash, and "sub" in folders-and-names does not.
    entry.external = parcelkit::kExternalFolderEntry;
    return entry;
}

Bytes Archive(const char* code, const std::vector<FixtureEntry>& entries, const Bytes& leading = {},
              const Bytes& comment = {}) {
    // The leading bytes and the comment reach BuildArchive with the archive code; both stay empty
    // by default, which AsStandardZip and WithCount rely on.
    FixtureOptions options;
    options.code = code;
    options.leading = leading;
    options.comment = comment;
    return BuildArchive(entries, options);
}

void Save(const fs::path& path, const Bytes& bytes) {
    // Any failed write ends the run with status 1, so the exit status shows that the corpus is
    // incomplete.
    if (!parcelkit::test::WriteFileBytes(path.string(), bytes)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

// Reads a whole file, ending the run as Save does when it cannot.
Bytes Load(const fs::path& path) {
    Bytes bytes;
    if (!parcelkit::test::ReadFileBytes(path.string(), &bytes)) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        std::exit(1);
    }
    return bytes;
}

// A small tree packed by the library into an archive of each kind, by extension.
std::vector<std::pair<std::string, Bytes>> PackedArchives(const fs::path& work) {
    // Every item of the tree lies under work, which main clears before and after this call.
    const fs::path tree = work / "tree";
    Save(tree / "a.txt", "Vorlane label text, repeated: label label label label label\n");
    // 300 bytes of 0x7F, then four given bytes with a NUL among them; the explicit length keeps
    // that NUL in the string.
    Save(tree / "sub" / "b.bin", Bytes(300, '\x7F') + Bytes("\x00\x01\x02\xFF", 4));
    Save(tree / "sub" / "deeper" / "empty.txt", "");
    Save(tree / "c.zip", "stored because of its suffix");
    Save(tree / ".hidden", "h");
    // Each Save above writes a file, so an empty folder has to be made on its own.
    fs::create_directories(tree / "empty");
    std::vector<std::pair<std::string, Bytes>> archives;
    for (const auto& [kind, extension] :
         std::vector<std::pair<int, std::string>>{{1, "rel"}, {3, "pat"}, {2, "pkg"}}) {
        const fs::path archive = work / ("packed." + extension);
        // Each kind is paired with its own extension because a mismatch returns 8; any nonzero
        // result stops the run.
        if (DoZipOrUnZip(PARCELKIT_PACK, kind, tree.c_str(), archive.c_str()) != 0) {
            std::fprintf(stderr, "packing %s failed\n", archive.c_str());
            std::exit(1);
        }
        archives.emplace_back(extension, Load(archive));
    }
    return archives;
}

// Reads a little-endian field of `width` bytes. The highest byte is shifted in first, so bytes 34
// 12 with width 2 give 0x1234. Callers keep at + width within the bytes.
uint32_t Field(const Bytes& bytes, size_t at, int width) {
    uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | uint8_t(bytes[at + size_t(i)]);
    return value;
}

// An archive built without comment or trailing bytes, with the standard ZIP signatures in
// place of its kind's code.
Bytes AsStandardZip(Bytes archive) {
    // The end record must be the last bytes, so the archive may carry no comment and nothing after
    // it.
    const size_t end = archive.size() - parcelkit::kEndRecordSize;
    // Offsets 10, 12 and 16 of the end record hold the total entry count, the central directory's
    // size and its offset, as in the ZIP layout.
    const uint32_t count = Field(archive, end + 10, 2);
    const uint32_t size = Field(archive, end + 12, 4);
    const uint32_t offset = Field(archive, end + 16, 4);
    // Record offsets count from the first local header, so the leading bytes are what lies before
    // the central directory beyond its offset. For example, leading 512, offset 100 and size 50
    // put the end record at 662, and 662 - 150 = 512.
    const size_t leading = end - (size_t(offset) + size);
    archive.replace(end, 4, Bytes("PK\5\6", 4));
    size_t at = leading + offset;
    for (uint32_t i = 0; i < count; ++i) {
        // The central header gets the central signature. The local header it points to, at its
        // offset 42 value plus the leading bytes, gets the local one.
        archive.replace(at, 4, Bytes("PK\1\2", 4));
        archive.replace(leading + Field(archive, at + 42, 4), 4, Bytes("PK\3\4", 4));
        // A central header is 46 fixed bytes plus its name, extra field and comment, whose lengths
        // lie at offsets 28, 30 and 32.
        at += 46 + Field(archive, at + 28, 2) + Field(archive, at + 30, 2) +
              Field(archive, at + 32, 2);
    }
    return archive;
}

// A standard ZIP archive whose end record defers to a ZIP64 end record and its locator.
Bytes WithZip64End(Bytes zip) {
    const size_t end = zip.size() - parcelkit::kEndRecordSize;
    const uint32_t count = Field(zip, end + 10, 2);
    const uint32_t size = Field(zip, end + 12, 4);
    const uint32_t offset = Field(zip, end + 16, 4);
    const auto u64 = [](uint64_t v) {
        return LittleEndian32(uint32_t(v)) + LittleEndian32(uint32_t(v >> 32));
    };
    // This builds the ZIP64 end record: 44 bytes after its size field, version 45 as made by and
    // as needed, disks 0, and the real counts, size and offset widened to 64 bits.
    const Bytes record = Bytes("PK\6\6", 4) + u64(44) + LittleEndian16(45) + LittleEndian16(45) +
                         LittleEndian32(0) + LittleEndian32(0) + u64(count) + u64(count) +
                         u64(size) + u64(offset);
    // The locator points at the ZIP64 record, which starts where the old end record started, and
    // counts 1 disk in total.
    const Bytes locator = Bytes("PK\6\7", 4) + LittleEndian32(0) + u64(end) + LittleEndian32(1);
    Bytes endRecord = zip.substr(end);
    // Bytes 8 to 19 of the end record (both entry counts, the directory's size and its offset)
    // become all ones, which sends a reader to the ZIP64 record for them.
    endRecord.replace(8, 12, Bytes(12, '\xFF'));
    return zip.substr(0, end) + record + locator + endRecord;
}

// The archive (built without comment or trailing bytes) with its end record counting
// `count` entries, whatever its central directory holds.
Bytes WithCount(Bytes archive, uint16_t count) {
    const size_t end = archive.size() - parcelkit::kEndRecordSize;
    // Both the count on this disk and the total are set, so they agree with each other and only
    // the central directory disagrees with them.
    archive.replace(end + 8, 2, LittleEndian16(count));
    archive.replace(end + 10, 2, LittleEndian16(count));
    return archive;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const fs::path out = argv[1];
    // A fixed folder under the temporary folder. It is cleared before packing so that no earlier
    // run's files join the tree, and cleared again once the archives are held in memory.
    const fs::path work = fs::temp_directory_path() / "parcelkit-seeds";
    fs::remove_all(work);
    const auto packed = PackedArchives(work);
    fs::remove_all(work);

    const Bytes text = "The quick brown fox jumps over the lazy dog. 0123456789\n";
    FixtureEntry dataDescriptor = Stored("descriptor.txt", text);
    // Only the local header changes; the central header keeps the real CRC and sizes.
    dataDescriptor.patchLocal = [](parcelkit::LocalHeader& local, Bytes&) {
        local.flags |= parcelkit::kFlagDataDescriptor; // CRC and sizes follow the data
        local.crc32 = local.compressedSize = local.uncompressedSize = 0;
    };
    FixtureEntry otherBlockFirst = File("other-block.txt", text);
    // A 300-byte block of another ID comes before the timestamp block, so a reader has to step
    // over it to reach the stamps.
    otherBlockFirst.localExtra = parcelkit::test::ExtraBlock(0x5958, Bytes(300, 'x')) +
                                 Timestamps(7, {600000000, 600000100, 590000000});
    FixtureEntry modificationOnly = File("mtime-only.txt", text);
    // Flags 1 with one stamp, in place of the writer's flags 7 with three.
    modificationOnly.localExtra = Timestamps(1, {600000000});
    FixtureEntry shortBlock = File("short-block.txt", text);
    // The writer's flags 7, but with one stamp where File gives three.
    shortBlock.localExtra = Timestamps(7, {600000000});
    FixtureEntry negativeStamp = File("negative.txt", text);
    // Negative stamps down to INT32_MIN, the lowest that four bytes hold.
    negativeStamp.localExtra = Timestamps(7, {-1, -600000000, INT32_MIN});
    FixtureEntry noExtra = File("no-extra.txt", text);
    noExtra.localExtra.clear();
    noExtra.centralExtra.clear();
    // A method number that is neither stored (0) nor deflated (8).
    FixtureEntry method12 = File("method12.txt", text, 12);
    FixtureEntry nameMismatch = File("name.txt", text);
    // Only the local name length grows by one, so it no longer agrees with the central header's.
    nameMismatch.patchLocal = [](parcelkit::LocalHeader& local, Bytes&) { ++local.nameLength; };
    FixtureEntry methodMismatch = File("method.txt", text);
    methodMismatch.patchLocal = [](parcelkit::LocalHeader& local, Bytes&) {
        // The local header says stored while the central header keeps deflated, File's default.
        local.method = parcelkit::kMethodStored;
    };
    FixtureEntry damaged = File("damaged.txt", text + text + text);
    // XOR with 0x5A changes the middle byte of the deflated data, while both headers still hold
    // the CRC and sizes of the original text.
    damaged.patchLocal = [](parcelkit::LocalHeader&, Bytes& data) {
        data[data.size() / 2] = char(data[data.size() / 2] ^ 0x5A);
    };
    FixtureEntry badCrc = File("crc.txt", text);
    // Both headers raise the CRC by one, so they agree with each other and only the data fails the
    // check.
    badCrc.patchLocal = [](parcelkit::LocalHeader& local, Bytes&) { ++local.crc32; };
    badCrc.patchCentral = [](parcelkit::CentralHeader& central) { ++central.crc32; };
    FixtureEntry longer = Stored("longer.txt", text);
    longer.patchLocal = [](parcelkit::LocalHeader& local, Bytes&) {
        // The sizes in both headers claim 100 bytes more than the stored data holds.
        local.uncompressedSize += 100;
    };
    longer.patchCentral = [](parcelkit::CentralHeader& central) {
        central.uncompressedSize += 100;
    };
    FixtureEntry readOnly = File("read-only.txt", text);
    readOnly.external = 0x81000021;

    // Many small entries in one folder, and a deep chain of folders: the shapes whose cost
    // grows fastest with the number of entries.
    std::vector<FixtureEntry> oneFolder = {Folder("d/")};
    // Sixty empty stored files, all directly under d/.
    for (int i = 0; i < 60; ++i)
        oneFolder.push_back(Stored("d/f" + std::to_string(i), {}));
    std::vector<FixtureEntry> deepChain;
    std::string chain;
    // chain grows by one level before each Folder takes its value: "n/", then "n/n/", and so on to
    // 40 levels.
    for (int i = 0; i < 40; ++i)
        deepChain.push_back(Folder(chain += "n/"));

    // The keys are the seed file names. Only comment-and-trailing-end has a comment, so it is
    // never handed to AsStandardZip or WithCount, which need the end record last. The tiny seed is
    // just the four code bytes. In undercount the end record counts 1 of its 3 entries, and in
    // count-65535 it counts 0xFFFF for one. The name in long-name is 254 bytes.
    const std::map<std::string, Bytes> handMade = {
        {"empty", Archive("QXRL", {})},
        {"tiny", "QXRL"},
        {"leading", Archive("QXRL", {File("a.txt", text), Folder("sub/")}, Bytes(512, '\x11'))},
        {"comment-and-trailing-end",
         Archive("QXRL", {File("a.txt", text)}, {}, "comment QXRL" + Bytes(20, '\0'))},
        {"data-descriptor", Archive("QXRL", {dataDescriptor})},
        {"other-block-first", Archive("QXRL", {otherBlockFirst})},
        {"mtime-only", Archive("QXPT", {modificationOnly, shortBlock})},
        {"negative-stamps", Archive("QXRL", {negativeStamp, noExtra})},
        {"method12", Archive("QXRL", {File("ok.txt", text), method12})},
        {"header-mismatch", Archive("QXRL", {nameMismatch, methodMismatch})},
        {"damaged-data", Archive("QXRL", {damaged, badCrc, longer})},
        {"folders-and-names",
         Archive("QXBK", {Folder("sub/"), Folder("sub"), File("sub/x/y.txt", text), readOnly,
                          Stored("sub\\back.txt", text)})},
        {"names-leaving",
         Archive("QXRL", {File("../up.txt", text), File("/abs.txt", text),
                          File("c:drive.txt", text), File("sub/../../up2.txt", text)})},
        {"long-name", Archive("QXRL", {File(std::string(250, 'n') + ".txt", text)})},
        {"undercount",
         WithCount(Archive("QXRL", {File("a.txt", text), File("b.txt", text), Folder("c/")}), 1)},
        {"count-65535", WithCount(Archive("QXRL", {File("a.txt", text)}), 0xFFFF)},
        {"one-folder", Archive("QXRL", oneFolder)},
        {"deep-chain", Archive("QXRL", deepChain)},
    };

    // Packed seeds take a "packed-" prefix, so they cannot clash with the hand-made keys.
    for (const auto& [extension, archive] : packed)
        Save(out / "reader" / ("packed-" + extension), archive);
    for (const auto& [name, archive] : handMade)
        Save(out / "reader" / name, archive);

    // Standard ZIP archives for convert, with the times of other blocks, names and a comment
    // it must carry; the diagnosis gets them too, with every reader seed.
    FixtureEntry oldUnix = File("old-unix.txt", text);
    oldUnix.localExtra =
        parcelkit::test::ExtraBlock(0x5855, LittleEndian32(600000000) + LittleEndian32(600000100));
    FixtureEntry ntfs = File("ntfs.txt", text);
    ntfs.localExtra = parcelkit::test::ExtraBlock(
        0x000A, LittleEndian32(0) + LittleEndian16(1) + LittleEndian16(24) + Bytes(24, '\x01'));
    // The name's bytes are UTF-8, and both headers below set the UTF-8 flag for it.
    FixtureEntry utf8 = File("Gr\xC3\xBC\xC3\x9F"
                             "e.txt",
                             text);
    utf8.patchLocal = [](parcelkit::LocalHeader& local, Bytes&) {
        local.flags |= parcelkit::kFlagUtf8Name;
    };
    utf8.patchCentral = [](parcelkit::CentralHeader& central) {
        central.flags |= parcelkit::kFlagUtf8Name;
    };
    // Each archive is built bare and then given standard signatures. zip64-end gets its ZIP64
    // records only afterwards, because AsStandardZip and WithZip64End both look for the end record
    // in the last bytes.
    const std::map<std::string, Bytes> zips = {
        {"times", AsStandardZip(Archive("QXRL", {oldUnix, ntfs, utf8, Folder("sub/")}))},
        {"names", AsStandardZip(Archive("QXRL", {File("a/b", text), Folder("a/b/"),
                                                 File("a/b", text), File("..\\x", text)}))},
        {"zip64-end", WithZip64End(AsStandardZip(Archive("QXRL", {File("a.txt", text)})))},
        {"leading", AsStandardZip(handMade.at("leading"))},
        {"data-descriptor", AsStandardZip(handMade.at("data-descriptor"))},
        {"damaged-data", AsStandardZip(handMade.at("damaged-data"))},
        {"header-mismatch", AsStandardZip(handMade.at("header-mismatch"))},
        {"one-folder", AsStandardZip(handMade.at("one-folder"))},
    };
    for (const auto& [name, archive] : zips) {
        Save(out / "convert" / name, archive);
        // The "zip-" prefix keeps these apart from the hand-made seeds of the same names, such as
        // leading, which also go into diagnosis.
        Save(out / "diagnosis" / ("zip-" + name), archive);
    }
    Bytes commented = AsStandardZip(Archive("QXRL", {File("c.txt", text)}));
    const Bytes comment = "an archive comment";
    // The last two bytes of the end record are its comment length, 0 as built. Writing the
    // comment's length there and appending the comment keeps the records consistent.
    commented.replace(commented.size() - 2, 2, LittleEndian16(uint16_t(comment.size())));
    Save(out / "convert" / "with-comment", commented + comment);
    for (const auto& [extension, archive] : packed)
        Save(out / "diagnosis" / ("packed-" + extension), archive);
    for (const auto& [name, archive] : handMade)
        Save(out / "diagnosis" / name, archive);

    // The unpack target's first byte chooses the kind: 0 release, 1 package, 2 pattern.
    const std::string wrapper = Bytes("ZELKOR\0", 7) + Bytes(505, 'w');
    const Bytes& release = packed[0].second;
    // Each selector byte must match its archive's kind: packed holds rel, pat, pkg in that order,
    // so the pattern at index 1 takes 2 and the package at index 2 takes 1.
    Save(out / "unpack" / "packed-rel", '\0' + release);
    Save(out / "unpack" / "packed-pat", '\2' + packed[1].second);
    Save(out / "unpack" / "packed-pkg", '\1' + packed[2].second);
    Save(out / "unpack" / "wrapped-pkg", '\1' + wrapper + release);
    // The literal is the package selector and the tag in lower case; substr(6) adds back the NUL
    // and the fillers, so the header stays 512 bytes.
    Save(out / "unpack" / "wrapped-lower-case", "\1zelkor" + wrapper.substr(6) + release);
    Save(out / "unpack" / "wrapped-header-only", '\1' + wrapper);
    // The seventh byte is X where the NUL stood, and the header is still 512 bytes before the
    // release.
    Save(out / "unpack" / "not-wrapped-tag", "\1ZELKORX" + wrapper.substr(7) + release);
    Save(out / "unpack" / "names-leaving", '\0' + handMade.at("names-leaving"));
    Save(out / "unpack" / "folders-and-names", '\1' + handMade.at("folders-and-names"));
    Save(out / "unpack" / "damaged-data", '\0' + handMade.at("damaged-data"));
    Save(out / "unpack" / "undercount", '\0' + handMade.at("undercount"));
    Save(out / "unpack" / "one-folder", '\0' + handMade.at("one-folder"));
    Save(out / "unpack" / "deep-chain", '\0' + handMade.at("deep-chain"));

    // Time conversions: FILETIME, DOS date and time, seconds, calendar fields.
    struct TimeSeed {
        const char* name;
        uint64_t fileTime;
        uint16_t date, time;
        int64_t seconds;
        int32_t calendar[6];
    };
    const TimeSeed times[] = {
        {"2019-04-02", 132000541540000000ULL, 0x4E82, 0x32D1, 59 * 86400, {0, 0, 0, 1, 2, 101}},
        {"before-2000", 125911583990000000ULL, 0x2821, 0, -1, {59, 59, 23, 31, 11, 99}},
        {"after-2067", 151000000000000000ULL, 0xFF9F, 0xBF7D, 0x7FFFFFFF, {7, 14, 3, 19, 0, 168}},
        {"leap-day", 0, 0x285D, 0, 366 * 86400, {0, 0, 0, 29, 1, 100}},
    };
    for (const TimeSeed& seed : times) {
        // Each seed is 44 bytes: the FILETIME low half then high half, the DOS date and time
        // words, the seconds as 64 bits with the low half first, then the six calendar fields of
        // four bytes each.
        Bytes bytes = LittleEndian32(uint32_t(seed.fileTime)) +
                      LittleEndian32(uint32_t(seed.fileTime >> 32)) + LittleEndian16(seed.date) +
                      LittleEndian16(seed.time) + LittleEndian32(uint32_t(seed.seconds)) +
                      LittleEndian32(uint32_t(uint64_t(seed.seconds) >> 32));
        for (int32_t field : seed.calendar)
            bytes += LittleEndian32(uint32_t(field));
        Save(out / "dostime" / seed.name, bytes);
    }
    return 0;
}
