// The whole-archive view behind conversion and diagnosis, and the conversion itself: what
// each kind of archive is found to hold, and how timestamps and attributes cross between
// packages and standard ZIP archives.
#include "ops/convert.h"
#include "os/os.h"
#include "read/raw_archive.h"
#include "support/archive_fixture.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace parcelkit {
namespace {

using test::BuildArchive;
using test::ExtraBlock;
using test::FixtureEntry;
using test::FixtureOptions;
using test::TimestampBlockBytes;

// Seconds from 1970-01-01 to 2000-01-01.
constexpr int64_t kUnixTo2000 = 946684800;

std::string Le32(uint32_t value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = char(value >> (8 * i));
    return bytes;
}

uint32_t StampAt(const std::string& extra, size_t at) {
    return uint32_t(uint8_t(extra[at])) | uint32_t(uint8_t(extra[at + 1])) << 8 |
           uint32_t(uint8_t(extra[at + 2])) << 16 | uint32_t(uint8_t(extra[at + 3])) << 24;
}

// Builds the signature set of the kind the ".rel" extension names once, on the first call, and
// every test shares it. The dereference relies on KindOfPath finding that kind.
const SignatureSet& Release() {
    static const SignatureSet set = KindSignatures(*KindOfPath("x.rel"));
    return set;
}

// Gives each test a temporary folder. Every Read call writes to the same a.rel there, so each call
// replaces the archive before it.
class RawArchiveTest : public ::testing::Test {
  protected:
    // Writes the bytes as an archive file and reads it back with the release signatures. It
    // returns the finding and fills raw with what was read.
    Failure Read(const std::string& bytes, RawArchive* raw) {
        const std::string path = folder_.Path("a.rel");
        test::WriteWholeFile(path, bytes);
        return ReadRawArchive(path.c_str(), Release(), raw);
    }

