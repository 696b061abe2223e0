/*
 * Implements the package format's helpers: UTF-8 checks of names, lookups in the kKinds table by
 * number, by rising number, by fallback flag and by path extension, the four-slot signature set,
 * and the little-endian encoding and decoding of the local header, central header, end record and
 * timestamp blocks. The Encode functions refuse sizes and offsets past 32 bits before writing any
 * byte. The Decode functions check nothing and leave signature comparison to MatchesSignature.
 * LocalHeaderOf builds the local header from a central one, so both headers carry the same fields.
 */
#include "format/format.h"

#include <cstring>

namespace parcelkit {

uint16_t DeflateLevelFlags(int level) {
    // Level 8 or 9 sets the maximum-compression flag; level 6 gives 0.
    return level >= 8 ? kFlagMaximumCompression : 0;
}

size_t Utf8SequenceLength(const char* text, size_t size, size_t at) {
    // Positions at or past `size` read as 0, which is never a continuation byte, so a sequence cut
    // off by the end of the text fails the check below instead of reading out of bounds.
    const auto byte = [&](size_t i) { return uint8_t(i < size ? text[i] : 0); };
    const uint8_t lead = byte(at);
    if (lead < 0x80)
        return 1;
    size_t length;
    uint32_t min;
    // 0xC0 and 0xC1 are left out because they could only start overlong two-byte forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        min = 0x10000;
    } else {
        // A continuation byte (0x80 to 0xBF) in lead position, or a lead of 0xC0, 0xC1 or 0xF5 to
        // 0xFF.
        return 0;
    }
    // 0x7F >> length keeps the lead's payload bits: mask 0x1F for two bytes, 0x0F for three, 0x07
    // for four.
    uint32_t code = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        // Example E2 82 AC: the lead gives 0x2, then (0x2 << 6) | 0x02 = 0x82, then (0x82 << 6) |
        // 0x2C = 0x20AC, which is at least 0x800, so the length is 3.
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    // The minimum rejects overlong forms. For example, E0 80 80 decodes to 0, which is below
    // 0x800.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

bool IsUtf8BeyondAscii(const char* name, size_t size) {
    bool beyondAscii = false;
    for (size_t i = 0; i < size;) {
        const size_t length = Utf8SequenceLength(name, size, i);
        // One invalid sequence anywhere makes the whole name false, even after multibyte
        // sequences. An empty name is also false.
        if (length == 0)
            return false;
        beyondAscii = beyondAscii || length > 1;
        i += length;
    }
    return beyondAscii;
}

const KindInfo* KindByNumber(int32_t number) {
    for (const KindInfo& info : kKinds)
        if (int32_t(info.kind) == number)
            return &info;
    return nullptr;
}

// Ranks each kind by counting the kinds with smaller numbers, so numbers must be distinct. With
// Pattern 3, Release 1 and Package 2, index 0 gives Release, 1 gives Package, 2 gives Pattern and
// 3 gives null.
const KindInfo* KindInNumberOrder(size_t index) {
    for (const KindInfo& info : kKinds) {
        size_t lower = 0;
        for (const KindInfo& other : kKinds)
            lower += other.kind < info.kind ? 1 : 0;
        if (lower == index)
            return &info;
    }
    return nullptr;
}

const KindInfo& FallbackKind() {
    // The walk has no end check. It relies on the header's static_assert that exactly one row is
    // the fallback; with this table it stops at the first row, Pattern.
    const KindInfo* found = kKinds;
    while (!found->fallback)
        ++found;
    return *found;
}

const KindInfo& PayloadKind(const KindInfo& kind) {
    // Dereferenced without a null check because KindTableIsSound requires every payload kind to be
    // in the table. For Package this gives Release.
    return *KindByNumber(int32_t(kind.payload));
}

bool EqualsIgnoringCase(const char* a, const char* b) {
    // Only ASCII letters fold; bytes above 0x7F compare unchanged.
    auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; };
    for (; *a && *b; ++a, ++b)
        if (lower(*a) != lower(*b))
            return false;
    // Both strings must end together, so ".pk" does not equal ".pkg".
    return *a == *b;
}

