// The archive writer: entries, their headers, data, attributes and times, and the limits of
// the format.
#include "core/operation.h"
#include "core/progress.h"
#include "format/dostime.h"
#include "format/format.h"
#include "format/records.h"
#include "os/os.h"
#include "support/test_support.h"
#include "write/split_deflate.h"
#include "write/writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace parcelkit {
namespace {

using test::DecodeArchive;
using test::DecodedArchive;
using test::DecodedEntry;
using test::FileTimeOfUtc;
using test::RandomBytes;
using test::ReadWholeFile;
using test::ScopedTimeZone;
using test::TempFolder;
using test::WriteWholeFile;

// The signatures of the release kind, which the writer's fixture chooses.
const SignatureSet kRelease{};

// Builds exactly `size` bytes of numbered, highly repetitive lines that deflate well. The loop
// appends whole lines until the length is reached, and resize cuts the last line short. A size of
// 0 skips the loop and returns an empty string.
std::string Text(size_t size) {
    std::string text;
    for (int line = 0; text.size() < size; ++line)
        text += "line " + std::to_string(line) + ": the quick brown fox jumps over the lazy dog\n";
    text.resize(size);
    return text;
}

// One entry to pack. Pack decides the kind from `path` alone: with a path, the content is first
// written to that file and the entry is added as a file; without one, the entry is added as a
// folder and the content is not used.
struct Source {
    const char* name; // stored name; a trailing "/" or a null content means a folder
    const char* path; // relative to the temporary folder, null for a folder
    std::string content;
};

class WriterTest : public testing::Test {
  protected:
    // The archive is written with the release kind's signatures, so the signature checks against
    // kRelease in ExpectConsistentLayout can hold.
    void SetUp() override { SetSignatures(op_.signatures, PackageKind::Release); }

    std::string ArchivePath() const { return folder_.Path("out.rel"); }

    // Writes the sources to disk, adds them in order and closes; every step must succeed.
    DecodedArchive Pack(const std::vector<Source>& sources) {
        // Every source file is on disk before the archive is created, so each AddEntry reads a
        // finished file.
        for (const Source& s : sources)
            if (s.path)
                WriteWholeFile(folder_.Path(s.path), s.content);
        ArchiveWriter* handle = CreateArchive(ArchivePath().c_str(), op_);
        EXPECT_NE(handle, nullptr);
        // A null handle has already failed the test; returning an empty decode avoids calling
        // AddEntry or CloseArchive on null.
        if (!handle)
            return {};
        for (const Source& s : sources) {
            // The string outlives the AddEntry call, so its c_str stays valid. Folders pass a null
            // path together with kSourceFolder.
            const std::string path = s.path ? folder_.Path(s.path) : "";
            EXPECT_EQ(AddEntry(handle, s.name, s.path ? path.c_str() : nullptr,
                               s.path ? kSourceFile : kSourceFolder),
                      kArchiveOk)
                << s.name;
        }
        EXPECT_EQ(CloseArchive(handle), kArchiveOk);
        // The raw bytes are kept in bytes_ so that tests can check exact offsets and sizes
        // alongside the decoded view.
        bytes_ = ReadWholeFile(ArchivePath());
        return DecodeArchive(bytes_);
    }