    test::TempFolder folder_;
};

// One expected finding for an archive built from these entries and options: the issue, and the
// entry name and value reported with it. Entry is empty and value is zero where the finding names
// no entry.
struct FindingCase {
    const char* what;
    std::vector<FixtureEntry> entries;
    FixtureOptions options;
    ArchiveIssue issue;
    std::string entry;
    uint64_t value;
};

// Attaches the two header patches to the entry. A null function leaves that header as it was
// built. The local patch also gets the data string, so it can append bytes after the data, as
// WithDescriptor does.
FixtureEntry With(FixtureEntry entry, std::function<void(LocalHeader&, std::string&)> local,
                  std::function<void(CentralHeader&)> central) {
    entry.patchLocal = std::move(local);
    entry.patchCentral = std::move(central);
    return entry;
}

// Sets the method, or the flags, in both headers.
FixtureEntry WithMethod(uint16_t method) {
    // Always patches an entry named b.txt, which is the name the case table expects in the
    // finding.
    return With(
        FixtureEntry("b.txt", "bbbb"), [=](LocalHeader& h, std::string&) { h.method = method; },
        [=](CentralHeader& h) { h.method = method; });
}
FixtureEntry WithFlags(uint16_t flags) {
    return With(
        FixtureEntry("b.txt", "bbbb"), [=](LocalHeader& h, std::string&) { h.flags = flags; },
        [=](CentralHeader& h) { h.flags = flags; });
}

// A local header whose CRC-32 and sizes follow the data in a descriptor, which holds the
// entry's CRC-32 or, when it should disagree, another.
FixtureEntry WithDescriptor(bool agrees, bool signature) {
    // The local patch reads the header's CRC-32 and sizes into the descriptor first and zeroes
    // them afterwards. In the other order the descriptor would only hold zeros.
    return With(
        FixtureEntry("d.txt", "descriptor data"),
        [=](LocalHeader& h, std::string& data) {
            // The descriptor follows the data: an optional four-byte signature, then CRC-32,
            // compressed size and uncompressed size, 16 or 12 bytes. Flipping the lowest CRC bit
            // makes the case that disagrees.
            data += std::string(signature ? "QXRL" : "") + Le32(agrees ? h.crc32 : h.crc32 ^ 1) +
                    Le32(h.compressedSize) + Le32(h.uncompressedSize);
            h.flags |= kFlagDataDescriptor;
            h.crc32 = h.compressedSize = h.uncompressedSize = 0;
        },
        nullptr);
}

TEST_F(RawArchiveTest, NamesTheFirstThingAPackageCannotHoldWithItsEntry) {
    // Overwrites both entry counts of the end record, so the stated count and the headers the
    // directory really holds can disagree.
    const auto counting = [](uint16_t count) {
        FixtureOptions options;
        options.patchEnd = [count](EndRecord& end) {
            end.entriesOnDisk = end.entriesTotal = count;
        };
        return options;
    };
    FixtureOptions leading;
    leading.leading = std::string(512, 'x');
    const FixtureEntry good("a.txt", "hello hello hello", kMethodDeflated);
    // For count mismatches the expected value is the number of headers found, not the stated
    // count. A stated count of 1 over three entries gives 3, and a stated 65,535 over one entry
    // gives 1.
    const std::vector<FindingCase> cases = {
        {"sound, behind leading bytes",
         {good, FixtureEntry("s.txt", "stored")},
         leading,
         ArchiveIssue::None,
         "",
         0},
        {"bzip2", {good, WithMethod(12)}, {}, ArchiveIssue::UnsupportedMethod, "b.txt", 12},
        {"encryption flag",
         {good, WithFlags(kFlagEncrypted)},
         {},
         ArchiveIssue::Encrypted,
         "b.txt",
         0},
        {"AES", {WithMethod(kMethodAesEncrypted)}, {}, ArchiveIssue::Encrypted, "b.txt", 99},
        {"ZIP64 sizes",
         {With(FixtureEntry("z.txt", "z"), nullptr,
               [](CentralHeader& h) { h.compressedSize = 0xFFFFFFFF; })},
         {},
         ArchiveIssue::Zip64,
         "z.txt",
         0},
        {"ZIP64 local extra",
         {[] {
             // Tag 0x0001 is the ZIP64 extended information block. Its 16 bytes make room for two
             // 64-bit sizes, and its presence alone is enough for the finding.
             FixtureEntry e("z.txt", "z");
             e.localExtra = ExtraBlock(0x0001, std::string(16, '\0'));
             return e;
         }()},
         {},
         ArchiveIssue::Zip64,
         "z.txt",
         0},
        // A count the directory does not bear out names the headers it holds.
        {"a count of 65,535 without ZIP64 records",
         {good},
         counting(0xFFFF),
         ArchiveIssue::CountMismatch,
         "",
         1},
        {"a count of one for three entries",
         {good, good, good},
         counting(1),
         ArchiveIssue::CountMismatch,
         "",
         3},
        {"a count of three for one entry", {good}, counting(3), ArchiveIssue::CountMismatch, "", 1},
        {"name of 260 bytes",
         {FixtureEntry(std::string(260, 'n'), "x")},
         {},
         ArchiveIssue::NameTooLong,
         std::string(260, 'n'),
         260},
        {"local method differs",
         {With(
             FixtureEntry("m.txt", "m"), [](LocalHeader& h, std::string&) { h.method = 8; },
             nullptr)},
         {},
         ArchiveIssue::Damaged,
         "m.txt",
         0},
        {"descriptor with signature", {WithDescriptor(true, true)}, {}, ArchiveIssue::None, "", 0},
        {"descriptor without signature",
         {WithDescriptor(true, false)},
         {},
         ArchiveIssue::None,
         "",
         0},
        {"descriptor that disagrees",
         {WithDescriptor(false, true)},
         {},
         ArchiveIssue::DataDescriptor,
         "d.txt",
         0},
        {"another kind's code", {good}, test::WithCode("QXPT"), ArchiveIssue::NoEndRecord, "", 0},
    };
    // Each case builds its archive afresh and compares the finding's issue, entry and value.
    for (const FindingCase& c : cases) {
        SCOPED_TRACE(c.what);
        RawArchive raw;
        const Failure finding = Read(BuildArchive(c.entries, c.options), &raw);
        EXPECT_EQ(finding.issue, c.issue);
        EXPECT_EQ(finding.entry, c.entry);
        EXPECT_EQ(finding.value, c.value);
        // Only cases expected to be sound also check the entry count and run the data check.
        // Structural findings say nothing about the data.
        if (c.issue == ArchiveIssue::None) {
            EXPECT_EQ(raw.entries.size(), c.entries.size());
            EXPECT_EQ(CheckRawEntryData(raw).issue, ArchiveIssue::None);
        }
    }
}

// Headers that still agree with each other pass the read. The damage shows only when
// CheckRawEntryData decodes or measures the data.
TEST_F(RawArchiveTest, DataThatDoesNotMatchItsHeadersIsDamaged) {
    // CRC-32 is flipped in both headers, so the headers stay consistent and only the data's
    // checksum differs. A first deflate byte of 0xFF sets the final bit with the reserved block
    // type 11. For stored data the uncompressed size is raised by one in both headers.
    const std::vector<std::pair<const char*, FixtureEntry>> cases = {
        {"CRC-32", With(
                       FixtureEntry("c.txt", "crc", kMethodDeflated),
                       [](LocalHeader& h, std::string&) { h.crc32 ^= 1; },
                       [](CentralHeader& h) { h.crc32 ^= 1; })},
        {"deflate stream",
         With(
             FixtureEntry("d.txt", "deflated data", kMethodDeflated),
             [](LocalHeader&, std::string& data) { data[0] = char(0xFF); }, nullptr)},
        {"stored sizes", With(
                             FixtureEntry("s.txt", "stored"),
                             [](LocalHeader& h, std::string&) { h.uncompressedSize += 1; },
                             [](CentralHeader& h) { h.uncompressedSize += 1; })},
    };
    for (const auto& [what, entry] : cases) {
        SCOPED_TRACE(what);
        RawArchive raw;
        // A sound entry comes first, so the finding must name the damaged second entry and not
        // simply the first one.
        ASSERT_EQ(Read(BuildArchive({FixtureEntry("ok.txt", "fine"), entry}), &raw).issue,
                  ArchiveIssue::None);
        const Failure finding = CheckRawEntryData(raw);
        EXPECT_EQ(finding.issue, ArchiveIssue::DataDamaged);
        EXPECT_EQ(finding.entry, entry.name);
    }
}

TEST_F(RawArchiveTest, ConversionTranslatesStampsBothWaysAndKeepsTheData) {
    // 2021-03-04 05:06:08 UTC and ten and twenty seconds later, counted from 2000.
    const int32_t stamp = int32_t(1614834368 - kUnixTo2000);
    FixtureEntry entry("sub/a.txt", "the same bytes, never recompressed", kMethodDeflated);
    // Three stamps ten seconds apart, so that each of the three ZIP fields can be told apart.
    entry.localExtra = TimestampBlockBytes(stamp, stamp + 10, stamp + 20);
    const std::string package = BuildArchive({entry, FixtureEntry("sub/", "")});
    RawArchive raw;
    ASSERT_EQ(Read(package, &raw).issue, ArchiveIssue::None);

    ArchiveFormat rel{};
    ArchiveFormat zip{};
    ASSERT_TRUE(FormatOfPath("a.REL", &rel));
    ASSERT_TRUE(FormatOfPath("b.Zip", &zip));
    const std::string zipPath = folder_.Path("b.zip");
    ASSERT_EQ(WriteConvertedArchive(raw, rel, zipPath.c_str(), zip).issue, ArchiveIssue::None);

    const std::string zipBytes = test::ReadWholeFile(zipPath);
    EXPECT_EQ(zipBytes.substr(0, 4), std::string("PK\x03\x04", 4));
    EXPECT_EQ(zipBytes.substr(zipBytes.size() - 22, 4), std::string("PK\x05\x06", 4));
    const test::DecodedArchive decoded = test::DecodeArchive(zipBytes);
    ASSERT_EQ(decoded.entries.size(), 2u);
    const test::DecodedEntry& file = decoded.entries[0];
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.central.signature), 4),
              std::string("PK\x01\x02", 4));
    ASSERT_EQ(file.localExtra.size(), kLocalExtraSize);
    ASSERT_EQ(file.centralExtra.size(), kCentralExtraSize);
    // Each stamp sits after a five-byte prefix (two bytes of tag, two of size, one of flags), at
    // offsets 5, 9 and 13, counted in Unix seconds. The central extra holds only the first stamp.
    EXPECT_EQ(StampAt(file.localExtra, 5), uint32_t(1614834368));
    EXPECT_EQ(StampAt(file.localExtra, 9), uint32_t(1614834378));
    EXPECT_EQ(StampAt(file.localExtra, 13), uint32_t(1614834388));
    EXPECT_EQ(StampAt(file.centralExtra, 5), uint32_t(1614834368));
    // The compressed bytes are carried over unchanged. The conversion rewrites headers and extras,
    // never the data.
    EXPECT_EQ(file.data, test::DecodeArchive(package).entries[0].data);

    // And back: the package the conversion started from, byte for byte.
    RawArchive standard;
    // The ZIP is read with its own format's signatures. Converting back must then give the
    // original package's local extra byte for byte.
    ASSERT_EQ(ReadRawArchive(zipPath.c_str(), zip.signatures, &standard).issue, ArchiveIssue::None);
    const std::string relPath = folder_.Path("back.rel");
    ASSERT_EQ(WriteConvertedArchive(standard, zip, relPath.c_str(), rel).issue, ArchiveIssue::None);
    RawArchive back;
    ASSERT_EQ(ReadRawArchive(relPath.c_str(), rel.signatures, &back).issue, ArchiveIssue::None);
    ASSERT_EQ(back.entries.size(), 2u);
    EXPECT_EQ(back.entries[0].localExtra,
              std::vector<uint8_t>(entry.localExtra.begin(), entry.localExtra.end()));
    EXPECT_EQ(CheckRawEntryData(back).issue, ArchiveIssue::None);
}

