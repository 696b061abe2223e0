// The state of one archive being written, shared by the two ways an entry comes in: packed
// from a file or folder (writer.cpp) and copied from another archive (copied_entry.cpp). It
// holds the archive's buffer, its limits, the completed entries and the failure handling, and
// writes the central directory at the close.
#pragma once

#include "core/archive_result.h"
#include "format/records.h"
#include "os/os.h"
#include "write/split_deflate.h"
#include "write/writer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace parcelkit {

struct Operation;

// One completed entry, kept until the central directory is written.
struct EntryRecord {
    CentralHeader header; // every header value; the local header repeats its fields
    uint32_t nameOffset;  // where the stored name begins in the writer's name pool
    uint8_t centralExtra[kCentralExtraSize];
};

// Bytes go to the archive through `buffer`, which holds what has not been written yet, so
// that the records of small entries reach the file in few large writes; `written` bytes are
// in the file, and the next record starts at written + buffered.
struct ArchiveWriter {
    ArchiveWriter(os::FileHandle output, Operation& operation, const char* path,
                  const DirectoryLayout& layout);
    ArchiveWriter(const ArchiveWriter&) = delete;
    ArchiveWriter& operator=(const ArchiveWriter&) = delete;

    os::FileHandle output; // held without sharing until the writer goes
    Operation& operation;
    // The records' signatures, the comment and whether a full count gets ZIP64 end records;
    // `start` is set when the directory is written.
    DirectoryLayout layout;
    const std::string path;
    uint64_t written = 0;
    uint32_t buffered = 0;
    bool positionLost = false; // a seek failed: the file position is unknown
    // Where the entry being added begins: its local header is completed once its data is
    // written. 0 when no entry is being added (or the first one is).
    uint64_t entryStart = 0;
    // The stored name of the entry being added, which a refusal of its bytes names; null
    // between entries.
    const char* entryName = nullptr;
    // The time zone at the moment of packing: the shift from UTC to local time (daylight
    // saving included) applied to every file time, and the standard bias that moves stamps
    // back towards UTC.
    int64_t localShift = 0;
    int32_t biasMinutes = 0;
    std::vector<EntryRecord> entries;
    std::vector<char> names; // the stored names of the entries, back to back
    Compressor compressor;
    BlockHelpers* helpers = nullptr; // threads that compress blocks of large files with it
    std::vector<uint8_t> copyBuffer; // the data of copied entries passes through it
    uint8_t buffer[kBufferSize];

    uint64_t Position() const { return written + buffered; }

    // Writes the buffered bytes to the file. On failure the file keeps what did get written,
    // the rest is dropped, and so are the completed entries whose bytes did not all reach
    // the file: the central directory lists only entries that are whole on disk.
    bool Flush();
    // Empties the full buffer. When the entry being added begins inside the buffer after
    // other bytes, only those go to the file and the entry's bytes move to the front: its
    // local header is then completed in the buffer, without a seek back in the file.
    bool MakeRoom();
    // Appends bytes to the archive. Refuses, writing nothing and recording why, when the
    // archive would need ZIP64 records for them.
    bool Append(const void* bytes, uint32_t count);
    // Appends bytes as Append does, but writes a run larger than the buffer straight to the
    // file. Only while no entry's header waits in the buffer to be completed.
    bool AppendThrough(const void* bytes, uint32_t count);
    // Drops the buffered bytes of a failed entry that begins at `offset`: the archive goes on
    // after the entries before it, or where the file ends when part of the entry is there.
    void Discard(uint64_t offset);
    // Moves the end of the archive back to the end of the last entry in the list, over the
    // bytes of a failed entry after it, so that the central directory takes their place in
    // space the file already holds: on a full disk there is no other. True when the file
    // holds bytes beyond the new end, which must be cut off once the archive is complete.
    bool RewindToLastEntry();
    // Writes bytes at an earlier offset, in the buffer while they are still there, else in
    // the file, and returns to the end.
    bool Overwrite(uint64_t offset, const uint8_t* bytes, uint32_t count);

  private:
    // True when `count` more bytes keep the archive within what its records can describe;
    // else false, with the reason recorded.
    bool Fits(uint32_t count);
    // Writes bytes to the file, as Flush does with the buffer's.
    bool WriteOut(const void* bytes, uint32_t count);
    void DropUnwrittenEntries();
};

// Creates the archive file (replacing any file of that name, or with `createNew` only where
// nothing is yet) and its writer, or null, with the failure recorded unless the name was
// taken under `createNew`.
ArchiveWriter* NewArchiveWriter(const char* path, Operation& operation, bool createNew,
                                const DirectoryLayout& layout);

// The first step of every entry: kArchiveIoFailed, with the reason recorded, when the
// operation has been cancelled or the archive holds as many entries as it can; else the
// observer hears of the entry and kArchiveOk.
ArchiveResult BeginEntry(ArchiveWriter& w, const char* storedName);

// The local header with its name and extra field, as it goes into the archive; `out` holds
// kLocalHeaderSize + kMaxPath + kLocalExtraSize bytes. Returns their size, or 0 when a size
// does not fit the header's 32-bit fields.
uint32_t EncodeLocalRecord(const SignatureSet& signatures, const CentralHeader& header,
                           const char* name, const uint8_t* localExtra, uint8_t* out);

// Keeps a completed entry for the central directory; false, with the want of memory recorded,
// when there is no room for it.
bool KeepEntry(ArchiveWriter& w, const EntryRecord& record, const char* storedName);

} // namespace parcelkit
