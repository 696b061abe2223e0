// The archive reader: opens an archive whose records carry the signatures of its operation,
// walks its central directory, describes entries and writes an entry's
// data to a file.
//
// The archive may be preceded by other bytes (a wrapper header, for example); their count is
// found when the archive is opened and added to every offset the records give. Names are
// handed out as stored, with "/" between components.
#pragma once

#include "core/archive_result.h"
#include "core/operation.h"
#include "format/format.h"

#include <cstdint>

namespace parcelkit {

// The description of one entry.
struct EntryInfo {
    int32_t index;             // position in the central directory; the count for index -1
    char name[kMaxPath];       // as stored, NUL-terminated
    uint32_t attributes;       // Windows attribute bits (os::kAttr*)
    uint64_t accessTime;       // FILETIME values, UTC
    uint64_t creationTime;     //
    uint64_t modificationTime; //
    uint64_t compressedSize;
    uint64_t uncompressedSize;
    uint16_t method; // kMethodStored or kMethodDeflated
    uint32_t crc32;  // of the uncompressed data, from the central header
    bool executable; // its owner may execute it
};

struct Operation;
class ByteSource;

// Opens the archive for reading with the signatures the operation holds now; null when the
// file cannot be opened (recorded in the operation) or holds no readable archive of those
// signatures. The handle tells the operation's observer of its progress; the operation
// outlives the handle.
ArchiveReader* OpenArchive(const char* path, Operation& operation);

// Opens the archive in the `size` bytes of the source as OpenArchive opens a file's; the
// source outlives the handle.
ArchiveReader* OpenArchiveFrom(ByteSource& source, uint64_t size, Operation& operation);

// Describes the entry `index` (0 to count - 1), or with index -1 gives the entry count in
// `info->index`. 0x700 when the entry's central header cannot be read or its local header
// does not match it, 0x800 when its local extra field cannot be read.
ArchiveResult GetEntry(ArchiveReader* handle, int32_t index, EntryInfo* info);

// The stored name of entry `index` from the central directory alone, without looking at the
// local header: 0, 0x700 when the central header cannot be read, or 0x10000.
ArchiveResult GetEntryName(ArchiveReader* handle, int32_t index, char (&name)[kMaxPath]);

// Checks, without reading its data, that entry `index` is one ExtractEntry can extract: its
// central header reads, it needs no 64-bit extensions, its method is stored or deflated, it
// is not encrypted, a stored entry's two sizes agree, its local header matches (as GetEntry
// checks it, filling `info` alike), and its data ends before the central directory. 0, or
// the failure code with the failure in `check`: its reason, the entry's name when its central
// header reads, and the number it concerns (the method of an unsupported one).
ArchiveResult CheckEntry(ArchiveReader* handle, int32_t index, EntryInfo* info, Failure* check);

// Checks that the central directory's size holds exactly the end record's count of headers,
// so that a count too small cannot hide entries: 0, or 0x700 with the failure in `check`
// (ZIP64 when the directory's offset is the ZIP64 marker, else damage).
ArchiveResult CheckDirectory(ArchiveReader* handle, Failure* check);

// Writes the data of entry `index` to a new file at `path`, which must not exist yet (the
// callers write into staging folders of their own), and gives it the entry's attributes, times
// and (on POSIX) its owner's execute permission; a folder entry creates nothing. 0x200 when
// the file cannot be created, also when anything is at `path` already (it is left as it
// was); 0x400 when reading the data or writing the file fails, or when the
// data is damaged (an inflate error, data ending early, a deflate stream that does not end
// exactly at its compressed size, stored data whose two sizes differ, a CRC-32 mismatch), or
// when no memory can be had for the inflater, or when the operation's cancel flag is set
// before the entry or between blocks of its data. A file that did not get the whole data is
// removed again.
ArchiveResult ExtractEntry(ArchiveReader* handle, int32_t index, const char* path);

// Reads the data of entry `index` as ExtractEntry does and checks it, writing nothing: 0
// (also for a folder entry), 0x400 when reading the data fails, the data is damaged or the
// operation is cancelled, or the codes of GetEntry.
ArchiveResult TestEntry(ArchiveReader* handle, int32_t index);

// Where StreamEntry hands an entry's data, block by block in order: `accept` gets the
// context and one block, and returns false to stop the entry.
struct EntrySink {
    bool (*accept)(void* context, const uint8_t* data, uint32_t size);
    void* context;
};

// Reads the data of entry `index` as TestEntry does and hands each block to the sink (null:
// nowhere). The sink may read other entries through the same handle. The results of TestEntry; a
// sink that stops the entry fails it with 0x400 and PARCELKIT_REASON_CANCELLED. The sink has seen
// the whole data only when 0 is returned: the CRC-32 is checked after the last block.
ArchiveResult StreamEntry(ArchiveReader* handle, int32_t index, const EntrySink* sink);

// One entry's data read piece by piece, with an inflater of its own: reads of other entries
// through the same handle may come between its pieces. It is closed before its handle.
struct EntryPull;

// Begins entry `index`'s data as StreamEntry does (the cancel flag looked at, the observer
// told of the entry): 0 with *pull set, else null and the codes of GetEntry, or 0x400 with the
// failure recorded when its local header is bad, its method unknown or no memory can be had.
ArchiveResult OpenEntryPull(ArchiveReader* handle, int32_t index, EntryPull** pull);

// Produces the next bytes of the entry, up to `count`, their number in *produced: 0 at the end
// of the data (and always for a folder entry), once its CRC-32 has been checked. 0x400 when a
// read fails, the data is damaged or the operation is cancelled, with the failure recorded in
// the operation; every read after a failure gives it again.
ArchiveResult ReadEntryPull(EntryPull* pull, uint8_t* out, uint32_t count, uint32_t* produced);

// Ends the reading and frees it; null is allowed.
void CloseEntryPull(EntryPull* pull);

// Makes the reader record its failures in `outcome` from now on, instead of the outcome it
// recorded them in so far (at first the operation's own), which it returns: so that each call
// on an open reader may have an outcome of its own. `outcome` outlives its use.
Outcome& ReportTo(ArchiveReader* handle, Outcome& outcome);

// One call on an open reader: while it lasts, the reader records into the call's own outcome,
// which begins empty, so that no failure of an earlier call is taken for this one's. Calls
// may nest; each gives the reader back to the one it found.
class ReaderCall {
  public:
    explicit ReaderCall(ArchiveReader* handle)
        : handle_(handle), before_(ReportTo(handle, outcome_)) {}
    ~ReaderCall() { ReportTo(handle_, before_); }
    ReaderCall(const ReaderCall&) = delete;
    ReaderCall& operator=(const ReaderCall&) = delete;

    // The first failure the reader met during the call.
    const Failure& failure() const { return outcome_.failure; }

  private:
    ArchiveReader* const handle_;
    Outcome outcome_;
    Outcome& before_;
};

// Closes the archive and frees the handle.
ArchiveResult CloseReader(ArchiveReader* handle);

// ---- Attributes and times of entries ------------------------------------------------------

// The Windows attributes of an entry's external attributes.
uint32_t AttributesOfExternal(uint32_t external);

} // namespace parcelkit