// A conversion whose output cannot be written fails naming the output file, and the entry
// being written when it did: a write inside an entry's data (larger than the writer's buffer,
// so written straight through), or one of the central directory after every entry.
TEST_F(RawArchiveTest, AConversionThatCannotBeWrittenNamesTheOutput) {
    const std::string data(100000, 'd');
    RawArchive raw;
    ASSERT_EQ(Read(BuildArchive({FixtureEntry("big.bin", data)}), &raw).issue, ArchiveIssue::None);
    ArchiveFormat rel{};
    ArchiveFormat zip{};
    ASSERT_TRUE(FormatOfPath("x.rel", &rel));
    ASSERT_TRUE(FormatOfPath("x.zip", &zip));
    // The size of the one local record the converter writes: header, the 7-byte name "big.bin",
    // the fixed local extra, and 100,000 data bytes.
    const int64_t entryBytes = kLocalHeaderSize + 7 + kLocalExtraSize + int64_t(data.size());
    struct Case {
        const char* what;
        int64_t freeSpace;
        std::string entry;
    };
    // Half of entryBytes runs out inside the data, so the finding names big.bin. Exactly
    // entryBytes lets the entry through and runs out in the central directory, where no entry is
    // named.
    for (const Case& c : {Case{"inside the data", entryBytes / 2, "big.bin"},
                          Case{"the directory", entryBytes, ""}}) {
        SCOPED_TRACE(c.what);
        const std::string zipPath = folder_.Path("out.zip");
        os::SetFreeSpaceLimit(c.freeSpace);
        const Failure finding = WriteConvertedArchive(raw, rel, zipPath.c_str(), zip);
        // The free-space limit is lifted straight away so that it cannot reach later cases or
        // tests.
        os::SetFreeSpaceLimit(-1);
        EXPECT_EQ(finding.issue, ArchiveIssue::SystemFailure);
        EXPECT_EQ(finding.path, zipPath);
        EXPECT_EQ(finding.entry, c.entry);
        EXPECT_NE(finding.systemError, 0u);
    }
}

