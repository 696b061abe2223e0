// Conversion between package archives and standard ZIP archives: the entries of one archive
// written again with the other format's record signatures and timestamps, their data and
// names copied unchanged.
#pragma once

#include "core/operation.h"
#include "read/raw_archive.h"

#include <vector>

namespace parcelkit {

// What an archive's timestamp blocks count from: packages from 2000-01-01 UTC, standard
// ZIP archives from 1970-01-01 UTC.
enum class StampEpoch { Year2000, Unix };

struct ArchiveFormat {
    SignatureSet signatures;
    StampEpoch epoch;
};

// The format of a path's extension: a package kind's, or the standard ZIP format for ".zip"
// (any case). False for another extension.
bool FormatOfPath(const char* path, ArchiveFormat* format);

// Why the entries' names cannot go into an archive that unpacks: a name that leads outside
// the folder (UnsafeName), a name that one entry has as a file while another has it as a
// folder or a folder above it (FileAndFolder), or a name that two entries have, "\" and "/"
// taken alike (DuplicateName). None when every name is one an unpack can restore.
Failure CheckEntryNames(const RawArchive& archive);

// Writes the entries of `input` (read with ReadRawArchive, in `inputFormat`) into a new
// file at `outputPath` (replacing one), in `outputFormat`, after CheckEntryNames: every
// entry gets the local timestamp block with its three times and the central block with the
// modification time, counted from the output's epoch; entries from a standard ZIP archive
// get a package's attribute bits, and a standard ZIP archive's UTF-8 names flag bit 11. The
// times come from the first source an entry has: its extended timestamp block, its NTFS
// times, its old Unix block (0x5855), its DOS date and time. The archive comment is carried
// over, unless it holds the output's end record signature (CommentSignature). In a package a
// modification date outside 2000-2067 is held to that range and noted in the operation's
// notes, when there is an operation. With an `operation`, its observer hears of each entry and
// block of data copied, and its cancel flag is looked at before each: once set, the conversion
// stops with Cancelled. The entries go through the archive writer, which records its failures
// in the operation too: SystemFailure (with the path) when a file cannot be read or written,
// TooLarge when the result would reach 4 GiB.
Failure WriteConvertedArchive(RawArchive& input, const ArchiveFormat& inputFormat,
                              const char* outputPath, const ArchiveFormat& outputFormat,
                              Operation* operation = nullptr);

} // namespace parcelkit
