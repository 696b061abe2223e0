// RunRequest, the work behind DoZipOrUnZip (declared in parcelkit.h) and the API's pack and
// unpack.
#pragma once

#include "core/result_codes.h"

#include <cstdint>

namespace parcelkit {

struct Operation;

// The work of DoZipOrUnZip, with the operation that carries its state: the tool passes one
// with its progress observer and reads the failure detail from it afterwards. Relative paths
// resolve against the current directory as it is when the call starts.
int32_t RunRequest(Operation& operation, int direction, int kind, const char* folderPath,
                   const char* archivePath);

} // namespace parcelkit
