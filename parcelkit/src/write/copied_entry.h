// Entries copied from another archive into a new one: headers made by the caller, data taken
// over byte for byte. The same writer as packing writes them, with its buffer, its limits and
// its failure handling; CloseArchive ends the archive.
#pragma once

#include "core/archive_result.h"
#include "format/format.h"
#include "format/read_window.h"
#include "format/records.h"

#include <cstdint>

namespace parcelkit {

struct Operation;

// Creates the archive file (replacing any file of that name) for copied entries and returns
// a writing handle, or null when the file cannot be created (the failure recorded). The
// records take `layout`'s signatures, the end record its comment, and with its
// zip64ForFullCount a count of 65,535 gets ZIP64 end records.
ArchiveWriter* CreateCopyArchive(const char* path, Operation& operation,
                                 const DirectoryLayout& layout);

// An entry as it goes into the archive. Its header is complete (method, CRC-32, sizes,
// times, attributes, extraLength kCentralExtraSize) but for the local header's offset, which
// the writer sets.
struct CopiedEntry {
    CentralHeader header{};
    const char* name = nullptr; // header.nameLength bytes
    uint8_t localExtra[kLocalExtraSize]{};
    uint8_t centralExtra[kCentralExtraSize]{};
};

// Adds the entry, its data the header's compressedSize bytes of `source` from position
// `dataAt`. The operation's observer hears of the entry, and of each block copied as its
// share of the uncompressed size; its cancel flag is looked at before each block.
// kArchiveIoFailed, with the reason recorded (ENTRY_COUNT, CANCELLED, ARCHIVE_TOO_LARGE, or
// SYSTEM naming `sourcePath` for a read or the archive for a write), when it cannot be added:
// nothing of it then stays in the archive.
ArchiveResult AddCopiedEntry(ArchiveWriter* handle, const CopiedEntry& entry, ArchiveFile& source,
                             uint64_t dataAt, const char* sourcePath);

} // namespace parcelkit