TEST_F(RawArchiveTest, EntriesOfAStandardZipGetAPackagesAttributesAndDatesItCanHold) {
    // A Unix host's entry: mode 0100755, and a stamp of 1990-06-01 12:00:00 UTC.
    FixtureEntry tool("bin/tool", "#!/bin/sh\n");
    // The Unix mode sits in the upper 16 bits: 0100755 is a regular file with rwxr-xr-x.
    tool.external = 0100755u << 16;
    // Tag 0x5455 is the extended timestamp block. Flag 1 says that only a modification time
    // follows, as Unix seconds.
    tool.localExtra = ExtraBlock(0x5455, std::string(1, '\x01') + Le32(644241600));
    // High byte 3 marks a Unix host, and low byte 0x14 marks version 2.0 of the format.
    tool.patchCentral = [](CentralHeader& h) { h.versionMadeBy = 0x0314; };
    FixtureEntry readOnly("r.txt", "r");
    readOnly.external = kExternalReadOnly;
    const std::string zipPath = folder_.Path("u.zip");
    // The fixture writes one code into every record, so this ZIP is read with Release() below
    // instead of the ZIP format's own signatures.
    test::WriteWholeFile(
        zipPath, BuildArchive({tool, readOnly, FixtureEntry("d/", "")}, test::WithCode("QXRL")));
    ArchiveFormat zip{};
    ArchiveFormat rel{};
    ASSERT_TRUE(FormatOfPath(zipPath.c_str(), &zip));
    ASSERT_TRUE(FormatOfPath("x.rel", &rel));
    RawArchive raw;
    // The fixture's records carry one code: read them as a standard archive's by that code.
    ASSERT_EQ(ReadRawArchive(zipPath.c_str(), Release(), &raw).issue, ArchiveIssue::None);
    const std::string relPath = folder_.Path("u.rel");
    ASSERT_EQ(WriteConvertedArchive(raw, zip, relPath.c_str(), rel).issue, ArchiveIssue::None);
    const test::DecodedArchive decoded = test::DecodeArchive(test::ReadWholeFile(relPath));
    ASSERT_EQ(decoded.entries.size(), 3u);
    // Only the owner's read, write and execute bits survive from 0755, plus the archive flag. The
    // group and other bits are dropped.
    EXPECT_EQ(decoded.entries[0].central.externalAttributes,
              kExternalUnixRegular | kExternalOwnerRead | kExternalOwnerWrite |
                  kExternalOwnerExecute | kExternalArchive);
    // A read-only entry loses owner write and keeps the read-only flag.
    EXPECT_EQ(decoded.entries[1].central.externalAttributes,
              kExternalUnixRegular | kExternalOwnerRead | kExternalArchive | kExternalReadOnly);
    EXPECT_EQ(decoded.entries[2].central.externalAttributes, kExternalFolderEntry);
    // 1990 is before what a package's stamps count: the date is held to 2000-01-01, the time
    // of day stays.
    EXPECT_EQ(StampAt(decoded.entries[0].localExtra, 5), uint32_t(12 * 3600));
    // The host and version byte of the source is replaced by the package's own value.
    EXPECT_EQ(decoded.entries[0].central.versionMadeBy, kVersionMadeBy);
}

