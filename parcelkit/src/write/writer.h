// The archive writer: makes one package archive out of entries added one by one.
//
// CreateArchive once, AddEntry any number of times, CloseArchive once, also after a failed
// entry: the archive on disk then ends with a central directory of the entries completed so
// far. Records take the signatures that the operation held when the archive was created.
#pragma once

#include "core/archive_result.h"
#include "format/dostime.h"
#include "write/data_block.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace parcelkit {

// What AddEntry adds.
enum SourceKind : int32_t {
    kSourceFile = 2,   // a file, given by its path on disk
    kSourceFolder = 4, // a folder entry, with no data
};

struct Operation;

// Creates the archive file (replacing any file of that name, or with `createNew` only where
// nothing is yet, held open without sharing until the close) and returns a writing handle,
// or null when the file cannot be created; without memory for the handle, std::bad_alloc
// leaves it, and a file made new goes again. The handle records its failures in the operation
// and tells its observer of its progress; the operation outlives the handle.
ArchiveWriter* CreateArchive(const char* path, Operation& operation, bool createNew = false);

// Adds one entry under `name` ("\" or "/" between components; a folder's trailing separator
// is optional). Files whose names end in ".Z", ".zip", ".zoo", ".arc", ".lzh", ".arj", ".gz"
// or ".tgz" are stored, other files deflated at level 8. Entries that the format cannot
// express (a 260-byte or longer name, a 65,536th entry, a 4 GiB file or an archive growing
// to 4 GiB) are refused with a failure code. A file's source is one the caller has listed as
// a file; should it turn out a FIFO, socket or device once open, it is refused all the same.
// Once the operation's cancel flag is set, the entry (before it starts, or between blocks of
// its data) fails with 0x400 and PARCELKIT_REASON_CANCELLED, and nothing of it stays.
ArchiveResult AddEntry(ArchiveWriter* handle, const char* name, const char* sourcePath,
                       int32_t sourceKind);

// Writes the central directory and the end record, closes the file and frees the handle.
ArchiveResult CloseArchive(ArchiveWriter* handle);

// The one place that decides whether an archive needs ZIP64 records: one whose bytes reach
// `end` or that holds more than 65,535 entries. The writer writes no ZIP64 sizes or offsets,
// so every caller refuses such an archive.
bool NeedsZip64(uint64_t end, size_t entries);

class BlockHelpers;
struct DeflateBlock;

// Lets the threads of `helpers` compress the blocks of large files that the writer deflates,
// until it is called again with null.
void SetBlockHelpers(ArchiveWriter* handle, BlockHelpers* helpers);

// True when the stored name ends in one of the suffixes whose entries are stored unchanged.
bool HasStoredSuffix(const char* name);

// ---- Entries prepared away from the writer -------------------------------------------------

// What an entry's headers need to know about its source.
struct SourceFacts {
    uint32_t attributes;
    uint64_t size;
    uint16_t dosDate;
    uint16_t dosTime;
    int64_t modificationStamp;
    int64_t accessStamp;
    int64_t creationStamp;
    DateRange modificationRange; // the stamps hold a date outside 2000-2067 to that range
};

// A file read and compressed (or, for a stored name, copied) into memory exactly as AddEntry
// reads and compresses it, ready to be appended by AddPreparedEntry.
struct PreparedFile {
    SourceFacts facts{};
    uint32_t crc = 0;       // CRC-32 of the bytes read
    uint64_t bytesRead = 0; // the file's data as read, which may differ from facts.size
    DataBlock data;
    uint32_t size = 0; // bytes of entry data
};

// Adds a file entry from its prepared data: the same entry, byte for byte, that AddEntry
// makes when it reads the file itself. `sourcePath` names the file in failure reports.
ArchiveResult AddPreparedEntry(ArchiveWriter* handle, const char* name, const char* sourcePath,
                               const PreparedFile& prepared);

// Reads and compresses source files for one thread beside the writer, with a compressor of
// its own. It only reads the writer's time-zone settings, which do not change while the
// archive is open, so any number of preparers may work while the writer adds entries. It
// reports no failure: a file it cannot prepare is left to AddEntry, which reads it again and
// tells why it fails.
class FilePreparer {
  public:
    explicit FilePreparer(const ArchiveWriter* writer);
    ~FilePreparer();
    FilePreparer(const FilePreparer&) = delete;
    FilePreparer& operator=(const FilePreparer&) = delete;

    // Opens the source of the entry `name` and reads its facts; *memory receives the bytes
    // Prepare will hold for its data. False when the file cannot be opened or described.
    bool Open(const char* sourcePath, const char* name, uint64_t* memory);
    // Reads the opened file to its end and compresses or copies it into `out` (into the block
    // `out` holds when that is large enough), then closes it.
    // False when a read or the compressor fails, the file grew past the memory announced, or
    // the writer's operation has been cancelled.
    bool Prepare(PreparedFile* out);
    // Closes the opened file without preparing it.
    void Close();
    // Compresses a block of a large file for the writer, with this preparer's compressor.
    bool CompressBlock(DeflateBlock& block);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace parcelkit
