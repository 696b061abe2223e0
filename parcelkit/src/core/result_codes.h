// What DoZipOrUnZip returns: 0 success, 1 a failed pack or unpack, 3 to 8 a rejected request.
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

} // namespace parcelkit
