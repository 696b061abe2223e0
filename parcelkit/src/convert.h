// Conversion between package archives and standard ZIP archives: the entries of one archive
// written again with the other format's record signatures and timestamps, their data and
// names copied unchanged.
#pragma once

#include "operation.h"
#include "raw_archive.h"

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

// Writes the entries of `input` (read with ReadRawArchive, in `inputFormat`) into a new
// file at `outputPath` (replacing one), in `outputFormat`: every entry gets the local
// timestamp block with its three times and the central block with the modification time,
// counted from the output's epoch (dates outside 2000-2067 held to that range in a
// package); entries from a standard ZIP archive get a package's attribute bits. Missing
// stamps come from the DOS date and time. SystemFailure (with the path) when a file cannot
// be read or written, TooLarge when the result would reach 4 GiB. With an `operation`, its
// observer hears of each entry and block of data copied, and its cancel flag is looked at
// before each: once set, the conversion stops with Cancelled (recorded in the operation too).
// After a failure the output file holds an incomplete archive; the caller removes it.
ArchiveFinding WriteConvertedArchive(RawArchive& input, const ArchiveFormat& inputFormat,
                                     const char* outputPath, const ArchiveFormat& outputFormat,
                                     Operation* operation = nullptr);

} // namespace parcelkit
