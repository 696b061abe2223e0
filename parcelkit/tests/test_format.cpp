// The signature set, package kinds and extensions, the byte layout of every record, and the
// read window.
#include "format/format.h"
#include "format/read_window.h"
#include "format/records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>
#include <utility>

namespace parcelkit {
namespace {

// Views the set's 16 bytes as text so one comparison checks all four 4-byte slots; the length is
// fixed, so a zero byte in the set would not cut the string short.
std::string Slots(const SignatureSet& set) {
    return std::string(reinterpret_cast<const char*>(set.bytes), 16);
}

// A default-constructed set already carries the release code in every slot, so a set never passed
// to SetSignatures still matches release archives.
TEST(SignatureSet, HoldsTheReleaseCodeUntilAKindIsChosen) {
    EXPECT_EQ(Slots(SignatureSet{}), "QXRLQXRLQXRLQXRL");
}

TEST(SignatureSet, SetSignaturesWritesTheKindCodeIntoAllFourSlots) {
    const struct {
        PackageKind kind;
        const char* slots;
    } cases[] = {
        {PackageKind::Pattern, "QXPTQXPTQXPTQXPT"},
        {PackageKind::Package, "QXBKQXBKQXBKQXBK"},
        {PackageKind::Release, "QXRLQXRLQXRLQXRL"},
    };
    for (const auto& c : cases) {
        SignatureSet set;
        // SetSignatures overwrites whatever the set held; Release comes last to show it gives the
        // same bytes as a default set.
        SetSignatures(set, c.kind);
        EXPECT_EQ(Slots(set), c.slots);
        for (SignatureSlot slot :
             {kSlotLocalHeader, kSlotCentralHeader, kSlotEndRecord, kSlotDataDescriptor}) {
            // Each slot is checked both ways: MatchesSignature compares four given bytes, and
            // Signature hands back the slot's own four bytes. Since every slot holds the same
            // code, the expected string's first four bytes serve for all of them.
            EXPECT_TRUE(MatchesSignature(set, slot, reinterpret_cast<const uint8_t*>(c.slots)));
            EXPECT_EQ(std::memcmp(Signature(set, slot), c.slots, 4), 0);
        }
        // Bytes that differ from the chosen kind code are refused even in the end-record slot.
        EXPECT_FALSE(
            MatchesSignature(set, kSlotEndRecord, reinterpret_cast<const uint8_t*>("PK\5\6")));
    }
}

TEST(PackageKinds, NumbersExtensionsCodesAndBehaviour) {
    const struct {
        int32_t number;
        const char* name;
        const char* extension;
        const char* code;
        bool wrapped;
        int32_t payload;
        bool fallback;
    } cases[] = {{1, "release", ".rel", "QXRL", false, 1, false},
                 {2, "package", ".pkg", "QXBK", true, 1, false},
                 {3, "pattern", ".pat", "QXPT", false, 3, true}};
    // Guards against a kind added to kKinds without a row here, since the loop checks only the
    // listed numbers.
    ASSERT_EQ(std::size(kKinds), std::size(cases));
    for (const auto& c : cases) {
        const KindInfo* info = KindByNumber(c.number);
        ASSERT_NE(info, nullptr) << c.number;
        EXPECT_EQ(int32_t(info->kind), c.number);
        EXPECT_STREQ(info->name, c.name);
        EXPECT_STREQ(info->extension, c.extension);
        EXPECT_EQ(std::string(info->code, 4), c.code);
        EXPECT_EQ(info->wrapped, c.wrapped) << c.name;
        // Only the wrapped kind maps to a different payload: package gives release (1), while
        // release and pattern give themselves.
        EXPECT_EQ(int32_t(PayloadKind(*info).kind), c.payload) << c.name;
        EXPECT_EQ(&FallbackKind() == info, c.fallback) << c.name;
        // KindInNumberOrder takes a 0-based index, so kind number 3 is found at index 2.
        EXPECT_EQ(KindInNumberOrder(size_t(c.number - 1)), info) << c.name;
    }
    // Numbers outside 1..3 give null, and so does an index equal to the kind count.
    EXPECT_EQ(KindByNumber(0), nullptr);
    EXPECT_EQ(KindByNumber(4), nullptr);
    EXPECT_EQ(KindInNumberOrder(std::size(cases)), nullptr);
}

TEST(PathExtension, IsTheLastComponentFromItsLastDot) {
    const struct {
        const char* path;
        const char* extension;
        // Otherwise the PackageKind number that KindOfPath must find.
        int kind; // 0: none
    } cases[] = {
        {"/a/b/archive.rel", ".rel", 1},
        {"/a/b/ARCHIVE.REL", ".REL", 1},
        {"/a/b/x.PkG", ".PkG", 2},
        {"pattern.pat", ".pat", 3},
        {"/a/b/archive.rel.bak", ".bak", 0},
        {"/a/b/archive", "", 0},
        {"/a/dir.rel/archive", "", 0},
        {"/a/b/.rel", ".rel", 1},
        {"/a/b/archive.", ".", 0},
        {"/a/b/x.rels", ".rels", 0},
        {"a\\dir.rel\\archive", "", 0},
        {"a\\dir.pkg\\x.rel", ".rel", 1},
        {"", "", 0},
    };
    for (const auto& c : cases) {
        // The extension keeps its spelling while kind matching ignores case, so ".REL" and ".PkG"
        // find their kinds. Only the last component counts, with both '/' and '\' as separators,
        // so a dot in a folder name yields "". "archive.rel.bak" and "x.rels" give no kind, a bare
        // ".rel" still counts, and a trailing dot yields "." with no kind.
        EXPECT_STREQ(PathExtension(c.path), c.extension) << c.path;
        const KindInfo* info = KindOfPath(c.path);
        EXPECT_EQ(info ? int(info->kind) : 0, c.kind) << c.path;
    }
}

TEST(EqualsIgnoringCase, ComparesAsciiLettersWithoutCase) {
    EXPECT_TRUE(EqualsIgnoringCase(".TgZ", ".tgz"));
    EXPECT_TRUE(EqualsIgnoringCase("", ""));
    // Differing lengths are unequal in both orders, so a prefix never matches.
    EXPECT_FALSE(EqualsIgnoringCase(".gz", ".gzz"));
    EXPECT_FALSE(EqualsIgnoringCase(".gzz", ".gz"));
    // '[' and '{' differ by 0x20 just as upper and lower letters do, so folding by that bit alone
    // would make them equal; only A–Z may fold.
    EXPECT_FALSE(EqualsIgnoringCase("[", "{")); // not letters: no case folding
}

TEST(LittleEndian, PutsAndGetsLowByteFirst) {
    uint8_t bytes[4];
    // Worked: 0x11223344 is stored as 44 33 22 11, so bytes[0] holds the lowest byte and bytes[3]
    // the highest.
    PutU32(bytes, 0x11223344);
    EXPECT_EQ(bytes[0], 0x44);
    EXPECT_EQ(bytes[3], 0x11);
    EXPECT_EQ(GetU32(bytes), 0x11223344u);
    // PutU16 writes two bytes only; bytes[2..3] keep the earlier value's high bytes, which GetU16
    // ignores.
    PutU16(bytes, 0xA1B2);
    EXPECT_EQ(bytes[0], 0xB2);
    EXPECT_EQ(bytes[1], 0xA1);
    EXPECT_EQ(GetU16(bytes), 0xA1B2);
}

// Each record encoded with distinct field values: every field must land at its offset with
// its width, and decoding must give the record back.
struct FieldAt {
    // Offset from the start of the record, including its 4-byte signature.
    size_t offset;
    // 2 or 4 bytes.
    size_t width;
    uint32_t value;
};

// The signature is compared as raw bytes at offset 0, and each field is read little-endian, so a
// field at the wrong offset or width shows up as a mismatch tagged with its offset.
void ExpectFields(const uint8_t* bytes, const char* signature, const FieldAt* fields,
                  size_t count) {
    EXPECT_EQ(std::memcmp(bytes, signature, 4), 0);
    for (size_t i = 0; i < count; ++i) {
        const FieldAt& f = fields[i];
        // Any width other than 2 is read as 4 bytes, so the tables use only 2 and 4.
        const uint32_t actual = f.width == 2 ? GetU16(bytes + f.offset) : GetU32(bytes + f.offset);
        EXPECT_EQ(actual, f.value) << "offset " << f.offset;
    }
}

TEST(LocalHeader, EncodesEveryFieldAtItsOffset) {
    // Fields are given in struct order. The table below shows where each lands: version needed at
    // 4, flags 6, method 8, time 10, date 12, crc 14, sizes 18 and 22, name length 26 and extra
    // length 28, ending at byte 30.
    const LocalHeader h{{'Q', 'X', 'P', 'T'}, 30,         0x0002,     8,      0x32D1, 0x4E82,
                        0xCAFEBABE,           0x01020304, 0x05060708, 0x0123, 17};
    uint8_t bytes[kLocalHeaderSize + 1];
    // A sentinel byte past the record shows that encoding writes no more than kLocalHeaderSize
    // bytes.
    bytes[kLocalHeaderSize] = 0xEE;
    ASSERT_TRUE(EncodeLocalHeader(h, bytes));
    const FieldAt fields[] = {{4, 2, 30},          {6, 2, 0x0002},      {8, 2, 8},
                              {10, 2, 0x32D1},     {12, 2, 0x4E82},     {14, 4, 0xCAFEBABE},
                              {18, 4, 0x01020304}, {22, 4, 0x05060708}, {26, 2, 0x0123},
                              {28, 2, 17}};
    ExpectFields(bytes, "QXPT", fields, std::size(fields));
    EXPECT_EQ(bytes[kLocalHeaderSize], 0xEE);
    LocalHeader d{};
    // Decoding must give back every field that was encoded.
    DecodeLocalHeader(bytes, &d);
    EXPECT_EQ(std::memcmp(&d.signature, h.signature, 4), 0);
    EXPECT_EQ(d.flags, h.flags);
    EXPECT_EQ(d.method, h.method);
    EXPECT_EQ(d.dosTime, h.dosTime);
    EXPECT_EQ(d.dosDate, h.dosDate);
    EXPECT_EQ(d.crc32, h.crc32);
    EXPECT_EQ(d.compressedSize, h.compressedSize);
    EXPECT_EQ(d.uncompressedSize, h.uncompressedSize);
    EXPECT_EQ(d.nameLength, h.nameLength);
    EXPECT_EQ(d.extraLength, h.extraLength);
    EXPECT_EQ(d.versionNeeded, h.versionNeeded);
}

TEST(CentralHeader, EncodesEveryFieldAtItsOffset) {
    const CentralHeader h{{'Q', 'X', 'B', 'K'},
                          0x0A10,
                          30,
                          0x0002,
                          8,
                          0x32D1,
                          0x4E82,
                          0xCAFEBABE,
                          0x01020304,
                          0x05060708,
                          0x0123,
                          9,
                          0x0456,
                          0x0789,
                          0x0ABC,
                          0x81800020,
                          0x0DEF1234};
    uint8_t bytes[kCentralHeaderSize + 1];
    bytes[kCentralHeaderSize] = 0xEE;
    ASSERT_TRUE(EncodeCentralHeader(h, bytes));
    const FieldAt fields[] = {
        {4, 2, 0x0A10},      {6, 2, 30},      {8, 2, 0x0002},      {10, 2, 8},
        {12, 2, 0x32D1},     {14, 2, 0x4E82}, {16, 4, 0xCAFEBABE}, {20, 4, 0x01020304},
        {24, 4, 0x05060708}, {28, 2, 0x0123}, {30, 2, 9},          {32, 2, 0x0456},
        {34, 2, 0x0789},     {36, 2, 0x0ABC}, {38, 4, 0x81800020}, {42, 4, 0x0DEF1234}};
    ExpectFields(bytes, "QXBK", fields, std::size(fields));
    EXPECT_EQ(bytes[4], 0x10); // made by: version 16 in the low byte, host 10 in the high one
    EXPECT_EQ(bytes[5], 0x0A);
    EXPECT_EQ(bytes[kCentralHeaderSize], 0xEE);
    CentralHeader d{};
    DecodeCentralHeader(bytes, &d);
    uint8_t again[kCentralHeaderSize];
    ASSERT_TRUE(EncodeCentralHeader(d, again));
    // Instead of comparing field by field, the decoded header is encoded again and must reproduce
    // all kCentralHeaderSize bytes; the last field ends at 42 + 4 = 46.
    EXPECT_EQ(std::memcmp(again, bytes, kCentralHeaderSize), 0);
}

TEST(EndRecord, EncodesEveryFieldAtItsOffset) {
    const EndRecord r{{'Q', 'X', 'R', 'L'}, 0x0102,     0x0304, 0x0506, 0x0708,
                      0x090A0B0C,           0x0D0E0F10, 0x1112};
    uint8_t bytes[kEndRecordSize + 1];
    bytes[kEndRecordSize] = 0xEE;
    ASSERT_TRUE(EncodeEndRecord(r, bytes));
    const FieldAt fields[] = {{4, 2, 0x0102},  {6, 2, 0x0304},      {8, 2, 0x0506},
                              {10, 2, 0x0708}, {12, 4, 0x090A0B0C}, {16, 4, 0x0D0E0F10},
                              {20, 2, 0x1112}};
    ExpectFields(bytes, "QXRL", fields, std::size(fields));
    EXPECT_EQ(bytes[kEndRecordSize], 0xEE);
    EndRecord d{};
    DecodeEndRecord(bytes, &d);
    uint8_t again[kEndRecordSize];
    ASSERT_TRUE(EncodeEndRecord(d, again));
    // The same round trip as for the central header: decode then encode must give back the
    // original bytes.
    EXPECT_EQ(std::memcmp(again, bytes, kEndRecordSize), 0);
}

// Sizes and offsets are 64-bit in the records: a value past 32 bits is refused where it would
// be encoded, with nothing written, and the largest 32-bit value is encoded.
template <typename Record>
void ExpectRefusedPastThirtyTwoBits(bool (*encode)(const Record&, uint8_t*),
                                    std::initializer_list<uint64_t Record::*> fields) {
    // Only labels the failing field in the trace.
    int index = 0;
    for (uint64_t Record::*field : fields) {
        SCOPED_TRACE(testing::Message() << "field " << index++);
        Record record{};
        // Sized for the central header, the largest of the three records here, so one buffer
        // serves every encoder.
        uint8_t bytes[kCentralHeaderSize];
        std::memset(bytes, 0xEE, sizeof bytes);
        // 2^32 is the smallest value that needs 33 bits. The encoder must return false and leave
        // byte 0 at its 0xEE fill.
        record.*field = uint64_t(1) << 32;
        EXPECT_FALSE(encode(record, bytes));
        EXPECT_EQ(bytes[0], 0xEE);
        // 0xFFFFFFFF must still be accepted, which puts the limit at exactly 32 bits.
        record.*field = 0xFFFFFFFF;
        EXPECT_TRUE(encode(record, bytes));
    }
}

TEST(RecordEncoding, SizesAndOffsetsPastThirtyTwoBitsAreRefused) {
    ExpectRefusedPastThirtyTwoBits<LocalHeader>(
        EncodeLocalHeader, {&LocalHeader::compressedSize, &LocalHeader::uncompressedSize});
    ExpectRefusedPastThirtyTwoBits<CentralHeader>(
        EncodeCentralHeader, {&CentralHeader::compressedSize, &CentralHeader::uncompressedSize,
                              &CentralHeader::localHeaderOffset});
    ExpectRefusedPastThirtyTwoBits<EndRecord>(
        EncodeEndRecord, {&EndRecord::centralDirectorySize, &EndRecord::centralDirectoryOffset});
}

TEST(TimestampBlocks, LocalHoldsThreeStampsCentralOnlyTheFirst) {
    uint8_t local[kLocalExtraSize + 1];
    uint8_t central[kCentralExtraSize + 1];
    local[kLocalExtraSize] = central[kCentralExtraSize] = 0xEE;
    // The access stamp is signed: -2 is stored as FE FF FF FF, and 0x7FFFFFFF as FF FF FF 7F.
    EncodeLocalTimestamps(0x11223344, -2, 0x7FFFFFFF, local);
    EncodeCentralTimestamps(0x11223344, central);

    // Read from the bytes: a two-byte tag, a 16-bit length of 13 (one flag byte plus three 4-byte
    // stamps), flag byte 7 for all three, then the stamps low byte first, 17 bytes in all.
    const uint8_t expectedLocal[kLocalExtraSize] = {
        'U', 'T', 13, 0, 7, 0x44, 0x33, 0x22, 0x11, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
    // A length of 5 covers the flag byte and one stamp, yet the flag byte still announces all
    // three.
    const uint8_t expectedCentral[kCentralExtraSize] = {'U', 'T', 5, 0, 7, 0x44, 0x33, 0x22, 0x11};
    EXPECT_EQ(std::memcmp(local, expectedLocal, kLocalExtraSize), 0);
    EXPECT_EQ(std::memcmp(central, expectedCentral, kCentralExtraSize), 0);
    EXPECT_EQ(local[kLocalExtraSize], 0xEE);
    EXPECT_EQ(central[kCentralExtraSize], 0xEE);

    // Decoded again: the local form gives all three stamps, the central form announces three
    // but holds only the first.
    TimestampBlock block{};
    ASSERT_TRUE(DecodeTimestampBlock(local, kLocalExtraSize, &block));
    // flags echoes what the block announces, while present records which stamps were actually
    // read.
    EXPECT_EQ(block.flags, kTimestampAll);
    EXPECT_EQ(block.present, kTimestampAll);
    EXPECT_EQ(block.modification, 0x11223344);
    EXPECT_EQ(block.access, -2);
    EXPECT_EQ(block.creation, 0x7FFFFFFF);
    ASSERT_TRUE(DecodeTimestampBlock(central, kCentralExtraSize, &block));
    EXPECT_EQ(block.flags, kTimestampAll);
    EXPECT_EQ(block.present, kTimestampModification);
    EXPECT_EQ(block.modification, 0x11223344);
    // block still held -2 from the local decode, so a 0 here shows that decoding clears stamps
    // absent from the block rather than leaving earlier values.
    EXPECT_EQ(block.access, 0);
    EXPECT_EQ(block.creation, 0);
}

TEST(EntryChecks, NameWhatEveryReaderRefusesInACentralHeader) {
    // Builds a central header with only the checked fields set and every other field zero.
    const auto header = [](uint16_t method, uint32_t packed, uint32_t size, uint32_t offset) {
        CentralHeader h{};
        h.method = method;
        h.compressedSize = packed;
        h.uncompressedSize = size;
        h.localHeaderOffset = offset;
        return h;
    };
    const struct {
        const char* what;
        CentralHeader header;
        bool zip64, readable, storedSizesDiffer;
    } cases[] = {
        {"a stored entry", header(kMethodStored, 5, 5, 0), false, true, false},
        {"a deflated entry", header(kMethodDeflated, 3, 9, 40), false, true, false},
        {"stored sizes that differ", header(kMethodStored, 3, 9, 0), false, true, true},
        {"bzip2", header(12, 3, 9, 0), false, false, false},
        {"a packed size in ZIP64", header(kMethodDeflated, kZip64Marker, 9, 0), true, true, false},
        {"a size in ZIP64", header(kMethodDeflated, 3, kZip64Marker, 0), true, true, false},
        {"an offset in ZIP64", header(kMethodStored, 1, 1, kZip64Marker), true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Any of the three 32-bit fields equal to kZip64Marker makes the entry defer to ZIP64.
        // Method 12 is unreadable, while stored and deflated are readable. Differing sizes count
        // only for a stored entry, as the deflated 3-versus-9 row shows.
        EXPECT_EQ(DefersToZip64(c.header), c.zip64);
        EXPECT_EQ(IsReadableMethod(c.header.method), c.readable);
        EXPECT_EQ(StoredSizesDiffer(c.header), c.storedSizesDiffer);
    }
}

TEST(EntryChecks, DataMayEndRightWhereTheDirectoryBegins) {
    CentralHeader h{};
    h.compressedSize = 10;
    // Worked: data starting at 90 with 10 compressed bytes ends at 100, exactly where the
    // directory begins, which is allowed. Starting at 91, it would end at 101.
    EXPECT_TRUE(DataEndsBefore(90, h, 100));
    EXPECT_FALSE(DataEndsBefore(91, h, 100));
    // Positions near the 4 GiB line do not wrap.
    h.compressedSize = 0xFFFFFFF0;
    // In 32 bits, 0x20 + 0xFFFFFFF0 would wrap to 0x10, which is below 0x100; the check must use
    // the true sum 0x100000010.
    EXPECT_FALSE(DataEndsBefore(0x20, h, 0x100));
}

// Bytes in memory that count the reads asked of them.
class CountedBytes final : public ByteSource {
  public:
    explicit CountedBytes(std::string bytes) : bytes_(std::move(bytes)) {}
    // Always succeeds. A position past the end is clamped to the size, so done becomes 0 rather
    // than the subtraction underflowing, and a short count marks the end.
    bool ReadAt(uint64_t position, uint8_t* out, uint32_t count, uint32_t* done) override {
        // Lets the test prove that later fetches were served from the window without reading.
        ++reads;
        const size_t from = std::min<size_t>(position, bytes_.size());
        *done = uint32_t(std::min<size_t>(count, bytes_.size() - from));
        std::memcpy(out, bytes_.data() + from, *done);
        return true;
    }
    int reads = 0;

  private:
    std::string bytes_;
};

TEST(ReadWindow, BytesBeyondTheEndAreRefusedWithoutReadingAgain) {
    CountedBytes bytes("0123456789");
    ArchiveFile file(bytes);
    ReadWindow window;
    // The window holds up to 64 bytes, so the first fetch's single read takes in all 10 source
    // bytes.
    ASSERT_TRUE(window.Allocate(64));
    const uint8_t* held = window.Fetch(file, 2, 4);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(held), 4), "2345");
    EXPECT_EQ(bytes.reads, 1);
    // Past the end, near and far: damage, not a failed read, and no read at all.
    for (const uint64_t position : {8u, 10u, 5000u}) {
        SCOPED_TRACE(position);
        // Position 8 with 4 bytes would need bytes 8..11, but only 10 exist. The fetch gives null
        // as damage, with ReadFailed staying false and no new read.
        EXPECT_EQ(window.Fetch(file, position, 4), nullptr);
        EXPECT_FALSE(window.ReadFailed());
    }
    uint32_t available = 0;
    // A partial fetch wholly past the end gives null as well, and the read count stays at 1.
    EXPECT_EQ(window.FetchSome(file, 12, 4, &available), nullptr);
    EXPECT_EQ(bytes.reads, 1);
    // What lies before the end is still there.
    held = window.FetchSome(file, 8, 4, &available);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(held), available), "89");
    // Bytes before the end are still served from the window after the refusals.
    held = window.Fetch(file, 0, 2);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(held), 2), "01");
}

} // namespace
} // namespace parcelkit
