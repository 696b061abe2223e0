// RunRequest, the work behind DoZipOrUnZip (declared in parcelkit.h) and the API's pack and
// unpack.
#pragma once

#include "core/result_codes.h"

#include <cstdint>

namespace parcelkit {

struct Operation;

// How an unpack reads a wrapped package: DoZipOrUnZip copies the archive behind the wrapper
// into its scratch file (see ops/wrapper.h); the extended API reads it in place and writes
// nothing outside the paths it was given.
enum class WrappedPackage { ScratchCopy, ReadInPlace };

// The work of DoZipOrUnZip, with the operation that carries its state: the tool passes one
// with its progress observer and reads the failure detail from it afterwards. Relative paths
// resolve against the current directory as it is when the call starts.
int32_t RunRequest(Operation& operation, int direction, int kind, const char* folderPath,
                   const char* archivePath, WrappedPackage wrapped = WrappedPackage::ScratchCopy);

} // namespace parcelkit
