// The result codes of the archive operations, shared by the writer and the reader, and their
// two handle types.
#pragma once

#include <cstdint>

namespace parcelkit {

// The outcome of an archive operation: 0 success, else one of the codes below. It never
// leaves the library.
using ArchiveResult = int32_t;

constexpr ArchiveResult kArchiveOk = 0;
// Writer: the source file cannot be opened, or its attributes, size or times read.
// Reader: the output file cannot be created.
constexpr ArchiveResult kArchiveOpenFailed = 0x200;
// Writer: writing a header, the entry data, the central directory or the end record failed,
// or storing or compressing the entry failed. Reader: writing the output file or reading
// the entry's data failed.
constexpr ArchiveResult kArchiveIoFailed = 0x400;
// Reader: the entry's local header does not match its central header.
constexpr ArchiveResult kArchiveHeaderMismatch = 0x700;
// Reader: the entry's local extra field cannot be positioned to or read completely.
constexpr ArchiveResult kArchiveExtraUnreadable = 0x800;
// No handle, or a bad argument (empty name, missing path, unknown source kind, index out of
// range).
constexpr ArchiveResult kArchiveBadArgument = 0x10000;

// The handles of open archives: a reading one made by OpenArchive and freed by CloseReader,
// a writing one made by CreateArchive and freed by CloseArchive. Each owns its state.
struct ArchiveReader;
struct ArchiveWriter;

} // namespace parcelkit
