// The archive reader against hand-made archives: opening, describing and extracting entries,
// and every damaged input that must end in a clear failure.
#include "core/operation.h"
#include "format/dostime.h"
#include "format/records.h"
#include "os/os.h"
#include "read/reader.h"
#include "support/archive_fixture.h"
#include "support/fixture_bytes.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace parcelkit {
namespace {

using test::BuildArchive;
using test::FixtureEntry;
using test::FixtureOptions;
using test::WithCode;

// External attributes for a regular file with owner read and write and the archive bit; the
// attribute table below maps this value to normal plus archive, with no read-only flag.
constexpr uint32_t kFileExternal =
    kExternalUnixRegular | kExternalOwnerRead | kExternalOwnerWrite | kExternalArchive;

// Each of these helpers returns fixture options with one field set and the rest at their defaults,
// so a case states only the change it tests.
FixtureOptions Leading(const std::string& bytes) {
    FixtureOptions options;
    options.leading = bytes;
    return options;
}
FixtureOptions Comment(const std::string& bytes) {
    FixtureOptions options;
    options.comment = bytes;
    return options;
}
FixtureOptions Trailing(const std::string& bytes) {
    FixtureOptions options;
    options.trailing = bytes;
    return options;
}
FixtureOptions PatchEnd(std::function<void(EndRecord&)> patch) {
    FixtureOptions options;
    options.patchEnd = std::move(patch);
    return options;
}

// The archive (built without comment or trailing bytes) with a ZIP64 end record and its
// locator before the end record, whose counts, size and offset then defer to them.
std::string WithZip64End(const std::string& archive) {
    // The end record fills the last kEndRecordSize bytes only because the archive was built with
    // no comment or trailing bytes, which the caller must keep to.
    const size_t end = archive.size() - kEndRecordSize;
    EndRecord record;
    DecodeEndRecord(reinterpret_cast<const uint8_t*>(archive.data()) + end, &record);
    // Writes a 64-bit value as its low 32 bits and then its high 32 bits, each through
    // LittleEndian32, which gives one little-endian 64-bit field.
    const auto u64 = [](uint64_t v) {
        return test::LittleEndian32(uint32_t(v)) + test::LittleEndian32(uint32_t(v >> 32));
    };
    // In order: signature, the record's length after this length field (44), two version fields,
    // eight zero bytes for the two disk numbers, the entry count on this disk and in total, then
    // the directory's size and offset taken from the 32-bit record.
    const std::string zip64 = std::string("PK\6\6", 4) + u64(44) + test::LittleEndian16(45) +
                              test::LittleEndian16(45) + std::string(8, '\0') +
                              u64(record.entriesTotal) + u64(record.entriesTotal) +
                              u64(record.centralDirectorySize) + u64(record.centralDirectoryOffset);
    // The locator names disk 0, points at offset `end` because the ZIP64 record is inserted
    // exactly where the old end record began, and gives a total of one disk.
    const std::string locator =
        std::string("PK\6\7", 4) + test::LittleEndian32(0) + u64(end) + test::LittleEndian32(1);
    std::string endRecord = archive.substr(end);
    // Bytes 8 to 19 hold the two entry counts, the directory size and the directory offset;
    // setting all twelve to 0xFF makes the reader take them from the ZIP64 record, while the disk
    // numbers stay as written.
    endRecord.replace(8, 12, std::string(12, '\xFF'));
    // Nothing before `end` moves, so the directory offset copied into the ZIP64 record stays
    // correct.
    return archive.substr(0, end) + zip64 + locator + endRecord;
}

// FILETIME of the stamp `seconds` after 2000-01-01 00:00:00 UTC.
uint64_t FileTimeOfStamp(int64_t seconds) {
    // Example: 86400 seconds gives the FILETIME of 2000-01-02 00:00:00 UTC, the value the time
    // test expects for that stamp.
    return uint64_t(seconds + kEpochOffsetSeconds) * kFileTimeUnitsPerSecond;
}

uint64_t FileTimeOfDos(uint16_t date, uint16_t time) {
    // Uses the process's current time-zone bias, so the result changes with the zone; the test
    // that compares DOS times sets a fixed zone first.
    return LocalDosTimeToFileTime(date, time, os::TimeZoneBiasMinutes());
}

// Content that compresses a little but not much: several 16 KiB blocks of it exercise the
// buffering of input and output.
std::string MixedContent(size_t size) {
    std::string bytes(size, '\0');
    // A fixed seed makes the content the same on every call, so a test can rebuild it to compare
    // sizes or bytes.
    uint32_t state = 12345;
    for (size_t i = 0; i < size; ++i) {
        state = state * 1103515245 + 12345;
        // Every seventh byte takes the low eight bits of state >> 16; the others cycle through 'a'
        // to 'm'. Example: byte 1 is 'b' and byte 13 is 'a'.
        bytes[i] = char((i % 7 == 0) ? (state >> 16) : ('a' + i % 13));
    }
    return bytes;
}

class ReaderTest : public ::testing::Test {
  protected:
    // Archives are read with the signatures of release packages, so a fixture built with another
    // kind's codes must fail to open.
    void SetUp() override { SetSignatures(op_.signatures, PackageKind::Release); }

