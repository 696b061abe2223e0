// The record layer that every reader of an archive shares: the search for the end record,
// the reading of central and local headers with one set of checks, the production of an
// entry's data through raw inflate and CRC-32, and the writing of a central directory with
// its end record.
//
// The archive reader, the unpack's check before clearing, the whole-archive look of the
// diagnosis and convert all read through these functions, so that they agree on which end
// record an archive has, where it begins and which headers are sound.
#pragma once

#include "core/archive_result.h"
#include "format/format.h"
#include "format/read_window.h"

#include <cstdint>
#include <functional>
#include <string>
#include <zlib.h>

namespace parcelkit {

// ---- The end record -------------------------------------------------------------------------

// The ZIP64 records that a standard ZIP archive may put between its central directory and
// its end record. Their signatures are the standard ones in every kind.
constexpr uint32_t kZip64EndRecordSize = 56;
constexpr uint32_t kZip64LocatorSize = 20;
// The values a 16- or 32-bit field holds when a ZIP64 record carries the real one.
constexpr uint16_t kZip64Count = 0xFFFF;
constexpr uint32_t kZip64Marker = 0xFFFFFFFF;

// What the end record of an archive says, with the ZIP64 end record folded in when there is
// one whose values a 32-bit archive can hold.
struct ArchiveEnd {
    EndRecord record{};
    uint64_t at = 0;      // file position of the end record
    uint64_t leading = 0; // bytes before the archive proper
    uint32_t entryCount = 0;
    uint64_t directoryOffset = 0; // archive offset of the central directory
    uint64_t directorySize = 0;
    bool zip64 = false;      // the counts came from a ZIP64 end record
    uint64_t zip64Count = 0; // TooManyEntries: the count the ZIP64 end record gives
    std::string comment;     // the archive comment, as far as the file holds it
};

enum class EndStatus {
    Found,
    NotFound,       // no end record with these signatures in the searched range
    ReadFailed,     // a read of the file failed
    Damaged,        // several disks, differing counts, or a directory that ends after it
    Zip64,          // ZIP64 records that a 32-bit archive cannot express
    TooManyEntries, // a ZIP64 end record counting more than 65,535 entries
};

// Finds the end record within its own size plus the longest comment from the end of the
// file: the last signature whose record and comment end exactly at the end of the file, else
// the last signature found. 0xFFFF and 0xFFFFFFFF count as ZIP64 markers only when a ZIP64
// end locator stands right before the end record; a ZIP64 end record whose values fit 32
// bits is then read in place of the markers.
EndStatus ReadArchiveEnd(ArchiveFile& file, uint64_t fileSize, const SignatureSet& signatures,
                         ArchiveEnd* end);

// ---- Central and local headers -----------------------------------------------------------

// A central header with its name, as read from the directory.
struct CentralRecord {
    CentralHeader header{};
    const uint8_t* name = nullptr; // in the window it was read through, valid until its next
                                   // fetch
    uint64_t extraAt = 0;          // file position of the central extra field
};

// Reads the central header at archive offset `offset` and its name, through `window`:
// kStatusReadFailed when a read fails, kStatusBadArchive when the header lies beyond the end
// of the file, has another signature or a name longer than `maxName` bytes.
ArchiveResult ReadCentralRecord(ArchiveFile& file, ReadWindow& window, uint64_t leading,
                                uint64_t offset, const SignatureSet& signatures, uint32_t maxName,
                                CentralRecord* record);

// The size of a central header with its name, extra field and comment.
uint64_t CentralRecordSize(const CentralHeader& header);

// ---- Entry checks: what every reader asks of a central header ------------------------------

// True when the central header's sizes or local header offset hold the ZIP64 marker: the
// values stand in a ZIP64 field that a 32-bit archive does not have.
bool DefersToZip64(const CentralHeader& header);

// True for the methods whose data EntryStream produces: stored and deflated.
bool IsReadableMethod(uint16_t method);

// True for stored data whose two sizes differ: the data is the file itself, so no entry is
// like that.
bool StoredSizesDiffer(const CentralHeader& header);

// True when the entry's data, beginning at file position `dataAt`, ends at or before file
// position `directoryAt`, where the central directory begins.
bool DataEndsBefore(uint64_t dataAt, const CentralHeader& header, uint64_t directoryAt);

// Where a local header's parts lie in the file.
struct LocalRecord {
    LocalHeader header{};
    uint64_t extraAt = 0; // file position of the local extra field
    uint64_t dataAt = 0;  // file position of the entry data
};

// Reads the local header of a central header and checks it against it: the signature, the
// method (stored or deflated), the CRC-32 and both sizes (waived when flag bit 3 says they
// follow the data), the name's length and its bytes. `centralName` must not lie in `window`,
// which the read may refill. kStatusReadFailed when a read fails,
// kStatusBadArchive when the header lies beyond the end of the file or does not match (the
// header's fields are then still in `record` when it could be read).
ArchiveResult ReadLocalRecord(ArchiveFile& file, ReadWindow& window, uint64_t leading,
                              const SignatureSet& signatures, const CentralHeader& central,
                              const uint8_t* centralName, LocalRecord* record);

// The data and size of the first extra block with the ID in an extra field; blocks are
// visited while one's header lies wholly before the end, and a block's data is cut at the
// end of the field. False when there is none.
bool FindExtraBlock(const uint8_t* extra, uint32_t length, uint16_t id, const uint8_t** data,
                    uint32_t* size);

// ---- Timestamps --------------------------------------------------------------------------

// Decodes the first timestamp block ("UT") of an extra field; other blocks are stepped over.
// The stamps follow the flags byte in the order modification, access, creation, each one
// there when its flag is set; a stamp that the block's data size or the field does not hold
// is not present, nor is any after it. False when there is no block with a flags byte.
bool DecodeTimestampBlock(const uint8_t* extra, uint32_t length, TimestampBlock* block);

// The FILETIME (UTC) of an extended timestamp (seconds since 2000-01-01, UTC). False for a
// negative stamp, which names no instant the format can hold.
bool StampToFileTime(int32_t stamp, uint64_t* fileTime);

struct EntryTimes {
    uint64_t modification;
    uint64_t access;
    uint64_t creation;
};

// Replaces the times whose stamps the first timestamp block ("UT") of a local extra field
// holds, as DecodeTimestampBlock finds them. A stamp that the block's data size or the field does
// not hold, or a negative one, leaves its time as it was. Returns the kTimestamp* flags of
// the times it replaced.
uint8_t ApplyTimestampBlock(const uint8_t* extra, uint32_t length, EntryTimes* times);

// ---- Entry data ------------------------------------------------------------------------------

// The data of one entry, produced through raw inflate (or copied when stored) and checked:
// the data is damaged unless it yields exactly the entry's size, with a deflate stream that
// ends right at the last byte of its compressed size, and the CRC-32 of the central header.
class EntryStream {
  public:
    EntryStream() = default;
    ~EntryStream();
    EntryStream(const EntryStream&) = delete;
    EntryStream& operator=(const EntryStream&) = delete;

