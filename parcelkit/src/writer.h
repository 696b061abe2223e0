// The archive writer: makes one package archive out of entries added one by one.
//
// CreateArchive once, AddEntry any number of times, CloseArchive once, also after a failed
// entry: the archive on disk then ends with a central directory of the entries completed so
// far. Records take the signatures that the operation held when the archive was created.
#pragma once

#include "archive.h"

#include <cstdint>

namespace parcelkit {

// What AddEntry adds.
enum SourceKind : int32_t {
    kSourceFile = 2,   // a file, given by its path on disk
    kSourceFolder = 4, // a folder entry, with no data
};

struct Operation;

// Creates the archive file (replacing any file of that name, or with `createNew` only where
// nothing is yet, held open without sharing until the close) and returns a writing handle,
// or null when the file cannot be created. The handle records its failures in the operation
// and tells its observer of its progress; the operation outlives the handle.
ArchiveWriter* CreateArchive(const char* path, Operation& operation, bool createNew = false);

// Adds one entry under `name` ("\" or "/" between components; a folder's trailing separator
// is optional). Files whose names end in ".Z", ".zip", ".zoo", ".arc", ".lzh", ".arj", ".gz"
// or ".tgz" are stored, other files deflated at level 8. Entries that the format cannot
// express (a 260-byte or longer name, a 65,536th entry, a 4 GiB file or an archive growing
// to 4 GiB) are refused with a failure code.
ArchiveResult AddEntry(ArchiveWriter* handle, const char* name, const char* sourcePath,
                       int32_t sourceKind);

// Writes the central directory and the end record, closes the file and frees the handle.
ArchiveResult CloseArchive(ArchiveWriter* handle);

// True when the stored name ends in one of the suffixes whose entries are stored unchanged.
bool HasStoredSuffix(const char* name);

} // namespace parcelkit