    // Writes the archive and opens it; null when it does not open.
    // Each gets a file of its own: the earlier ones stay open, and Windows lets no one
    // rewrite a file that is open with read sharing only.
    ArchiveReader* Open(const std::string& bytes) {
        // The number comes from handles_.size(), which counts null handles as well, so no two
        // calls in one test ever write the same file.
        const std::string path = folder_.Path("fixture" + std::to_string(handles_.size()) + ".rel");
        test::WriteWholeFile(path, bytes);
        // A null handle is stored too: the index stays in step with the file names, and TearDown
        // skips it.
        handles_.push_back(OpenArchive(path.c_str(), op_));
        return handles_.back();
    }

    void TearDown() override {
        // Handles are closed only here, at the end, so every archive opened in a test stays open
        // until then.
        for (ArchiveReader* handle : handles_)
            if (handle)
                CloseReader(handle);
    }

    // Extracts entry 0 after describing it.
    ArchiveResult ExtractFirst(ArchiveReader* archive, const std::string& path) {
        EntryInfo info;
        const ArchiveResult described = GetEntry(archive, 0, &info);
        // When describing fails, that result is returned and nothing is extracted, so a failing
        // GetEntry can never leave a file behind.
        return described != kArchiveOk ? described : ExtractEntry(archive, 0, path.c_str());
    }

