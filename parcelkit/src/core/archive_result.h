// The result codes of the archive operations, shared by the writer and the reader, and their
// two handle types.
#pragma once

#include <cstdint>

namespace parcelkit {

// The outcome of an archive operation, 0 success, and of the reader's inner steps, whose
// statuses are negative: one code space that never leaves the library. The archive
// operations return only kArchiveOk and the positive codes.
enum ArchiveResult : int32_t {
    kArchiveOk = 0,
    // Writer: the source file cannot be opened, or its attributes, size or times read.
    // Reader: the output file cannot be created.
    kArchiveOpenFailed = 0x200,
    // Writer: writing a header, the entry data, the central directory or the end record
    // failed, or storing or compressing the entry failed. Reader: writing the output file or
    // reading the entry's data failed.
    kArchiveIoFailed = 0x400,
    // Reader: the entry's local header does not match its central header.
    kArchiveHeaderMismatch = 0x700,
    // Reader: the entry's local extra field cannot be positioned to or read completely.
    kArchiveExtraUnreadable = 0x800,
    // No handle, or a bad argument (empty name, missing path, unknown source kind, index out
    // of range).
    kArchiveBadArgument = 0x10000,

    // Statuses of the reader's inner steps.
    kStatusReadFailed = -1,    // a read or positioning failed, or no end record
    kStatusWriteFailed = -2,   // writing the output file failed
    kStatusNoEntry = -102,     // no valid current entry, or no open entry data
    kStatusBadArchive = -103,  // a wrong signature, a failed check, or damaged entry data
    kStatusNoMemory = -104,    // an allocation failed
    kStatusCrcMismatch = -105, // the entry's data does not have its CRC-32
    kStatusCancelled = -106,   // the operation's cancel flag was set (recorded in the operation)
};

// The handles of open archives: a reading one made by OpenArchive and freed by CloseReader,
// a writing one made by CreateArchive and freed by CloseArchive. Each owns its state.
struct ArchiveReader;
struct ArchiveWriter;

} // namespace parcelkit