const char* PathExtension(const char* path) {
    const char* component = path;
    // Finds the start of the last component, so a dot in a folder name, as in "a.b/c", is not
    // taken as the extension.
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\')
            component = p + 1;
    const char* dot = std::strrchr(component, '.');
    // For "dir/x.PKG" this returns ".PKG". Without a dot it points at the component's terminator.
    return dot ? dot : component + std::strlen(component);
}

const KindInfo* KindOfPath(const char* path) {
    const char* extension = PathExtension(path);
    // Kinds are tested in table order and the first match wins. ".PKG" matches Package through
    // case folding.
    for (const KindInfo& info : kKinds)
        if (EqualsIgnoringCase(extension, info.extension))
            return &info;
    return nullptr;
}

void SetSignatures(SignatureSet& set, PackageKind kind) {
    const KindInfo* info = KindByNumber(int32_t(kind));
    // An unknown kind number leaves the set as it was.
    if (!info)
        return;
    // Every slot gets the same four code bytes, so all record signatures of an archive carry its
    // kind's code.
    for (int slot = 0; slot < 4; ++slot)
        std::memcpy(set.bytes + 4 * slot, info->code, 4);
}

const uint8_t* Signature(const SignatureSet& set, SignatureSlot slot) {
    // Slot n occupies bytes 4n to 4n+3; the data-descriptor slot 3 starts at byte 12.
    return set.bytes + 4 * slot;
}

bool MatchesSignature(const SignatureSet& set, SignatureSlot slot, const uint8_t* bytes) {
    return std::memcmp(Signature(set, slot), bytes, 4) == 0;
}

namespace {

// True when a size or offset fits the 32-bit field that holds it in the archive.
bool Fits32(uint64_t value) {
    return value <= 0xFFFFFFFF;
}

} // namespace

LocalHeader LocalHeaderOf(const SignatureSet& signatures, const CentralHeader& c) {
    LocalHeader local{};
    std::memcpy(local.signature, Signature(signatures, kSlotLocalHeader), 4);
    local.versionNeeded = c.versionNeeded;
    local.flags = c.flags;
    local.method = c.method;
    local.dosTime = c.dosTime;
    local.dosDate = c.dosDate;
    local.crc32 = c.crc32;
    local.compressedSize = c.compressedSize;
    local.uncompressedSize = c.uncompressedSize;
    local.nameLength = c.nameLength;
    // Always the 17-byte local timestamp block, not the central extraLength, because the central
    // block is the 9-byte form.
    local.extraLength = kLocalExtraSize;
    return local;
}

bool EncodeLocalHeader(const LocalHeader& h, uint8_t out[kLocalHeaderSize]) {
    // Checked before any byte is written, so a refusal leaves `out` untouched.
    if (!Fits32(h.compressedSize) || !Fits32(h.uncompressedSize))
        return false;
    std::memcpy(out, h.signature, 4);
    PutU16(out + 4, h.versionNeeded);
    PutU16(out + 6, h.flags);
    PutU16(out + 8, h.method);
    PutU16(out + 10, h.dosTime);
    PutU16(out + 12, h.dosDate);
    PutU32(out + 14, h.crc32);
    PutU32(out + 18, uint32_t(h.compressedSize));
    PutU32(out + 22, uint32_t(h.uncompressedSize));
    PutU16(out + 26, h.nameLength);
    PutU16(out + 28, h.extraLength);
    return true;
}

void DecodeLocalHeader(const uint8_t in[kLocalHeaderSize], LocalHeader* h) {
    std::memcpy(h->signature, in, 4);
    h->versionNeeded = GetU16(in + 4);
    h->flags = GetU16(in + 6);
    h->method = GetU16(in + 8);
    h->dosTime = GetU16(in + 10);
    h->dosDate = GetU16(in + 12);
    h->crc32 = GetU32(in + 14);
    // Widened from 32 bits, so a decoded header always passes the Fits32 checks of encoding.
    h->compressedSize = GetU32(in + 18);
    h->uncompressedSize = GetU32(in + 22);
    h->nameLength = GetU16(in + 26);
    h->extraLength = GetU16(in + 28);
}