    test::TempFolder folder_;
    Operation op_;
    std::vector<ArchiveReader*> handles_;
};

// Index -1 asks for no entry: GetEntry then puts the archive's entry count in info.index.
int32_t EntryCount(ArchiveReader* archive) {
    EntryInfo info;
    EXPECT_EQ(GetEntry(archive, -1, &info), kArchiveOk);
    return info.index;
}

// ---- Opening -----------------------------------------------------------------------------

TEST_F(ReaderTest, OpensWhatTheEndRecordDescribes) {
    const FixtureEntry file{"a.txt", "hello"};
    const std::string emptyArchive = BuildArchive({});
    struct Case {
        const char* what;
        std::string bytes;
        int32_t count; // -1: does not open
    };
    // A count of -1 means OpenArchive must return null. The trailing-bytes case appends a whole
    // empty archive, so the last end record is the empty one and the count is 0.
    const std::vector<Case> cases = {
        {"the end record alone", emptyArchive, 0},
        {"one entry", BuildArchive({file}), 1},
        {"512 leading bytes", BuildArchive({file}, Leading(std::string(512, 'x'))), 1},
        {"a comment of 65513 bytes", BuildArchive({file}, Comment(std::string(65513, 'c'))), 1},
        {"a comment of 65514 bytes", BuildArchive({file}, Comment(std::string(65514, 'c'))), 1},
        {"the longest comment", BuildArchive({file}, Comment(std::string(65535, 'c'))), 1},
        {"the longest comment and a trailing byte",
         BuildArchive({file},
                      [] {
                          // A comment already at its 65535-byte limit, followed by one more byte,
                          // is expected not to open at all.
                          FixtureOptions options = Comment(std::string(65535, 'c'));
                          options.trailing = "t";
                          return options;
                      }()),
         -1},
        {"a later end record in trailing bytes", BuildArchive({file}, Trailing(emptyArchive)), 0},
        // The record whose comment ends the file is the one, not a signature in its comment.
        {"an end signature inside the comment",
         BuildArchive({file}, Comment("QXRL" + std::string(30, '\0'))), 1},
        {"a ZIP64 end record whose values fit 32 bits", WithZip64End(BuildArchive({file})), 1},
        {"four bytes", "QXRL", -1},
        {"a cut end record", emptyArchive.substr(0, 21), -1},
        {"an empty file", "", -1},
        {"pattern signatures", BuildArchive({file}, WithCode("QXPT")), -1},
        {"differing counts",
         BuildArchive({file}, PatchEnd([](EndRecord& end) { end.entriesTotal = 2; })), -1},
        {"a second disk",
         BuildArchive({file}, PatchEnd([](EndRecord& end) { end.diskNumber = 1; })), -1},
        {"the directory on a second disk",
         BuildArchive({file}, PatchEnd([](EndRecord& end) { end.centralDirectoryDisk = 1; })), -1},
        {"a directory ending after the end record",
         BuildArchive({file}, PatchEnd([](EndRecord& end) { end.centralDirectorySize += 1; })), -1},
        {"a directory offset past 4 GiB", BuildArchive({file}, PatchEnd([](EndRecord& end) {
                                                           // An offset this large lies far past the end of the
                                                           // small fixture file.
                                                           end.centralDirectoryOffset = 0xFFFFFFF0;
                                                       })),
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own file, because earlier handles stay open until TearDown.
        ArchiveReader* archive = Open(c.bytes);
        if (c.count < 0) {
            EXPECT_EQ(archive, nullptr);
        } else {
            ASSERT_NE(archive, nullptr);
            EXPECT_EQ(EntryCount(archive), c.count);
        }
    }
}

// An end record that counts fewer headers than the directory holds would hide entries from
// every reader; one that counts more would send them past the directory.
TEST_F(ReaderTest, TheDirectoryHoldsExactlyTheEndRecordsCountOfHeaders) {
    const std::vector<FixtureEntry> three = {{"a.txt", "1"}, {"b.txt", "2"}, {"c.txt", "3"}};
    // Both counts are set to the same value, so the open-time check for differing counts passes
    // and only CheckDirectory can notice that the directory holds a different number of headers.
    const auto counting = [](uint16_t count) {
        return PatchEnd([count](EndRecord& end) { end.entriesOnDisk = end.entriesTotal = count; });
    };
    struct Case {
        const char* what;
        std::string bytes;
        parcelkit_reason reason;
    };
    const std::vector<Case> cases = {
        {"no entries", BuildArchive({}), PARCELKIT_REASON_NONE},
        {"as many as it holds", BuildArchive(three), PARCELKIT_REASON_NONE},
        {"one of three", BuildArchive(three, counting(1)), PARCELKIT_REASON_DAMAGED},
        {"none of three", BuildArchive(three, counting(0)), PARCELKIT_REASON_DAMAGED},
        {"one more than it holds", BuildArchive(three, counting(4)), PARCELKIT_REASON_DAMAGED},
        {"65,535 without ZIP64 records", BuildArchive(three, counting(0xFFFF)),
         PARCELKIT_REASON_DAMAGED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ArchiveReader* archive = Open(c.bytes);
        // Every case opens; a wrong count is found by CheckDirectory, which reports
        // kArchiveHeaderMismatch with the damaged reason, not by OpenArchive.
        ASSERT_NE(archive, nullptr);
        Failure check;
        const ArchiveResult result = CheckDirectory(archive, &check);
        // Success comes with a reason of PARCELKIT_REASON_NONE, so a successful check still fills
        // in the failure.
        EXPECT_EQ(result, c.reason == PARCELKIT_REASON_NONE ? kArchiveOk : kArchiveHeaderMismatch);
        EXPECT_EQ(check.reason, c.reason);
    }
}

TEST_F(ReaderTest, DoesNotOpenAMissingFileOrAFolder) {
    const std::string missing = folder_.Path("missing.rel");
    // The second call also fails, on a folder, but must not replace the failure already stored by
    // the first.
    EXPECT_EQ(OpenArchive(missing.c_str(), op_), nullptr);
    EXPECT_EQ(OpenArchive(folder_.path().c_str(), op_), nullptr);
    // The operation keeps the first failure: the missing file, with the system's reason.
    EXPECT_EQ(op_.failure.reason, PARCELKIT_REASON_SYSTEM);
    EXPECT_EQ(op_.failure.path, missing);
    EXPECT_NE(op_.failure.systemError, 0u);
    EXPECT_FALSE(os::SystemErrorText(op_.failure.systemError).empty());
}

TEST_F(ReaderTest, OperationsCheckTheirHandle) {
    EntryInfo info;
    EXPECT_EQ(GetEntry(nullptr, -1, &info), kArchiveBadArgument);
    EXPECT_EQ(ExtractEntry(nullptr, 0, "x"), kArchiveBadArgument);
    EXPECT_EQ(CloseReader(nullptr), kArchiveBadArgument);

    // Two entries give valid indexes 0 and 1; -2, 2 (one past the last) and 1000 must all be
    // refused.
    ArchiveReader* archive = Open(BuildArchive({{"a", "1"}, {"b", "2"}}));
    ASSERT_NE(archive, nullptr);
    for (int32_t index : {-2, 2, 1000}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(GetEntry(archive, index, &info), kArchiveBadArgument);
        EXPECT_EQ(ExtractEntry(archive, index, folder_.Path("x").c_str()), kArchiveBadArgument);
    }
    // -1 is only a count request for GetEntry; ExtractEntry refuses it, and no file appears at the
    // path.
    EXPECT_EQ(ExtractEntry(archive, -1, folder_.Path("x").c_str()), kArchiveBadArgument);
    EXPECT_FALSE(test::PathExists(folder_.Path("x")));
}

// ---- Describing entries ------------------------------------------------------------------

TEST_F(ReaderTest, DescribesEntriesInAnyOrder) {
    // A folder entry has an empty body and the folder bit in its external attributes.
    FixtureEntry folder{"sub/", ""};
    folder.external = kExternalFolderEntry;
    FixtureEntry file{"sub/b.bin", MixedContent(100), kMethodDeflated};
    file.localExtra = test::TimestampBlockBytes(600, 700, 800);
    ArchiveReader* archive =
        Open(BuildArchive({{"a.txt", "hello"}, folder, file}, Leading("junk")));
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(EntryCount(archive), 3);

    // Backwards, then forwards again: the cursor restarts for a lower index.
    for (int32_t index : {2, 1, 0, 2, 0}) {
        SCOPED_TRACE(index);
        EntryInfo info{};
        ASSERT_EQ(GetEntry(archive, index, &info), kArchiveOk);
        EXPECT_EQ(info.index, index);
        char name[kMaxPath];
        ASSERT_EQ(GetEntryName(archive, index, name), kArchiveOk);
        EXPECT_STREQ(name, info.name);
    }
    EntryInfo info{};
    ASSERT_EQ(GetEntry(archive, 2, &info), kArchiveOk);
    EXPECT_STREQ(info.name, "sub/b.bin");
    // The file entry sets no external attributes of its own, and the reader reports it as normal
    // plus archive.
    EXPECT_EQ(info.attributes, os::kAttrNormal | os::kAttrArchive);
    EXPECT_EQ(info.uncompressedSize, 100u);
    // MixedContent is deterministic, so deflating it again gives the same compressed length as the
    // fixture's entry.
    EXPECT_EQ(info.compressedSize, test::DeflateRaw(MixedContent(100)).size());
    // All three times come from the local timestamp block written with stamps 600, 700 and 800.
    EXPECT_EQ(info.modificationTime, FileTimeOfStamp(600));
    EXPECT_EQ(info.accessTime, FileTimeOfStamp(700));
    EXPECT_EQ(info.creationTime, FileTimeOfStamp(800));

    ASSERT_EQ(GetEntry(archive, 1, &info), kArchiveOk);
    EXPECT_EQ(info.attributes, os::kAttrNormal | os::kAttrDirectory);
}

TEST_F(ReaderTest, RejectsLocalHeadersThatDoNotMatch) {
    using Patch = std::function<void(LocalHeader&)>;
    struct Case {
        const char* what;
        Patch patch;
        ArchiveResult expected;
    };
    // Each patch changes the local header only, so any changed field differs from the central
    // header, except where flag bit 3 leaves CRC and sizes to be taken from elsewhere.
    const std::vector<Case> cases = {
        {"as written", [](LocalHeader&) {}, kArchiveOk},
        {"another kind's signature", [](LocalHeader& h) { std::memcpy(h.signature, "QXPT", 4); },
         kArchiveHeaderMismatch},
        {"another method", [](LocalHeader& h) { h.method = 8; }, kArchiveHeaderMismatch},
        {"another CRC", [](LocalHeader& h) { h.crc32 ^= 1; }, kArchiveHeaderMismatch},
        {"another compressed size", [](LocalHeader& h) { h.compressedSize = 0; },
         kArchiveHeaderMismatch},
        {"another size", [](LocalHeader& h) { h.uncompressedSize = 9; }, kArchiveHeaderMismatch},
        {"flag bit 3 with CRC and sizes left open",
         [](LocalHeader& h) {
             // With the data-descriptor flag, zero CRC and sizes in the local header are accepted
             // and the entry still extracts to "hello".
             h.flags |= kFlagDataDescriptor;
             h.crc32 = h.compressedSize = h.uncompressedSize = 0;
         },
         kArchiveOk},
        {"another name length", [](LocalHeader& h) { h.nameLength = 4; }, kArchiveHeaderMismatch},
        {"an extra field beyond the end of the file", [](LocalHeader& h) { h.extraLength = 60000; },
         kArchiveExtraUnreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FixtureEntry entry{"a.txt", "hello"};
        // The central header keeps the values it was written with; only the local one is patched.
        entry.patchLocal = [&c](LocalHeader& h, std::string&) { c.patch(h); };
        ArchiveReader* archive = Open(BuildArchive({entry}));
        ASSERT_NE(archive, nullptr);
        EntryInfo info;
        EXPECT_EQ(GetEntry(archive, 0, &info), c.expected);
        const std::string out = folder_.Path("out.txt");
        // Extraction must fail with the same result as describing, and on failure create no file.
        EXPECT_EQ(ExtractEntry(archive, 0, out.c_str()), c.expected);
        EXPECT_EQ(test::PathExists(out), c.expected == kArchiveOk);
        if (c.expected == kArchiveOk) {
            EXPECT_EQ(test::ReadWholeFile(out), "hello");
        }
        // Removed so the next case can extract to the same path, since extracting onto an existing
        // file fails.
        std::filesystem::remove(out);
    }
}

// A name that differs between the two headers is damage: the unpack's check refuses the
// entry before anything is written, and no file is extracted under either name.
TEST_F(ReaderTest, ANameThatDiffersBetweenItsHeadersIsDamage) {
    // The name holds "v4l2" once, and the central directory comes after the local header and data,
    // so rfind finds the copy in the central header.
    std::string bytes = BuildArchive({{"v4l2-subdev.h", "hello"}});
    bytes[bytes.rfind("v4l2") + 2] = char(0x93); // in the central header, the last copy
    ArchiveReader* archive = Open(bytes);
    ASSERT_NE(archive, nullptr);
    EntryInfo info;
    EXPECT_EQ(GetEntry(archive, 0, &info), kArchiveHeaderMismatch);
    Failure check;
    // CheckEntry gives the same mismatch and classifies it as damage rather than a system failure.
    EXPECT_EQ(CheckEntry(archive, 0, &info, &check), kArchiveHeaderMismatch);
    EXPECT_EQ(check.reason, PARCELKIT_REASON_DAMAGED);
    const std::string out = folder_.Path("out.h");
    EXPECT_EQ(ExtractEntry(archive, 0, out.c_str()), kArchiveHeaderMismatch);
    EXPECT_FALSE(test::PathExists(out));
}

TEST_F(ReaderTest, RejectsMethodsOtherThanStoredAndDeflated) {
    FixtureEntry entry{"a.txt", "hello"};
    entry.patchLocal = [](LocalHeader& h, std::string&) { h.method = 12; };
    // Both headers agree on method 12, so the refusal comes from the method check and not from
    // headers that disagree.
    entry.patchCentral = [](CentralHeader& h) { h.method = 12; };
    ArchiveReader* archive = Open(BuildArchive({entry}));
    ASSERT_NE(archive, nullptr);
    EntryInfo info;
    EXPECT_EQ(GetEntry(archive, 0, &info), kArchiveHeaderMismatch);
}

TEST_F(ReaderTest, ACentralHeaderThatCannotBeReadStopsTheCursor) {
    FixtureEntry bad{"b", "2"};
    // Only entry 1's central header gets another signature; its local header and the others stay
    // as written.
    bad.patchCentral = [](CentralHeader& h) { std::memcpy(h.signature, "QXPT", 4); };
    ArchiveReader* archive = Open(BuildArchive({{"a", "1"}, bad, {"c", "3"}}));
    ASSERT_NE(archive, nullptr);
    EntryInfo info;
    char name[kMaxPath];
    ASSERT_EQ(GetEntry(archive, 0, &info), kArchiveOk);
    // Entry 2 is reached by walking past entry 1, so it fails with the same mismatch even though
    // its own headers are intact.
    for (int32_t index : {1, 2}) {
        SCOPED_TRACE(index);
        // Never the fields of entry 0 under another index.
        EXPECT_EQ(GetEntry(archive, index, &info), kArchiveHeaderMismatch);
        EXPECT_EQ(GetEntryName(archive, index, name), kArchiveHeaderMismatch);
        EXPECT_EQ(ExtractEntry(archive, index, folder_.Path("out").c_str()),
                  kArchiveHeaderMismatch);
    }
    EXPECT_FALSE(test::PathExists(folder_.Path("out")));
    // A lower index restarts the cursor, so entry 0 can still be described after the failures.
    EXPECT_EQ(GetEntry(archive, 0, &info), kArchiveOk);
    EXPECT_STREQ(info.name, "a");
}

TEST_F(ReaderTest, NamesMustFitTheNameBuffer) {
    struct Case {
        size_t length;
        ArchiveResult expected;
    };
    // A name of kMaxPath - 1 characters fits with its terminating null; kMaxPath characters or
    // more are refused as a mismatch rather than cut.
    for (const Case& c : {Case{kMaxPath - 1, kArchiveOk}, Case{kMaxPath, kArchiveHeaderMismatch},
                          Case{4000, kArchiveHeaderMismatch}}) {
        SCOPED_TRACE(c.length);
        ArchiveReader* archive = Open(BuildArchive({{std::string(c.length, 'n'), "x"}}));
        ASSERT_NE(archive, nullptr);
        EntryInfo info;
        ASSERT_EQ(GetEntry(archive, 0, &info), c.expected);
        if (c.expected == kArchiveOk) {
            EXPECT_EQ(std::string(info.name), std::string(c.length, 'n'));
        }
    }
}

TEST(ReaderAttributes, FollowTheExternalAttributes) {
    // The table shows that read-only follows from a missing owner-write bit or from the read-only
    // bit, that any folder form gives only the directory flag, and that owner execute adds
    // nothing.
    constexpr uint32_t N = os::kAttrNormal;
    const struct {
        uint32_t external;
        uint32_t attributes;
    } cases[] = {
        {0, N | os::kAttrReadOnly},
        {kFileExternal, N | os::kAttrArchive},
        {kFileExternal | kExternalReadOnly, N | os::kAttrArchive | os::kAttrReadOnly},
        {kExternalUnixRegular | kExternalOwnerRead | kExternalArchive,
         N | os::kAttrArchive | os::kAttrReadOnly},
        {kExternalFolderEntry, N | os::kAttrDirectory},
        {kExternalUnixDirectory | kExternalOwnerWrite, N | os::kAttrDirectory},
        {kExternalDosDirectory | kExternalOwnerWrite, N | os::kAttrDirectory},
        {kExternalOwnerWrite | kExternalHidden | kExternalSystem,
         N | os::kAttrHidden | os::kAttrSystem},
        {kExternalOwnerWrite | kExternalOwnerExecute, N},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.external);
        // AttributesOfExternal is a pure mapping, so it is tested without any archive.
        EXPECT_EQ(AttributesOfExternal(c.external), c.attributes);
    }
}

// ---- Times -------------------------------------------------------------------------------

std::string Stamp(int32_t value) {
    uint8_t bytes[4];
    // A negative value keeps its bit pattern in the cast, so Stamp(-1) writes the same four bytes
    // as 0xFFFFFFFF.
    PutU32(bytes, uint32_t(value));
    return std::string(reinterpret_cast<char*>(bytes), 4);
}

TEST(ReaderTimes, TakeTheFirstTimestampBlockOfTheLocalExtraField) {
    // Every time field starts at kDos, and one still equal to it after the call was not set by the
    // block; no stamp in the cases converts to 111.
    const uint64_t kDos = 111;
    const uint64_t m = FileTimeOfStamp(1000), a = FileTimeOfStamp(2000), c = FileTimeOfStamp(3000);
    const std::string all = Stamp(1000) + Stamp(2000) + Stamp(3000);
    // A block of another id with 300 bytes of data, which the parser must step over to reach a
    // timestamp block behind it.
    const std::string other = test::ExtraBlock(0x7875, std::string(300, '\x55'));
    struct Case {
        const char* what;
        std::string extra;
        EntryTimes expected;
    };
    // Flags bit 1 is modification, 2 access, 4 creation, and stamps follow in that order for the
    // bits set. With data size 9, flags 7 and two stamps only modification and access apply; with
    // data size 5, only modification, whatever follows. A stamp cut short, a negative stamp, or a
    // block running past the field sets nothing from that stamp or block.
    const std::vector<Case> cases = {
        {"no extra field", "", {kDos, kDos, kDos}},
        {"the writer's block", test::TimestampBlockBytes(1000, 2000, 3000), {m, a, c}},
        {"modification only",
         test::ExtraBlock(kTimestampBlockId, "\x01" + Stamp(1000)),
         {m, kDos, kDos}},
        {"access and creation",
         test::ExtraBlock(kTimestampBlockId, "\x06" + Stamp(2000) + Stamp(3000)),
         {kDos, a, c}},
        {"after a block of 300 bytes",
         other + test::ExtraBlock(kTimestampBlockId, "\x07" + all),
         {m, a, c}},
        {"only the first timestamp block",
         test::ExtraBlock(kTimestampBlockId, "\x01" + Stamp(1000)) +
             test::ExtraBlock(kTimestampBlockId, "\x07" + Stamp(5) + Stamp(6) + Stamp(7)),
         {m, kDos, kDos}},
        {"flags announcing more than the data size holds",
         std::string("UT\x09\x00\x07", 5) + Stamp(1000) + Stamp(2000),
         {m, a, kDos}},
        {"a data size of 5 with flags 7 before more bytes",
         std::string("UT\x05\x00\x07", 5) + Stamp(1000) + Stamp(2000) + Stamp(3000),
         {m, kDos, kDos}},
        {"a block cut by the end of the field",
         (test::ExtraBlock(kTimestampBlockId, "\x07" + all)).substr(0, 4 + 1 + 3),
         {kDos, kDos, kDos}},
        {"no flags byte", test::ExtraBlock(kTimestampBlockId, ""), {kDos, kDos, kDos}},
        {"a negative stamp",
         test::ExtraBlock(kTimestampBlockId, "\x07" + Stamp(-1) + Stamp(2000) + Stamp(INT32_MIN)),
         {kDos, a, kDos}},
        {"a block header of four bytes alone", std::string("UT\x01\x00", 4), {kDos, kDos, kDos}},
        {"another block that runs past the field",
         test::ExtraBlock(0x7875, "xy").substr(0, 5),
         {kDos, kDos, kDos}},
    };
    for (const Case& x : cases) {
        SCOPED_TRACE(x.what);
        EntryTimes times{kDos, kDos, kDos};
        // The extra field is passed as a pointer and a length, so a block cut by the end of the
        // string counts as running past the field.
        const uint8_t applied = ApplyTimestampBlock(
            reinterpret_cast<const uint8_t*>(x.extra.data()), uint32_t(x.extra.size()), &times);
        // The returned mask must name exactly the fields that changed from kDos, which ties the
        // return value to the stores the call made.
        EXPECT_EQ(applied, (times.modification != kDos ? kTimestampModification : 0) |
                               (times.access != kDos ? kTimestampAccess : 0) |
                               (times.creation != kDos ? kTimestampCreation : 0));
        EXPECT_EQ(times.modification, x.expected.modification);
        EXPECT_EQ(times.access, x.expected.access);
        EXPECT_EQ(times.creation, x.expected.creation);
    }
}

TEST_F(ReaderTest, TimesComeFromTheLocalBlockOrTheDosDateAndTime) {
#ifdef _WIN32
    // GTEST_SKIP returns from the test, so nothing below runs on Windows.
    GTEST_SKIP() << "the time zone of a running Windows process cannot be changed";
#endif
    test::ScopedTimeZone zone("UTC+1"); // bias +60: UTC = local + 60 minutes
    FixtureEntry stamped{"s", "1"};
    // Flags 1 sets modification only: stamp 86400 is 2000-01-02 00:00:00 UTC, and access and
    // creation fall back to the DOS date and time.
    stamped.localExtra = test::ExtraBlock(kTimestampBlockId, "\x01" + Stamp(86400));
    const FixtureEntry plain{"p", "2"};
    ArchiveReader* archive = Open(BuildArchive({stamped, plain}, Leading(std::string(512, '\0'))));
    ASSERT_NE(archive, nullptr);
    const uint64_t dos = test::FileTimeOfUtc(2019, 4, 2, 7, 22, 34);
    // This pins what that DOS date and time convert to under the zone set above, so the later
    // equalities compare against a known value.
    EXPECT_EQ(FileTimeOfDos(0x4E82, 0x32D1), dos);

    EntryInfo info;
    ASSERT_EQ(GetEntry(archive, 0, &info), kArchiveOk);
    EXPECT_EQ(info.modificationTime, test::FileTimeOfUtc(2000, 1, 2, 0, 0, 0));
    // Access and creation come from the DOS fields because the block set only modification.
    EXPECT_EQ(info.accessTime, dos);
    EXPECT_EQ(info.creationTime, dos);
    ASSERT_EQ(GetEntry(archive, 1, &info), kArchiveOk);
    // The entry without a block takes its modification time from the DOS fields as well.
    EXPECT_EQ(info.modificationTime, dos);

    const std::string out = folder_.Path("s");
    ASSERT_EQ(ExtractEntry(archive, 0, out.c_str()), kArchiveOk);
    // Reopened through the os layer so the times stored on the extracted file can be read back.
    os::File* file = os::OpenFile(out.c_str(), os::kRead, os::kShareRead, os::kOpenExisting, 0);
    ASSERT_NE(file, nullptr);
    os::FileInfo written{};
    EXPECT_TRUE(os::GetFileInfo(file, &written));
    os::CloseFile(file);
    // Extraction writes the entry's modification time as the file's write time and its access time
    // as the file's access time.
    EXPECT_EQ(written.writeTime, test::FileTimeOfUtc(2000, 1, 2, 0, 0, 0));
    EXPECT_EQ(written.accessTime, dos);
}

// ---- Extracting entries ------------------------------------------------------------------

TEST_F(ReaderTest, ExtractsStoredAndDeflatedData) {
    // One MiB crosses many 16 KiB buffers both when stored and when deflated.
    const std::string big = MixedContent(1 << 20);
    const struct {
        const char* what;
        FixtureEntry entry;
    } cases[] = {
        {"stored", {"a", "stored bytes"}},
        {"deflated", {"a", big, kMethodDeflated}},
        {"stored, several buffers", {"a", big}},
        {"an empty stored file", {"a", ""}},
        {"an empty deflated file", {"a", "", kMethodDeflated}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ArchiveReader* archive = Open(BuildArchive({c.entry}, Leading("lead")));
        ASSERT_NE(archive, nullptr);
        const std::string out = folder_.Path("out.bin");
        ASSERT_EQ(ExtractFirst(archive, out), kArchiveOk);
        // Compared with == inside EXPECT_TRUE, so a failure does not print both megabyte strings.
        EXPECT_TRUE(test::ReadWholeFile(out) == c.entry.content);
        std::filesystem::remove(out);
    }
}

TEST_F(ReaderTest, ExtractingAFolderEntryCreatesNothing) {
    FixtureEntry folder{"sub/", ""};
    folder.external = kExternalFolderEntry;
    ArchiveReader* archive = Open(BuildArchive({folder}));
    ASSERT_NE(archive, nullptr);
    // Extracting a folder entry reports success and creates nothing at the path.
    ASSERT_EQ(ExtractFirst(archive, folder_.Path("sub")), kArchiveOk);
    EXPECT_FALSE(test::PathExists(folder_.Path("sub")));
}

TEST_F(ReaderTest, AReadOnlyEntryGivesAReadOnlyFile) {
    FixtureEntry entry{"r", "read only"};
    // Without the owner-write bit the entry maps to read-only.
    entry.external = kExternalUnixRegular | kExternalOwnerRead | kExternalArchive;
    ArchiveReader* archive = Open(BuildArchive({entry}));
    ASSERT_NE(archive, nullptr);
    const std::string out = folder_.Path("r");
    ASSERT_EQ(ExtractFirst(archive, out), kArchiveOk);
    const auto perms = std::filesystem::status(out).permissions();
    // On the extracted file that means no owner-write permission, while its content is still
    // written in full.
    EXPECT_EQ(perms & std::filesystem::perms::owner_write, std::filesystem::perms::none);
    EXPECT_EQ(test::ReadWholeFile(out), "read only");
}

TEST_F(ReaderTest, AFileThatCannotBeCreatedIsReportedAndSkipped) {
    ArchiveReader* archive = Open(BuildArchive({{"a", "1"}, {"b", "2"}}));
    ASSERT_NE(archive, nullptr);
    EntryInfo info;
    ASSERT_EQ(GetEntry(archive, 0, &info), kArchiveOk);
    // An existing folder at the path, and a path under a missing folder.
    EXPECT_EQ(ExtractEntry(archive, 0, folder_.path().c_str()), kArchiveOpenFailed);
    EXPECT_EQ(ExtractEntry(archive, 0, folder_.Path("missing/a").c_str()), kArchiveOpenFailed);
    // An existing file is neither replaced nor removed.
    test::WriteWholeFile(folder_.Path("there"), "kept");
    // Extraction refuses a path that already holds a file, so its content "kept" stays as it was.
    EXPECT_EQ(ExtractEntry(archive, 0, folder_.Path("there").c_str()), kArchiveOpenFailed);
    EXPECT_EQ(test::ReadWholeFile(folder_.Path("there")), "kept");
    // Without a GetEntry of its own, entry 1 is described by ExtractEntry.
    ASSERT_EQ(ExtractEntry(archive, 1, folder_.Path("b").c_str()), kArchiveOk);
    EXPECT_EQ(test::ReadWholeFile(folder_.Path("b")), "2");
}

TEST_F(ReaderTest, DamagedDataFailsTheEntryAndLeavesNoFile) {
    const std::string content = MixedContent(100000);
    struct Case {
        const char* what;
        uint16_t method;
        std::function<void(LocalHeader&, std::string&)> patchLocal;
        std::function<void(CentralHeader&)> patchCentral;
    };
    // Applies the same change to both headers through one generic lambda, so the headers agree and
    // only checking the data itself can find the damage.
    const auto bothHeaders = [](auto change) {
        return std::make_pair(
            std::function<void(LocalHeader&, std::string&)>(
                [change](LocalHeader& h, std::string&) { change(h); }),
            std::function<void(CentralHeader&)>([change](CentralHeader& h) { change(h); }));
    };
    const auto wrongCrc = bothHeaders([](auto& h) { h.crc32 ^= 0x10; });
    // A stored size one byte larger than the data: the data runs out before the size is reached.
    const auto longerStored = bothHeaders([](auto& h) { h.uncompressedSize += 1; });
    const auto shorterStream = bothHeaders([](auto& h) { h.compressedSize -= 10; });
    const auto longerFile = bothHeaders([](auto& h) { h.uncompressedSize += 100; });
    // Sizes that announce only the first bytes of the data, with those bytes' CRC-32.
    const auto firstBytesOnly = [&](uint32_t dropped) {
        const uint32_t crc = test::Crc32(content.substr(0, content.size() - dropped));
        return bothHeaders([=](auto& h) {
            h.uncompressedSize -= dropped;
            h.crc32 = crc;
        });
    };
    const auto shorterStored = firstBytesOnly(1);
    const auto largerStream = firstBytesOnly(100);
    // Both sizes grow by 500000, which runs past the end of the 100000-byte entry and the file.
    const auto pastTheEnd = bothHeaders([](auto& h) {
        h.compressedSize += 500000;
        h.uncompressedSize += 500000;
    });
    const std::vector<Case> cases = {
        {"a stored CRC mismatch", kMethodStored, wrongCrc.first, wrongCrc.second},
        {"a deflated CRC mismatch", kMethodDeflated, wrongCrc.first, wrongCrc.second},
        {"a stored size larger than its data", kMethodStored, longerStored.first,
         longerStored.second},
        {"a deflate stream cut short", kMethodDeflated, shorterStream.first, shorterStream.second},
        {"a deflate stream ending before the size", kMethodDeflated, longerFile.first,
         longerFile.second},
        {"a stored size smaller than its data", kMethodStored, shorterStored.first,
         shorterStored.second},
        {"a deflate stream giving more than the size", kMethodDeflated, largerStream.first,
         largerStream.second},
        {"a deflate stream ending before its compressed size", kMethodDeflated,
         [](LocalHeader& h, std::string& data) {
             // Four bytes after the stream, counted in both compressed sizes, so the deflate
             // stream ends before the compressed size is used up.
             data += "junk";
             h.compressedSize += 4;
         },
         [](CentralHeader& h) { h.compressedSize += 4; }},
        {"data running past the end of the file", kMethodStored, pastTheEnd.first,
         pastTheEnd.second},
        {"a damaged deflate stream", kMethodDeflated,
         [](LocalHeader&, std::string& data) {
             // Overwrites bytes 100 to 199 of the compressed data in place; sizes and CRC stay as
             // written, and the central header is left alone.
             for (size_t i = 100; i < 200; ++i)
                 data[i] = char(0xFF);
         },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FixtureEntry entry{"a", content, c.method};
        entry.patchLocal = c.patchLocal;
        entry.patchCentral = c.patchCentral;
        ArchiveReader* archive = Open(BuildArchive({entry, {"b", "next"}}));
        ASSERT_NE(archive, nullptr);
        const std::string out = folder_.Path("a");
        // The operation keeps its first failure, so it is cleared before each case for the check
        // below to see this case's failure.
        op_.failure = Failure{};
        EXPECT_EQ(ExtractFirst(archive, out), kArchiveIoFailed);
        // A file that fails its data checks is not left at the output path.
        EXPECT_FALSE(test::PathExists(out));
        // Damage, not a failure of the system.
        EXPECT_EQ(op_.failure.reason, PARCELKIT_REASON_DAMAGED);
        EXPECT_EQ(op_.failure.entry, "a");
        // The archive stays usable.
        EntryInfo info;
        // Entry "b" follows the damaged entry; describing and extracting it shows that the failed
        // extraction left the archive usable.
        ASSERT_EQ(GetEntry(archive, 1, &info), kArchiveOk);
        ASSERT_EQ(ExtractEntry(archive, 1, folder_.Path("b").c_str()), kArchiveOk);
        EXPECT_EQ(test::ReadWholeFile(folder_.Path("b")), "next");
        // Removed so the next case can extract "b" to the same path again.
        std::filesystem::remove(folder_.Path("b"));
    }
}

} // namespace
} // namespace parcelkit