    // Begins the data of an entry at file position `dataAt`: kStatusBadArchive for a method
    // other than stored and deflated or for stored data whose two sizes differ,
    // kStatusNoMemory when the inflater cannot be set up.
    ArchiveResult Open(const CentralHeader& header, uint64_t dataAt);

    // Produces up to `count` bytes into `out`, their number in *produced (0 at the end); a
    // negative status when a read fails or the data is damaged.
    ArchiveResult Read(ArchiveFile& file, ReadWindow& window, uint8_t* out, uint32_t count,
                       uint32_t* produced);

    // Ends the entry's data: kStatusCrcMismatch when all of it was produced and its CRC-32
    // differs, else 0.
    ArchiveResult Close();

    bool IsOpen() const { return open_; }

  private:
    bool open_ = false;
    uint16_t method_ = 0;
    uint64_t next_ = 0;        // position of the next input byte in the archive
    uint32_t inputLeft_ = 0;   // compressed bytes still to read
    uint32_t outputLeft_ = 0;  // bytes still to produce
    uint32_t crc_ = 0;         // CRC-32 of the bytes produced so far
    uint32_t expectedCrc_ = 0; //
    bool ended_ = false;       // all of the data was produced and its end found in place
    z_stream stream_{};
    bool streamReady_ = false;
};

// ---- The central directory --------------------------------------------------------------

// One entry of a central directory to write: its header (whose signature is set on writing)
// and the bytes that follow it.
struct DirectoryEntry {
    CentralHeader header;
    const char* name;     // header.nameLength bytes
    const uint8_t* extra; // header.extraLength bytes
};

struct DirectoryLayout {
    SignatureSet signatures;
    uint64_t start = 0;             // archive offset at which the directory begins
    std::string comment;            // the archive comment, at most 65,535 bytes
    bool zip64ForFullCount = false; // a count of 65,535 also gets a ZIP64 end record and
                                    // locator, which standard ZIP readers expect for it
};

// Writes the central headers of `count` entries, then the end record, through `append`,
// which answers false to stop. False when an append fails.
bool WriteCentralDirectory(const DirectoryLayout& layout, size_t count,
                           const std::function<DirectoryEntry(size_t)>& entryAt,
                           const std::function<bool(const void*, uint32_t)>& append);

} // namespace parcelkit
