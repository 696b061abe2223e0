// The entry point: the result codes of DoZipOrUnZip and RunRequest, the work behind it.
// DoZipOrUnZip itself is declared in parcelkit.h.
#pragma once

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

struct Operation;

// The work of DoZipOrUnZip, with the operation that carries its state: the tool passes one
// with its progress observer and reads the failure detail from it afterwards. Relative paths
// resolve against the current directory as it is when the call starts.
int32_t RunRequest(Operation& op, int operation, int kind, const char* folderPath,
                   const char* archivePath);

} // namespace parcelkit
