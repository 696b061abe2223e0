// The package archive layout: the signature set, the package kinds, the record
// layouts and their byte-by-byte little-endian encoding.
//
// An archive is a single-disk ZIP-style archive whose four record signatures carry the
// code of its kind: for each entry a local header, its name, a 17-byte timestamp block and
// the data; then one central header with name and 9-byte timestamp block per entry; then
// the 22-byte end record. Nothing precedes the first local header or follows the end record.
#pragma once

#include "core/signatures.h"

#include <cstddef>
#include <cstdint>

namespace parcelkit {

// ---- Limits and constant field values ----------------------------------------------------

// Stored-name buffers hold this many bytes, terminator included (host paths: os::kMaxHostPath).
constexpr size_t kMaxPath = 260;
// The longest stored name.
constexpr size_t kMaxNameLength = kMaxPath - 1;
// The counts of the end record are 16-bit.
constexpr uint32_t kMaxEntries = 0xFFFF;
// Sizes and offsets are 32-bit: no byte of an archive lies at or beyond this offset.
constexpr uint64_t kMaxArchiveSize = 0xFFFFFFFF;
// The largest file an entry holds: 0xFFFFFFFF in a size field marks 64-bit sizes.
constexpr uint64_t kMaxEntrySize = 0xFFFFFFFE;

constexpr uint32_t kLocalHeaderSize = 30;
constexpr uint32_t kCentralHeaderSize = 46;
constexpr uint32_t kEndRecordSize = 22;
constexpr uint32_t kLocalExtraSize = 17;
constexpr uint32_t kCentralExtraSize = 9;

constexpr uint16_t kVersionNeeded = 30;
constexpr uint16_t kVersionMadeBy = 0x0A10; // 16, host Windows NTFS

constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagMaximumCompression = 0x0002;
constexpr uint16_t kFlagDataDescriptor = 0x0008;
constexpr uint16_t kFlagUtf8Name = 0x0800; // the name is UTF-8 (standard ZIP archives)

constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflated = 8;

// External attributes: DOS attribute bits in the low half, a Unix mode in the high half.
constexpr uint32_t kExternalReadOnly = 0x00000001;
constexpr uint32_t kExternalHidden = 0x00000002;
constexpr uint32_t kExternalSystem = 0x00000004;
constexpr uint32_t kExternalDosDirectory = 0x00000010;
constexpr uint32_t kExternalArchive = 0x00000020;
constexpr uint32_t kExternalOwnerExecute = 0x00400000;
constexpr uint32_t kExternalOwnerWrite = 0x00800000;
constexpr uint32_t kExternalOwnerRead = 0x01000000;
constexpr uint32_t kExternalUnixDirectory = 0x40000000;
constexpr uint32_t kExternalUnixRegular = 0x80000000;
// Every folder entry: directory in both halves, owner may read, write and execute.
constexpr uint32_t kExternalFolderEntry = 0x41C00010;

// The extended timestamp block: ID "UT", flags for modification, access and creation.
constexpr uint16_t kTimestampBlockId = 0x5455;
constexpr uint8_t kTimestampModification = 0x01;
constexpr uint8_t kTimestampAccess = 0x02;
constexpr uint8_t kTimestampCreation = 0x04;
constexpr uint8_t kTimestampAll = 0x07;

// The flag bits of a deflated entry that announce the level it was compressed at: maximum
// compression from level 8 up, none below.
uint16_t DeflateLevelFlags(int level);

// ---- Names ---------------------------------------------------------------------------------

// The length of the UTF-8 sequence that starts at text[at] (1 for an ASCII byte), or 0 when
// no valid one does: overlong forms, surrogates and code points past U+10FFFF are invalid.
size_t Utf8SequenceLength(const char* text, size_t size, size_t at);

// True when the name is valid UTF-8 and not plain ASCII: the names that a standard ZIP
// archive marks with flag bit 11.
bool IsUtf8BeyondAscii(const char* name, size_t size);

// ---- Package kinds and the signature set -------------------------------------------------

enum class PackageKind : int32_t { Release = 1, Package = 2, Pattern = 3 };

struct KindInfo {
    PackageKind kind;
    const char* name;      // the kind's name in texts and options, lower case
    const char* extension; // with its dot, lower case
    char code[4];          // the signature code, in file order
    bool wrapped;          // a file of this kind may carry a wrapper header before its archive
    PackageKind payload;   // the kind of the archive behind a wrapper header
    bool fallback;         // every archive not of its own kind is tried as this kind next
};

// Every kind, in the order in which archive extensions are tested. A new kind is one more row.
inline constexpr KindInfo kKinds[] = {
    {PackageKind::Pattern,
     "pattern",
     ".pat",
     {'Q', 'X', 'P', 'T'},
     false,
     PackageKind::Pattern,
     true},
    {PackageKind::Release,
     "release",
     ".rel",
     {'Q', 'X', 'R', 'L'},
     false,
     PackageKind::Release,
     false},
    {PackageKind::Package,
     "package",
     ".pkg",
     {'Q', 'X', 'B', 'K'},
     true,
     PackageKind::Release,
     false},
};

// True when exactly one kind is the fallback kind and every payload kind is in the table.
constexpr bool KindTableIsSound() {
    size_t fallbacks = 0;
    for (const KindInfo& info : kKinds) {
        fallbacks += info.fallback ? 1 : 0;
        bool payloadFound = false;
        for (const KindInfo& other : kKinds)
            payloadFound = payloadFound || other.kind == info.payload;
        if (!payloadFound)
            return false;
    }
    return fallbacks == 1;
}
static_assert(KindTableIsSound(), "one fallback kind, and payload kinds from the table");

// The kind with the given number, or null.
const KindInfo* KindByNumber(int32_t number);

// The kinds by rising number: the kind at `index` (from 0), or null past the last one.
const KindInfo* KindInNumberOrder(size_t index);

// The kind an archive is tried as when it is not of the kind that its name gives.
const KindInfo& FallbackKind();

// The kind of the archive behind the wrapper header of a wrapped file of `kind`.
const KindInfo& PayloadKind(const KindInfo& kind);

// True when the two strings are equal, ignoring ASCII case.
bool EqualsIgnoringCase(const char* a, const char* b);

// The extension of a path: its last component from the last "." on, dot included; an empty
// string when that component has no dot. Components are separated by "/" and "\", as on
// Windows; on POSIX a "\" inside a name changes no extension of a kind or of ".zip".
const char* PathExtension(const char* path);

// The kind whose extension equals the path's extension, ignoring case, or null.
const KindInfo* KindOfPath(const char* path);

enum SignatureSlot : uint32_t {
    kSlotLocalHeader = 0,
    kSlotCentralHeader = 1,
    kSlotEndRecord = 2,
    kSlotDataDescriptor = 3,
};

// Writes the kind's code into all four slots.
void SetSignatures(SignatureSet& set, PackageKind kind);
// The four bytes of a slot.
const uint8_t* Signature(const SignatureSet& set, SignatureSlot slot);
// True when the four bytes equal the slot's.
bool MatchesSignature(const SignatureSet& set, SignatureSlot slot, const uint8_t* bytes);

// ---- Little-endian fields ----------------------------------------------------------------

inline void PutU16(uint8_t* out, uint16_t value) {
    out[0] = uint8_t(value);
    out[1] = uint8_t(value >> 8);
}
inline void PutU32(uint8_t* out, uint32_t value) {
    out[0] = uint8_t(value);
    out[1] = uint8_t(value >> 8);
    out[2] = uint8_t(value >> 16);
    out[3] = uint8_t(value >> 24);
}
inline uint16_t GetU16(const uint8_t* in) {
    return uint16_t(in[0] | (in[1] << 8));
}
inline uint32_t GetU32(const uint8_t* in) {
    return uint32_t(in[0]) | (uint32_t(in[1]) << 8) | (uint32_t(in[2]) << 16) |
           (uint32_t(in[3]) << 24);
}

// ---- Records -----------------------------------------------------------------------------
//
// Each record holds its signature bytes: Encode writes them as they are, Decode reports the
// bytes found (compare them with MatchesSignature). Encode fills exactly the record's fixed
// size; Decode reads exactly that many bytes. Sizes and offsets are 64-bit in the records and
// 32-bit in the archive: Encode answers false, writing nothing, for a value past 32 bits.

struct LocalHeader {
    uint8_t signature[4];
    uint16_t versionNeeded;
    uint16_t flags;
    uint16_t method;
    uint16_t dosTime;
    uint16_t dosDate;
    uint32_t crc32;
    uint64_t compressedSize;   // 32 bits in the archive
    uint64_t uncompressedSize; // 32 bits in the archive
    uint16_t nameLength;
    uint16_t extraLength;
};

struct CentralHeader {
    uint8_t signature[4];
    uint16_t versionMadeBy;
    uint16_t versionNeeded;
    uint16_t flags;
    uint16_t method;
    uint16_t dosTime;
    uint16_t dosDate;
    uint32_t crc32;
    uint64_t compressedSize;   // 32 bits in the archive
    uint64_t uncompressedSize; // 32 bits in the archive
    uint16_t nameLength;
    uint16_t extraLength;
    uint16_t commentLength;
    uint16_t diskNumberStart;
    uint16_t internalAttributes;
    uint32_t externalAttributes;
    uint64_t localHeaderOffset; // 32 bits in the archive
};

struct EndRecord {
    uint8_t signature[4];
    uint16_t diskNumber;
    uint16_t centralDirectoryDisk;
    uint16_t entriesOnDisk;
    uint16_t entriesTotal;
    uint64_t centralDirectorySize;   // 32 bits in the archive
    uint64_t centralDirectoryOffset; // 32 bits in the archive
    uint16_t commentLength;
};

// The stamps of an extended timestamp block, as DecodeTimestampBlock finds them. The local
// form (17 bytes) holds the three stamps; the central form (9 bytes) only the modification
// stamp, while its flags still announce all three. Stamps are EpochSeconds written as 32-bit
// two's complement.
struct TimestampBlock {
    uint8_t flags;        // the kTimestamp* flags the block announces
    uint8_t present;      // those of them whose stamps the block holds
    int32_t modification; // each stamp 0 when not present
    int32_t access;
    int32_t creation;
};

// The local header that goes with a central header: its fields and the local signature,
// followed by a local extra field of one timestamp block.
LocalHeader LocalHeaderOf(const SignatureSet& signatures, const CentralHeader& central);
[[nodiscard]] bool EncodeLocalHeader(const LocalHeader& header, uint8_t out[kLocalHeaderSize]);
void DecodeLocalHeader(const uint8_t in[kLocalHeaderSize], LocalHeader* header);
[[nodiscard]] bool EncodeCentralHeader(const CentralHeader& header,
                                       uint8_t out[kCentralHeaderSize]);
void DecodeCentralHeader(const uint8_t in[kCentralHeaderSize], CentralHeader* header);
[[nodiscard]] bool EncodeEndRecord(const EndRecord& record, uint8_t out[kEndRecordSize]);
void DecodeEndRecord(const uint8_t in[kEndRecordSize], EndRecord* record);

// The two timestamp blocks of an entry, with ID "UT", flags 7 and their data sizes 13 and 5.
void EncodeLocalTimestamps(int32_t modification, int32_t access, int32_t creation,
                           uint8_t out[kLocalExtraSize]);
void EncodeCentralTimestamps(int32_t modification, uint8_t out[kCentralExtraSize]);

} // namespace parcelkit