// Convert refuses what an unpack would refuse, so that a converted package always unpacks.
TEST(ConvertNamesTest, NamesAnUnpackWouldRefuseAreRefused) {
    struct Case {
        const char* what;
        std::vector<std::string> names;
        ArchiveIssue issue;
        std::string entry;
    };
    // A backslash counts as a separator, so "d\x.txt" duplicates "d/x.txt". A duplicate is
    // reported at its second occurrence. In a file and folder clash, the file's name is reported
    // whichever of the two comes first.
    const std::vector<Case> cases = {
        {"sound names", {"a/", "a/b.txt", "a/c/", "a/c/d.txt", "e.txt"}, ArchiveIssue::None, ""},
        {"a parent step", {"ok.txt", "../x.txt"}, ArchiveIssue::UnsafeName, "../x.txt"},
        {"an absolute name", {"/etc/x"}, ArchiveIssue::UnsafeName, "/etc/x"},
        {"a parent step with a backslash", {"..\\x"}, ArchiveIssue::UnsafeName, "..\\x"},
        {"a file and a folder of one name", {"a/b", "a/b/"}, ArchiveIssue::FileAndFolder, "a/b"},
        {"a file above another entry", {"a/b", "a/b/c.txt"}, ArchiveIssue::FileAndFolder, "a/b"},
        {"a file after the entry below it",
         {"a/b/c.txt", "a/b"},
         ArchiveIssue::FileAndFolder,
         "a/b"},
        {"a duplicate", {"x.txt", "y.txt", "x.txt"}, ArchiveIssue::DuplicateName, "x.txt"},
        {"a duplicate with a backslash",
         {"d/x.txt", "d\\x.txt"},
         ArchiveIssue::DuplicateName,
         "d\\x.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawArchive archive;
        // Only the name and attributes are set. A trailing slash gets the folder attributes and
        // anything else the regular-file ones, as a conversion would see them.
        for (const std::string& name : c.names) {
            RawEntry entry;
            entry.name = name;
            entry.central.externalAttributes =
                name.back() == '/' ? kExternalFolderEntry : kExternalUnixRegular;
            archive.entries.push_back(entry);
        }
        const Failure finding = CheckEntryNames(archive);
        EXPECT_EQ(finding.issue, c.issue);
        EXPECT_EQ(finding.entry, c.entry);
    }
}

TEST(CompressionMethodNameTest, NamesTheKnownMethodsAndNumbersTheOthers) {
    // A method with no known name, such as 77, is given as "method" and its number.
    const std::vector<std::pair<uint16_t, const char*>> cases = {
        {0, "stored"},     {8, "deflate"}, {9, "Deflate64"}, {12, "bzip2"}, {14, "LZMA"},
        {93, "Zstandard"}, {95, "XZ"},     {98, "PPMd"},     {99, "AES"},   {77, "method 77"}};
    for (const auto& [method, name] : cases)
        EXPECT_EQ(CompressionMethodName(method), name);
}

} // namespace
} // namespace parcelkit