bool EncodeCentralHeader(const CentralHeader& h, uint8_t out[kCentralHeaderSize]) {
    // The central header also stores the local header's offset in 32 bits.
    if (!Fits32(h.compressedSize) || !Fits32(h.uncompressedSize) || !Fits32(h.localHeaderOffset))
        return false;
    std::memcpy(out, h.signature, 4);
    PutU16(out + 4, h.versionMadeBy);
    PutU16(out + 6, h.versionNeeded);
    PutU16(out + 8, h.flags);
    PutU16(out + 10, h.method);
    PutU16(out + 12, h.dosTime);
    PutU16(out + 14, h.dosDate);
    PutU32(out + 16, h.crc32);
    PutU32(out + 20, uint32_t(h.compressedSize));
    PutU32(out + 24, uint32_t(h.uncompressedSize));
    PutU16(out + 28, h.nameLength);
    PutU16(out + 30, h.extraLength);
    PutU16(out + 32, h.commentLength);
    PutU16(out + 34, h.diskNumberStart);
    PutU16(out + 36, h.internalAttributes);
    PutU32(out + 38, h.externalAttributes);
    // This last field ends at byte 46, the fixed header size.
    PutU32(out + 42, uint32_t(h.localHeaderOffset));
    return true;
}

void DecodeCentralHeader(const uint8_t in[kCentralHeaderSize], CentralHeader* h) {
    std::memcpy(h->signature, in, 4);
    h->versionMadeBy = GetU16(in + 4);
    h->versionNeeded = GetU16(in + 6);
    h->flags = GetU16(in + 8);
    h->method = GetU16(in + 10);
    h->dosTime = GetU16(in + 12);
    h->dosDate = GetU16(in + 14);
    h->crc32 = GetU32(in + 16);
    h->compressedSize = GetU32(in + 20);
    h->uncompressedSize = GetU32(in + 24);
    h->nameLength = GetU16(in + 28);
    h->extraLength = GetU16(in + 30);
    h->commentLength = GetU16(in + 32);
    h->diskNumberStart = GetU16(in + 34);
    h->internalAttributes = GetU16(in + 36);
    h->externalAttributes = GetU32(in + 38);
    h->localHeaderOffset = GetU32(in + 42);
}

bool EncodeEndRecord(const EndRecord& r, uint8_t out[kEndRecordSize]) {
    if (!Fits32(r.centralDirectorySize) || !Fits32(r.centralDirectoryOffset))
        return false;
    std::memcpy(out, r.signature, 4);
    PutU16(out + 4, r.diskNumber);
    PutU16(out + 6, r.centralDirectoryDisk);
    PutU16(out + 8, r.entriesOnDisk);
    PutU16(out + 10, r.entriesTotal);
    PutU32(out + 12, uint32_t(r.centralDirectorySize));
    PutU32(out + 16, uint32_t(r.centralDirectoryOffset));
    // Only the comment's length goes into the record; the caller appends the comment bytes after
    // it.
    PutU16(out + 20, r.commentLength);
    return true;
}

void DecodeEndRecord(const uint8_t in[kEndRecordSize], EndRecord* r) {
    std::memcpy(r->signature, in, 4);
    r->diskNumber = GetU16(in + 4);
    r->centralDirectoryDisk = GetU16(in + 6);
    r->entriesOnDisk = GetU16(in + 8);
    r->entriesTotal = GetU16(in + 10);
    r->centralDirectorySize = GetU32(in + 12);
    r->centralDirectoryOffset = GetU32(in + 16);
    r->commentLength = GetU16(in + 20);
}

void EncodeLocalTimestamps(int32_t modification, int32_t access, int32_t creation,
                           uint8_t out[kLocalExtraSize]) {
    PutU16(out, kTimestampBlockId);
    // The data size excludes the 4-byte ID and size: 17 - 4 = 13, which is one flags byte and
    // three 4-byte stamps.
    PutU16(out + 2, kLocalExtraSize - 4);
    out[4] = kTimestampAll;
    // A negative stamp is stored as its two's-complement bit pattern.
    PutU32(out + 5, uint32_t(modification));
    PutU32(out + 9, uint32_t(access));
    PutU32(out + 13, uint32_t(creation));
}

void EncodeCentralTimestamps(int32_t modification, uint8_t out[kCentralExtraSize]) {
    PutU16(out, kTimestampBlockId);
    // 9 - 4 = 5 holds the flags byte and only the modification stamp, while the flags still
    // announce all three stamps.
    PutU16(out + 2, kCentralExtraSize - 4);
    out[4] = kTimestampAll;
    PutU32(out + 5, uint32_t(modification));
}

} // namespace parcelkit
