// What list and test share: opening an archive as an unpack reads it, and sizes.
#pragma once

#include "archive.h"
#include "operation.h"
#include "options.h"
#include "parcelkit_api.h"

#include <cstdint>
#include <string>

namespace parcelkit::cli {

// The kind a command works with: the one asked for, else the one of the archive's extension,
// else release (the request is then refused for its extension).
int RequestedKind(int kindOption, const std::string& archive);

// Makes the checks an unpack request of this kind makes of the archive (its extension, that
// it exists, that the extension matches the kind) and opens it as the unpack would read it.
// 0 with the open handle, or the result code of the first problem: 5, 6, 8, or 1 when it is
// not a readable archive. The handle reports to the operation, which outlives it.
int OpenArchiveToRead(Operation& operation, const std::string& archive, int kind,
                      ArchiveReader** handle);

// The line for a result code of OpenArchiveToRead: for an archive that cannot be read, the
// reason a look at its records finds.
std::string OpenFailureMessage(Command command, int code, const std::string& archive, int kind);

// OpenArchiveToRead for a command, which reports a problem on stderr itself.
int OpenArchiveForCommand(Operation& operation, Command command, const std::string& archive,
                          int kind, ArchiveReader** handle);

// BadEntryMessage, reported on stderr.
bool ReportBadEntry(Command command, const std::string& archive, ArchiveReader* handle,
                    int32_t index, ArchiveResult result);

// The entries of an open archive and the sum of their sizes.
struct Totals {
    uint64_t entries = 0;
    uint64_t bytes = 0;
};
Totals ArchiveTotals(parcelkit_reader* reader);

// The size of a file; 0 when it cannot be had.
uint64_t FileSize(const std::string& path);

} // namespace parcelkit::cli