    TempFolder folder_;
    Operation op_;
    std::string bytes_;
};

// The local and central headers of every entry agree, the data follows the local header
// directly, the entries and the central directory lie back to back, and nothing else is
// in the file.
void ExpectConsistentLayout(const std::string& bytes, const DecodedArchive& archive) {
    // A running file offset. Each entry's local header must start where the previous entry's data
    // ended, and the first starts at 0.
    uint64_t offset = 0;
    for (const DecodedEntry& e : archive.entries) {
        const CentralHeader& c = e.central;
        const LocalHeader& l = e.local;
        EXPECT_EQ(c.localHeaderOffset, offset) << e.centralName;
        EXPECT_TRUE(MatchesSignature(kRelease, kSlotLocalHeader, l.signature));
        EXPECT_TRUE(MatchesSignature(kRelease, kSlotCentralHeader, c.signature));
        EXPECT_EQ(l.versionNeeded, 30);
        EXPECT_EQ(c.versionNeeded, 30);
        EXPECT_EQ(c.versionMadeBy, 0x0A10);
        EXPECT_EQ(l.flags, c.flags);
        EXPECT_EQ(l.method, c.method);
        EXPECT_EQ(l.dosTime, c.dosTime);
        EXPECT_EQ(l.dosDate, c.dosDate);
        EXPECT_EQ(l.crc32, c.crc32);
        EXPECT_EQ(l.compressedSize, c.compressedSize);
        EXPECT_EQ(l.uncompressedSize, c.uncompressedSize);
        EXPECT_EQ(l.nameLength, c.nameLength);
        EXPECT_EQ(e.localName, e.centralName);
        // The local extra block is a 5-byte head plus three 4-byte stamps, 17 bytes in all. The
        // central block keeps the head and only the modification stamp: 5 + 4 = 9.
        EXPECT_EQ(l.extraLength, 17);
        EXPECT_EQ(c.extraLength, 9);
        EXPECT_EQ(c.commentLength, 0);
        EXPECT_EQ(c.diskNumberStart, 0);
        EXPECT_EQ(c.internalAttributes, 0);
        // The central block repeats the local block's modification stamp, flags still 7.
        EXPECT_EQ(e.centralExtra.substr(5, 4), e.localExtra.substr(5, 4));
        EXPECT_EQ(e.localExtra.substr(0, 5), std::string("UT\x0d\x00\x07", 5));
        EXPECT_EQ(e.centralExtra.substr(0, 5), std::string("UT\x05\x00\x07", 5));
        // The next entry starts after the 30 fixed bytes of the local header, the name, the extra
        // block and the data. For example, a 5-byte name with 100 bytes of data moves the offset
        // 30 + 5 + 17 + 100 = 152 bytes on.
        offset += 30 + l.nameLength + 17 + c.compressedSize;
    }
    const EndRecord& end = archive.end;
    EXPECT_TRUE(MatchesSignature(kRelease, kSlotEndRecord, end.signature));
    // Once the last entry is passed, the offset is where the central directory must begin.
    EXPECT_EQ(end.centralDirectoryOffset, offset);
    EXPECT_EQ(end.entriesOnDisk, archive.entries.size());
    EXPECT_EQ(end.entriesTotal, archive.entries.size());
    EXPECT_EQ(end.diskNumber, 0);
    EXPECT_EQ(end.centralDirectoryDisk, 0);
    EXPECT_EQ(end.commentLength, 0);
    uint64_t centralSize = 0;
    for (const DecodedEntry& e : archive.entries)
        centralSize += 46 + e.central.nameLength + 9;
    EXPECT_EQ(end.centralDirectorySize, centralSize);
    // The 22-byte end record must follow the central directory directly, so any stray or missing
    // byte changes the file size.
    EXPECT_EQ(bytes.size(), offset + centralSize + 22);
}

// The entry's data as the file held it, whatever its method.
std::string Unpacked(const DecodedEntry& e) {
    // Stored entries hold the file's bytes as they are; deflated ones hold a raw deflate stream
    // that is inflated back here.
    return e.central.method == kMethodDeflated ? test::InflateRaw(e.data) : e.data;
}

TEST_F(WriterTest, EmptyArchiveIsTheEndRecordAlone) {
    const DecodedArchive archive = Pack({});
    // With no entries, the file consists only of the end record.
    ASSERT_EQ(bytes_.size(), 22u);
    // Four signature bytes followed by 18 zero bytes: no entries, an empty central directory at
    // offset 0, and no comment.
    EXPECT_EQ(bytes_, std::string("QXRL\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 22));
    EXPECT_TRUE(archive.entries.empty());
}

TEST_F(WriterTest, FilesAndFoldersAreLaidOutEntryAfterEntry) {
    // 170000 bytes, text followed by random data. The same bytes are packed twice: deflated under
    // ".bin", and stored through the ".zip" suffix.
    const std::string big = Text(100000) + RandomBytes(70000, 1); // spans many buffers
    const DecodedArchive archive = Pack({
        {"a.txt", "src/a.txt", Text(5000)},
        {"sub", nullptr, ""},
        {"sub\\big.bin", "src/big.bin", big},
        {"sub/big.zip", "src/big.zip", big},
        {"sub/empty", "src/empty", ""},
        {"sub/inner/", nullptr, ""},
    });
    ExpectConsistentLayout(bytes_, archive);
    ASSERT_EQ(archive.entries.size(), 6u);

    const struct {
        const char* name;
        std::string content;
        uint16_t method;
        uint16_t flags;
    } expected[] = {
        {"a.txt", Text(5000), kMethodDeflated, kFlagMaximumCompression},
        {"sub/", "", kMethodStored, 0},
        {"sub/big.bin", big, kMethodDeflated, kFlagMaximumCompression},
        {"sub/big.zip", big, kMethodStored, 0},
        {"sub/empty", "", kMethodDeflated, kFlagMaximumCompression},
        {"sub/inner/", "", kMethodStored, 0},
    };
    // In the stored names, the backslash of "sub\\big.bin" comes out as "/", and the folder "sub"
    // gains a trailing "/". "sub/inner/" keeps the slash it already had.
    for (size_t i = 0; i < archive.entries.size(); ++i) {
        const DecodedEntry& e = archive.entries[i];
        EXPECT_EQ(e.centralName, expected[i].name);
        EXPECT_EQ(e.central.method, expected[i].method) << e.centralName;
        EXPECT_EQ(e.central.flags, expected[i].flags) << e.centralName;
        EXPECT_EQ(Unpacked(e), expected[i].content) << e.centralName;
        EXPECT_EQ(e.central.uncompressedSize, expected[i].content.size()) << e.centralName;
        EXPECT_EQ(e.central.crc32, test::Crc32(expected[i].content)) << e.centralName;
        // Only stored entries must have equal sizes; the compressed size of a deflated entry
        // depends on its data.
        if (e.central.method == kMethodStored) {
            EXPECT_EQ(e.central.compressedSize, e.central.uncompressedSize) << e.centralName;
        }
    }
    // An empty deflated file is one empty final block with fixed codes.
    EXPECT_EQ(archive.entries[4].data, std::string("\x03\x00", 2));
    // Folder entries: no data, CRC 0, directory attributes.
    for (size_t i : {1, 5}) {
        EXPECT_EQ(archive.entries[i].central.crc32, 0u);
        EXPECT_EQ(archive.entries[i].central.compressedSize, 0u);
        EXPECT_EQ(archive.entries[i].central.externalAttributes, kExternalFolderEntry);
    }
}

TEST_F(WriterTest, SmallEntriesAcrossBufferBoundariesAreWhole) {
    // Incompressible entries of a few KiB, stored and deflated: many begin in one buffer of
    // the writer and end in the next, so their headers are completed after the bytes before
    // them went to the file.
    std::vector<std::string> names;
    std::vector<Source> sources;
    // Every third name ends in ".gz" and is stored; the rest are deflated. Sizes grow by 300 bytes
    // from 2000, so buffer boundaries fall at varying points inside the entries.
    for (unsigned i = 0; i < 24; ++i)
        names.push_back("f" + std::to_string(i) + (i % 3 == 0 ? ".gz" : ".bin"));
    for (unsigned i = 0; i < 24; ++i)
        sources.push_back({names[i].c_str(), names[i].c_str(), RandomBytes(2000 + 300 * i, i)});
    const DecodedArchive archive = Pack(sources);
    ExpectConsistentLayout(bytes_, archive);
    ASSERT_EQ(archive.entries.size(), sources.size());
    for (size_t i = 0; i < sources.size(); ++i) {
        const DecodedEntry& e = archive.entries[i];
        EXPECT_EQ(e.centralName, names[i]);
        EXPECT_EQ(Unpacked(e), sources[i].content) << names[i];
        EXPECT_EQ(e.central.crc32, test::Crc32(sources[i].content)) << names[i];
    }
}

TEST_F(WriterTest, OneCompressorServesTheArchiveWithTheStreamOfAFreshOne) {
    const std::string first = Text(40000);
    const std::string second = RandomBytes(3000, 2) + Text(3000);
    const DecodedArchive archive =
        Pack({{"one.txt", "one.txt", first}, {"two.txt", "two.txt", second}});
    ASSERT_EQ(archive.entries.size(), 2u);
    // Each entry's stream equals a fresh raw deflate of that entry's data alone. Nothing of the
    // first entry's history may shape the second entry's stream.
    EXPECT_EQ(archive.entries[0].data, test::DeflateRaw(first));
    EXPECT_EQ(archive.entries[1].data, test::DeflateRaw(second));
}

TEST_F(WriterTest, TheOperationsDeflateLevelCompressesEveryEntryAndItsFlagsTellIt) {
    // A whole entry and one deflated in blocks, at the operation's level and at level 1.
    const std::string small = Text(40000);
    // One byte over kSplitThreshold, so this entry takes the block-wise path, while the 40000-byte
    // entry is deflated whole.
    const std::string split = Text(size_t(kSplitThreshold) + 1);
    std::vector<std::string> data[2];
    const int levels[] = {kDeflateLevel, 1};
    for (int i = 0; i < 2; ++i) {
        op_.deflateLevel = levels[i];
        const DecodedArchive archive =
            Pack({{"small.txt", "small.txt", small}, {"split.txt", "split.txt", split}});
        ASSERT_EQ(archive.entries.size(), 2u);
        for (const DecodedEntry& e : archive.entries) {
            // Bits 1 and 2 of the general-purpose flags carry the deflate option. They must equal
            // DeflateLevelFlags of the level the operation set, for both the whole entry and the
            // split one.
            EXPECT_EQ(e.central.flags & 0x0006, DeflateLevelFlags(levels[i])) << e.centralName;
            data[i].push_back(e.data);
        }
        EXPECT_EQ(Unpacked(archive.entries[0]), small);
        EXPECT_EQ(Unpacked(archive.entries[1]), split);
    }
    // The default level is marked as maximum compression, and level 1 clears both bits.
    EXPECT_EQ(DeflateLevelFlags(kDeflateLevel), kFlagMaximumCompression);
    EXPECT_EQ(DeflateLevelFlags(1), 0);
    // Different streams at the two levels show that the level reached the compressor, not only the
    // flags.
    for (size_t entry = 0; entry < 2; ++entry)
        EXPECT_NE(data[0][entry], data[1][entry]) << "entry " << entry;
}

TEST_F(WriterTest, KindCodesAreTakenFromTheSignatureSet) {
    // Each kind's 4-byte code must appear in three places: at offset 0 (the first local header),
    // at the start of the central directory, and at the start of the end record, 22 bytes before
    // the end of the file.
    for (PackageKind kind : {PackageKind::Pattern, PackageKind::Package, PackageKind::Release}) {
        SetSignatures(op_.signatures, kind);
        const DecodedArchive archive = Pack({{"f", "f", "x"}});
        const std::string code(KindByNumber(int32_t(kind))->code, 4);
        EXPECT_EQ(bytes_.substr(0, 4), code);
        EXPECT_EQ(bytes_.substr(archive.end.centralDirectoryOffset, 4), code);
        EXPECT_EQ(bytes_.substr(bytes_.size() - 22, 4), code);
    }
}

TEST(StoredSuffix, OnlyAnExactSuffixAfterTheLastDotIsStored) {
    const struct {
        const char* name;
        bool stored;
    } cases[] = {
        {"ARCHIVE.ZIP", true}, {"a.Z", true},       {"a.z", true},           {"a.zoo", true},
        {"a.arc", true},       {"a.LZH", true},     {"a.arj", true},         {"data.tar.gz", true},
        {".gz", true},         {"x/y.TGZ", true},   {"noext", false},        {"a.txt", false},
        {"a.zipx", false},     {"a.gz.txt", false}, {"dir.zip/file", false}, {"a.tar", false},
        {"a.", false},         {"a.gz/", false},
    };
    // From these cases: the suffix is compared without regard to case; only the last path part
    // counts, so "dir.zip/file" is not stored; a name ending in "." or "/" has no suffix; and
    // ".gz" alone counts.
    for (const auto& c : cases)
        EXPECT_EQ(HasStoredSuffix(c.name), c.stored) << c.name;
}

TEST_F(WriterTest, StoredSuffixDecidesTheMethodOfFileEntries) {
    const DecodedArchive archive = Pack({{"DATA.ZIP", "d1", "abc"},
                                         {"two.tar.gz", "d2", "abc"},
                                         {".gz", "d3", "abc"},
                                         {"dir.zip/file", "d4", "abc"},
                                         {"plain", "d5", "abc"}});
    // Methods as raw numbers. The first three names carry a stored suffix; "dir.zip/file" and
    // "plain" do not.
    const uint16_t methods[] = {0, 0, 0, 8, 8};
    ASSERT_EQ(archive.entries.size(), 5u);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(archive.entries[i].central.method, methods[i]) << archive.entries[i].centralName;
}

TEST_F(WriterTest, ExternalAttributesFollowTheFile) {
#ifdef _WIN32
    GTEST_SKIP() << "dot names and execute permissions are the POSIX rules; the Windows rules "
                    "are tested in tests/windows";
#endif
    WriteWholeFile(folder_.Path("plain"), "x");
    WriteWholeFile(folder_.Path("readonly"), "x");
    WriteWholeFile(folder_.Path(".hidden"), "x");
    WriteWholeFile(folder_.Path("tool"), "x");
    test::SetReadOnly(folder_.Path("readonly"), true);
    std::filesystem::permissions(folder_.Path("tool"), std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);

    // Every file shares the bits of "plain". The read-only file drops 0x00800000 and adds 0x01,
    // the dot name adds 0x02, and the executable adds 0x00400000.
    const struct {
        const char* file;
        uint32_t attributes;
    } cases[] = {
        {"plain", 0x80000000 | 0x01000000 | 0x00800000 | 0x20},
        {"readonly", 0x80000000 | 0x01000000 | 0x20 | 0x01},
        {".hidden", 0x80000000 | 0x01000000 | 0x00800000 | 0x20 | 0x02},
        {"tool", 0x80000000 | 0x01000000 | 0x00800000 | 0x00400000 | 0x20},
    };
    ArchiveWriter* handle = CreateArchive(ArchivePath().c_str(), op_);
    ASSERT_NE(handle, nullptr);
    for (const auto& c : cases)
        EXPECT_EQ(AddEntry(handle, c.file, folder_.Path(c.file).c_str(), kSourceFile), kArchiveOk);
    EXPECT_EQ(AddEntry(handle, "folder", nullptr, kSourceFolder), kArchiveOk);
    ASSERT_EQ(CloseArchive(handle), kArchiveOk);
    const DecodedArchive result = DecodeArchive(ReadWholeFile(ArchivePath()));
    ASSERT_EQ(result.entries.size(), 5u);
    // The first four entries follow the cases in order; the fifth is the folder.
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(result.entries[i].central.externalAttributes, cases[i].attributes)
            << std::hex << cases[i].file;
    EXPECT_EQ(result.entries[4].central.externalAttributes, 0x41C00010u);
    // The folder name gains its trailing "/".
    EXPECT_EQ(result.entries[4].centralName, "folder/");
}

// The three stamps of an entry's local block.
struct Stamps {
    int32_t modification, access, creation;
};
// Fails the test unless the local extra block decodes with all three stamps present. In that case
// the three values are returned as the block held them.
Stamps StampsOf(const DecodedEntry& e) {
    TimestampBlock block{};
    EXPECT_TRUE(DecodeTimestampBlock(reinterpret_cast<const uint8_t*>(e.localExtra.data()),
                                     uint32_t(e.localExtra.size()), &block));
    EXPECT_EQ(block.present, kTimestampAll);
    return {block.modification, block.access, block.creation};
}

EpochSeconds Epoch(int year, int month, int day, int hour, int minute, int second) {
    // CalendarTime takes months counted from 0 and years counted from 1900, as struct tm does. The
    // result counts seconds from the stamps' epoch, 2000-01-01 00:00 UTC, which the -1800 case
    // below shows.
    return CalendarToEpochSeconds(CalendarTime{second, minute, hour, day, month - 1, year - 1900});
}

TEST_F(WriterTest, FileTimesGiveLocalDosWordsAndStampsNearUtc) {
#ifdef _WIN32
    GTEST_SKIP() << "the time zone of a running Windows process cannot be changed";
#endif
    // The DOS date packs (year - 1980) * 512 + month * 32 + day; the time packs hour * 2048 +
    // minute * 32 + seconds / 2. For 2019-04-02 06:22:34 that gives 39*512 + 4*32 + 2 = 0x4E82 and
    // 6*2048 + 22*32 + 17 = 0x32D1. Under EST5 the hour is 1, which gives 0x0AD1.
    const struct {
        const char* tz;
        uint64_t writeTime; // UTC
        uint64_t accessTime;
        uint16_t dosDate, dosTime;
        EpochSeconds modification, access;
    } cases[] = {
        {"UTC0", FileTimeOfUtc(2019, 4, 2, 6, 22, 34), FileTimeOfUtc(2020, 1, 1, 0, 0, 0), 0x4E82,
         0x32D1, Epoch(2019, 4, 2, 6, 22, 34), Epoch(2020, 1, 1, 0, 0, 0)},
        // Five hours west: DOS words in local time, stamps moved back by the bias.
        {"EST5", FileTimeOfUtc(2019, 4, 2, 6, 22, 34), FileTimeOfUtc(2020, 1, 1, 0, 0, 0), 0x4E82,
         0x0AD1, Epoch(2019, 4, 2, 6, 22, 34), Epoch(2020, 1, 1, 0, 0, 0)},
        // Before 2000: 2000-01-01 at the file's own local time of day, then the bias.
        {"UTC-1", FileTimeOfUtc(1990, 6, 15, 13, 45, 10), FileTimeOfUtc(1999, 12, 31, 12, 30, 0),
         0x2821, 0, Epoch(2000, 1, 1, 13, 45, 10), Epoch(2000, 1, 1, 12, 30, 0)},
        // Local time on the first day of 2000 is past the clamp, and one hour east the stamp
        // lies before it.
        {"UTC-1", FileTimeOfUtc(1999, 12, 31, 23, 30, 0), FileTimeOfUtc(1999, 12, 31, 23, 30, 0),
         0x2821, 0x03C0, -1800, -1800},
        // After 2067: 2067-12-31.
        {"UTC0", FileTimeOfUtc(2080, 3, 1, 10, 0, 0), FileTimeOfUtc(2068, 1, 1, 0, 0, 5),
         uint16_t((2080 - 1980) * 512 + 3 * 32 + 1), 10 * 2048, Epoch(2067, 12, 31, 10, 0, 0),
         Epoch(2067, 12, 31, 0, 0, 5)},
    };
    for (const auto& c : cases) {
        // POSIX TZ strings give the offset westward: "EST5" is five hours behind UTC, and "UTC-1"
        // is one hour ahead.
        ScopedTimeZone zone(c.tz);
        const std::string path = folder_.Path("timed.txt");
        WriteWholeFile(path, "timed");
        test::SetFileTimes(path, c.accessTime, c.writeTime);
        ArchiveWriter* handle = CreateArchive(ArchivePath().c_str(), op_);
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(AddEntry(handle, "timed.txt", path.c_str(), kSourceFile), kArchiveOk);
        ASSERT_EQ(CloseArchive(handle), kArchiveOk);
        const DecodedArchive archive = DecodeArchive(ReadWholeFile(ArchivePath()));
        ASSERT_EQ(archive.entries.size(), 1u);
        const DecodedEntry& e = archive.entries[0];
        // The 1990 file clamps to 2000-01-01 with time 0 (0x2821 = 20*512 + 32 + 1). 1999-12-31
        // 23:30 UTC is 00:30 local one hour east, which gives 0x03C0 = 30*32. The 2080 date is
        // kept, since 100*512 still fits in the date word.
        EXPECT_EQ(e.central.dosDate, c.dosDate) << c.tz;
        EXPECT_EQ(e.central.dosTime, c.dosTime) << c.tz;
        const Stamps stamps = StampsOf(e);
        // Each stamp is the local value minus the bias. So 00:30 local one hour east becomes
        // -1800, half an hour before the epoch. The 2067 clamp keeps each time's own time of day:
        // 10:00:00 and 00:00:05.
        EXPECT_EQ(stamps.modification, c.modification) << c.tz;
        EXPECT_EQ(stamps.access, c.access) << c.tz;
    }
}

TEST_F(WriterTest, FolderEntriesCarryTheMomentTheyWereAdded) {
    ScopedTimeZone zone("EST5");
    const std::string sub = folder_.Path("old");
    test::MakeFolders(sub);
    // The clock the library reads: time() may lag it by a tick at a second's turn.
    const auto now = [] {
        // Unix seconds minus 946684800, the number of seconds from 1970 to 2000, put the system
        // clock on the stamps' epoch.
        return EpochSeconds(std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count()) -
               946684800;
    };
    const EpochSeconds before = now();
    const DecodedArchive archive = Pack({{"old", nullptr, ""}});
    const EpochSeconds after = now();
    ASSERT_EQ(archive.entries.size(), 1u);
    const Stamps stamps = StampsOf(archive.entries[0]);
    // Local time plus the bias: UTC again.
    EXPECT_GE(stamps.modification, before);
    EXPECT_LE(stamps.modification, after);
    EXPECT_EQ(stamps.access, stamps.modification);
    EXPECT_EQ(stamps.creation, stamps.modification);
    // DOS words in local time, five hours behind UTC.
    const uint64_t dosTime =
        LocalDosTimeToFileTime(archive.entries[0].central.dosDate,
                               archive.entries[0].central.dosTime, os::TimeZoneBiasMinutes());
    // Whole seconds of the file time, shifted by kEpochOffsetSeconds onto the same epoch as before
    // and after.
    const int64_t dosSeconds = int64_t(dosTime / 10000000) - kEpochOffsetSeconds;
    // DOS times keep only even seconds, so the value read back can lie below the moment written.
    // The margin of 2 allows for that.
    EXPECT_GE(dosSeconds, before - 2);
    EXPECT_LE(dosSeconds, after);
}

TEST_F(WriterTest, BadArgumentsAndWrongModeAreRefused) {
    WriteWholeFile(folder_.Path("f"), "x");
    ArchiveWriter* handle = CreateArchive(ArchivePath().c_str(), op_);
    ASSERT_NE(handle, nullptr);
    const std::string f = folder_.Path("f");
    const std::string missing = folder_.Path("missing");
    // Bad arguments are a null handle, an empty or null name, a null path for a file, and two
    // other kind numbers. A missing file, and a folder given as a file, fail to open instead.
    const struct {
        ArchiveWriter* handle;
        const char* name;
        const char* path;
        int32_t kind;
        ArchiveResult result;
    } cases[] = {
        {nullptr, "f", f.c_str(), kSourceFile, kArchiveBadArgument},
        {handle, "", f.c_str(), kSourceFile, kArchiveBadArgument},
        {handle, nullptr, f.c_str(), kSourceFile, kArchiveBadArgument},
        {handle, "f", nullptr, kSourceFile, kArchiveBadArgument},
        {handle, "f", f.c_str(), 3, kArchiveBadArgument},
        {handle, "f", f.c_str(), 1, kArchiveBadArgument},
        {handle, "missing", missing.c_str(), kSourceFile, kArchiveOpenFailed},
        {handle, "dir", folder_.path().c_str(), kSourceFile, kArchiveOpenFailed},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AddEntry(c.handle, c.name, c.path, c.kind), c.result) << (c.name ? c.name : "");
    // Closing a null handle is refused as well, leaving the open archive untouched.
    EXPECT_EQ(CloseArchive(nullptr), kArchiveBadArgument);

    // Nothing of the refused entries reached the archive.
    EXPECT_EQ(CloseArchive(handle), kArchiveOk);
    // Only the end record remains: none of the refused calls added an entry.
    EXPECT_EQ(ReadWholeFile(ArchivePath()).size(), 22u);
}

TEST_F(WriterTest, ArchiveThatCannotBeCreatedGivesNoHandle) {
    const std::string missingFolder = folder_.Path("no/such/folder/out.rel");
    EXPECT_EQ(CreateArchive(missingFolder.c_str(), op_), nullptr);
    // A path that names an existing folder cannot be created as the archive either.
    EXPECT_EQ(CreateArchive(folder_.path().c_str(), op_), nullptr);
    // The failed create made none of the missing folders.
    EXPECT_FALSE(test::PathExists(folder_.Path("no")));
    // The first failure is kept, with the path and the system's reason.
    EXPECT_EQ(op_.failure.reason, PARCELKIT_REASON_SYSTEM);
    // The path recorded is the first call's, not the folder of the second failed call.
    EXPECT_EQ(op_.failure.path, missingFolder);
    EXPECT_NE(op_.failure.systemError, 0u);
}

TEST_F(WriterTest, FailedEntryLeavesAnArchiveOfTheEntriesBeforeIt) {
    WriteWholeFile(folder_.Path("a"), Text(3000));
    WriteWholeFile(folder_.Path("c"), Text(10));
    ArchiveWriter* handle = CreateArchive(ArchivePath().c_str(), op_);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(AddEntry(handle, "a", folder_.Path("a").c_str(), kSourceFile), kArchiveOk);
    // "b" was never written, so it fails to open, and "c" after it is still added.
    EXPECT_EQ(AddEntry(handle, "b", folder_.Path("b").c_str(), kSourceFile), kArchiveOpenFailed);
    EXPECT_EQ(AddEntry(handle, "c", folder_.Path("c").c_str(), kSourceFile), kArchiveOk);
    // The archive being written is held without sharing: adding it fails like a missing file.
    EXPECT_EQ(AddEntry(handle, "out.rel", ArchivePath().c_str(), kSourceFile), kArchiveOpenFailed);
    EXPECT_EQ(CloseArchive(handle), kArchiveOk);
    const std::string bytes = ReadWholeFile(ArchivePath());
    const DecodedArchive archive = DecodeArchive(bytes);
    // The layout still checks out, so the failed entries left no partial bytes between "a" and
    // "c".
    ExpectConsistentLayout(bytes, archive);
    ASSERT_EQ(archive.entries.size(), 2u);
    EXPECT_EQ(archive.entries[0].centralName, "a");
    EXPECT_EQ(archive.entries[1].centralName, "c");
}

TEST_F(WriterTest, FailedWritesFailTheEntryAndTheClose) {
    // A device that takes no bytes: every write fails as on a full disk.
    if (!test::PathExists("/dev/full"))
        GTEST_SKIP() << "no /dev/full here";
    WriteWholeFile(folder_.Path("small"), "small");
    WriteWholeFile(folder_.Path("big"), RandomBytes(100000, 3));
    ArchiveWriter* handle = CreateArchive("/dev/full", op_);
    ASSERT_NE(handle, nullptr);
    // A small entry may wait in the buffer; a big one must reach the file and cannot.
    const ArchiveResult small =
        AddEntry(handle, "small", folder_.Path("small").c_str(), kSourceFile);
    // Either result is accepted, since whether this call already has to write depends on how much
    // the buffer holds.
    EXPECT_TRUE(small == kArchiveOk || small == kArchiveIoFailed);
    EXPECT_EQ(AddEntry(handle, "big", folder_.Path("big").c_str(), kSourceFile), kArchiveIoFailed);
    // Close also fails, because the bytes it must write go to the same device.
    EXPECT_EQ(CloseArchive(handle), kArchiveIoFailed);
}

TEST_F(WriterTest, NamesMustFitTheNameLimit) {
    WriteWholeFile(folder_.Path("f"), "x");
    const std::string f = folder_.Path("f");
    ArchiveWriter* handle = CreateArchive(ArchivePath().c_str(), op_);
    ASSERT_NE(handle, nullptr);
    // 259 characters is the longest name accepted; one character more is refused as a bad
    // argument.
    const std::string longest(259, 'n');
    EXPECT_EQ(AddEntry(handle, longest.c_str(), f.c_str(), kSourceFile), kArchiveOk);
    EXPECT_EQ(AddEntry(handle, (longest + "n").c_str(), f.c_str(), kSourceFile),
              kArchiveBadArgument);
    // A folder name gains its "/": 258 characters fit, 259 do not.
    EXPECT_EQ(AddEntry(handle, longest.substr(1).c_str(), nullptr, kSourceFolder), kArchiveOk);
    EXPECT_EQ(AddEntry(handle, longest.c_str(), nullptr, kSourceFolder), kArchiveBadArgument);
    // A folder name that already ends in "/" is counted with it: 260 characters, refused.
    EXPECT_EQ(AddEntry(handle, (longest + "/").c_str(), nullptr, kSourceFolder),
              kArchiveBadArgument);
    // The failure keeps the first refusal, the 260-character file name, not the later folder
    // names.
    EXPECT_EQ(op_.failure.reason, PARCELKIT_REASON_NAME_TOO_LONG);
    EXPECT_EQ(op_.failure.entry, longest + "n");
    EXPECT_EQ(CloseArchive(handle), kArchiveOk);
    const DecodedArchive archive = DecodeArchive(ReadWholeFile(ArchivePath()));
    ASSERT_EQ(archive.entries.size(), 2u);
    EXPECT_EQ(archive.entries[0].centralName, longest);
    EXPECT_EQ(archive.entries[1].centralName, longest.substr(1) + "/");
}

TEST_F(WriterTest, SixtyFiveThousandFiveHundredThirtyFiveEntriesAtMost) {
    ArchiveWriter* handle = CreateArchive(ArchivePath().c_str(), op_);
    ASSERT_NE(handle, nullptr);
    // Folder entries named 0 to kMaxEntries - 1 fill the archive up to the limit.
    for (uint32_t i = 0; i < kMaxEntries; ++i)
        ASSERT_EQ(AddEntry(handle, std::to_string(i).c_str(), nullptr, kSourceFolder), kArchiveOk)
            << i;
    // The entry past the limit fails as an I/O failure with the entry-count reason. The failure
    // names it with the "/" that folder names gain.
    EXPECT_EQ(AddEntry(handle, "one-too-many", nullptr, kSourceFolder), kArchiveIoFailed);
    EXPECT_EQ(op_.failure.reason, PARCELKIT_REASON_ENTRY_COUNT);
    EXPECT_EQ(op_.failure.entry, "one-too-many/");
    // The archive still closes normally, keeping all the entries before the refused one.
    EXPECT_EQ(CloseArchive(handle), kArchiveOk);
    const DecodedArchive archive = DecodeArchive(ReadWholeFile(ArchivePath()));
    EXPECT_EQ(archive.end.entriesTotal, 65535);
    ASSERT_EQ(archive.entries.size(), 65535u);
    EXPECT_EQ(archive.entries.back().centralName, "65534/");
}

TEST_F(WriterTest, FilesOfFourGigabytesAreRefused) {
    const std::string huge = folder_.Path("huge.zip");
    WriteWholeFile(huge, "");
    std::error_code ec;
    // A length of 2^32 bytes, one more than a 32-bit size field holds, set without writing any
    // data.
    std::filesystem::resize_file(huge, uint64_t(1) << 32, ec); // sparse: no disk space used
    if (ec)
        GTEST_SKIP() << "cannot make a 4 GiB sparse file here";
    ArchiveWriter* handle = CreateArchive(ArchivePath().c_str(), op_);
    ASSERT_NE(handle, nullptr);
    // The file is refused at open with the file-size reason, and the archive afterwards is only
    // the 22-byte end record.
    EXPECT_EQ(AddEntry(handle, "huge.zip", huge.c_str(), kSourceFile), kArchiveOpenFailed);
    EXPECT_EQ(op_.failure.reason, PARCELKIT_REASON_FILE_TOO_LARGE);
    EXPECT_EQ(op_.failure.path, huge);
    EXPECT_EQ(CloseArchive(handle), kArchiveOk);
    EXPECT_EQ(ReadWholeFile(ArchivePath()).size(), 22u);
}

#ifndef _WIN32
// An entry whose data would carry the archive past 4 GiB is refused for that reason, and the
// archive keeps the entries before it. The source is a sparse file, and the archive (nearly
// 4 GiB until it is cut back) is written to a memory file system.
TEST_F(WriterTest, DataCarryingTheArchivePastFourGigabytesIsRefusedAsTooLarge) {
    namespace fs = std::filesystem;
    // A folder under /dev/shm named after the temporary folder's own name.
    const fs::path folder = fs::path("/dev/shm") / fs::path(folder_.path()).filename();
    std::error_code ec;
    if (!fs::create_directory(folder, ec))
        GTEST_SKIP() << "no memory file system at /dev/shm";
    // Removes the folder and everything in it whenever the test leaves this scope, including
    // through a failed ASSERT.
    struct Remove {
        fs::path path;
        ~Remove() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } remove{folder};
    const std::string huge = (folder / "huge.zip").string(); // stored, as its suffix says
    const std::string archive = (folder / "out.rel").string();
    WriteWholeFile(huge, "");
    // A file of kMaxEntrySize bytes. It is not refused for its own size, but placed after the
    // small entry it would carry the archive past 4 GiB.
    fs::resize_file(huge, kMaxEntrySize, ec);
    ASSERT_FALSE(ec) << ec.message();
    WriteWholeFile(folder_.Path("small"), "abc");

    ArchiveWriter* handle = CreateArchive(archive.c_str(), op_);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(AddEntry(handle, "small", folder_.Path("small").c_str(), kSourceFile), kArchiveOk);
    // Unlike the 4 GiB file, this one fails while being written: an I/O failure with the
    // archive-size reason.
    EXPECT_EQ(AddEntry(handle, "huge.zip", huge.c_str(), kSourceFile), kArchiveIoFailed);
    EXPECT_EQ(op_.failure.reason, PARCELKIT_REASON_ARCHIVE_TOO_LARGE);
    EXPECT_EQ(op_.failure.entry, "huge.zip");
    // Close cuts the archive back to the end of "small", so it decodes with that single entry.
    EXPECT_EQ(CloseArchive(handle), kArchiveOk);
    const DecodedArchive written = DecodeArchive(ReadWholeFile(archive));
    ASSERT_EQ(written.entries.size(), 1u);
    EXPECT_EQ(written.entries[0].centralName, "small");
}
#endif

#ifndef _WIN32
// Changes the source file once its first block has been read: another program writing to
// it while it is packed. (Windows lets no one write to a file the writer is reading.)
class ChangeAfterFirstBlock : public ProgressObserver {
  public:
    // Holds the change to make; an empty function means no change is ever made.
    explicit ChangeAfterFirstBlock(std::function<void()> change) : change_(std::move(change)) {}
    void EntryStarted(const char*) override {}
    void DataProcessed(uint32_t) override {
        // std::exchange empties change_ before the call, so the change runs once, after the first
        // block, and later blocks find nothing to do.
        if (change_)
            std::exchange(change_, nullptr)();
    }

  private:
    std::function<void()> change_;
};

TEST_F(WriterTest, AFileThatChangesSizeWhileReadIsRecordedAsTheBytesRead) {
    // 200000 bytes, so the file needs many read blocks. The shrink case shows that the first block
    // alone is 16384 bytes.
    const std::string original = std::string(100000, 'x') + std::string(100000, 'y');
    const std::string more(50000, 'z');
    const std::string path = folder_.Path("changing");
    struct Case {
        const char* name; // a ".zip" name is stored, any other deflated
        bool grows;
    };
    for (const Case& c :
         {Case{"f.bin", true}, Case{"f.bin", false}, Case{"f.zip", true}, Case{"f.zip", false}}) {
        SCOPED_TRACE(std::string(c.name) + (c.grows ? " grows" : " shrinks"));
        WriteWholeFile(path, original);
        // Shrinking below what was read already: the next read meets the end of the file.
        ChangeAfterFirstBlock observer([&] {
            if (c.grows)
                WriteWholeFile(path, original + more);
            else
                std::filesystem::resize_file(path, 1000);
        });
        op_.observer = &observer;
        ArchiveWriter* handle = CreateArchive(ArchivePath().c_str(), op_);
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(AddEntry(handle, c.name, path.c_str(), kSourceFile), kArchiveOk);
        EXPECT_EQ(CloseArchive(handle), kArchiveOk);
        // Cleared so that op_ does not keep pointing at this iteration's observer once it is
        // destroyed.
        op_.observer = nullptr;

        const DecodedArchive archive = DecodeArchive(ReadWholeFile(ArchivePath()));
        ASSERT_EQ(archive.entries.size(), 1u);
        const auto& e = archive.entries[0];
        const std::string data =
            e.central.method == kMethodDeflated ? test::InflateRaw(e.data) : e.data;
        // What was read: all that the file held at the end, or the first block.
        const std::string read = c.grows ? original + more : original.substr(0, 16384);
        EXPECT_TRUE(data == read) << data.size() << " bytes, " << read.size() << " read";
        // Both headers record the bytes actually read, not the size the file had when it was
        // opened.
        EXPECT_EQ(e.central.uncompressedSize, read.size());
        EXPECT_EQ(e.central.compressedSize, e.data.size());
        EXPECT_EQ(e.central.crc32, test::Crc32(read));
        EXPECT_EQ(e.local.uncompressedSize, e.central.uncompressedSize);
        EXPECT_EQ(e.local.compressedSize, e.central.compressedSize);
        EXPECT_EQ(e.local.crc32, e.central.crc32);
    }
}
#endif

} // namespace
} // namespace parcelkit
