// The entry point's parts: the result codes of DoZipOrUnZip and the unwrapping of wrapped
// packages. DoZipOrUnZip itself is declared in parcelkit.h.
#pragma once

#include "archive.h"

#include <cstdint>

namespace parcelkit {

// What DoZipOrUnZip returns; 2 is not used.
enum ResultCode : int32_t {
    kResultOk = 0,
    kResultFailed = 1,         // the pack or unpack itself failed
    kResultBadOperation = 3,   // operation is neither 1 (pack) nor 2 (unpack)
    kResultBadKind = 4,        // kind is not 1, 2 or 3
    kResultBadExtension = 5,   // the archive's extension is none of .rel, .pat, .pkg
    kResultArchiveMissing = 6, // unpack: nothing exists at the archive path
    kResultFolderMissing = 7,  // pack: nothing exists at the folder path
    kResultKindMismatch = 8,   // the archive's extension is not the one of the kind
};

// The name of the scratch file, in the current directory, that holds an unwrapped package
// for the length of one unpack.
constexpr char kScratchFileName[] = "TempPackage.rel";

enum class UnwrapOutcome {
    NotWrapped, // no wrapper header, or a file could not be opened: nothing was copied
    Unwrapped,  // the archive behind the header is in the scratch file
    CopyFailed, // a read or write of the copy failed or fell short
};

// Copies the archive behind a package's 512-byte wrapper header (the tag "ZELKOR" in any
// case, then a zero byte) into the scratch file, which is replaced.
UnwrapOutcome UnwrapPackage(const char* packagePath, const char* scratchPath);

struct Operation;

// Opens the archive for reading as an unpack of it reads it, writing nothing: a wrapped
// package with the signatures of its unwrapped copy, any other archive with those of its
// extension, and both with the pattern signatures second. Null when the unpack could not
// open it either.
ArchiveReader* OpenArchiveAsUnpacked(Operation& operation, const char* archivePath);

// The work of DoZipOrUnZip, with the operation that carries its state: the tool passes one
// with its progress observer and reads the failure detail from it afterwards. Relative paths
// resolve against the current directory as it is when the call starts.
int32_t RunRequest(Operation& op, int operation, int kind, const char* folderPath,
                   const char* archivePath);

} // namespace parcelkit
