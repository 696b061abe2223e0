// Wrapped packages: a package file may carry a 512-byte header (the tag "ZELKOR" in any case,
// then a zero byte) in front of its archive. An unpack copies the archive behind the header
// into a scratch file of its own and unpacks that.
#pragma once

#include "os/os.h"

#include <string>

namespace parcelkit {

struct Operation;

// The name of the scratch file; when it is taken, "TempPackage-1.rel", "TempPackage-2.rel"
// and so on.
constexpr char kScratchFileName[] = "TempPackage.rel";

// The size of a wrapper header.
constexpr uint32_t kWrapperHeaderSize = 512;

// True when the package begins with a wrapper header. The package is only read.
bool IsWrappedPackage(const char* packagePath);
// True when the `length` bytes begin with a whole wrapper header.
bool IsWrapperHeader(const uint8_t* bytes, size_t length);

// The scratch copy of one unwrap. It deletes its file when it goes, and only a file that it
// created itself.
class ScratchCopy {
  public:
    ScratchCopy() = default;
    ~ScratchCopy();
    ScratchCopy(const ScratchCopy&) = delete;
    ScratchCopy& operator=(const ScratchCopy&) = delete;

    // Creates a new file in the folder (ending with the separator), exclusively: the plain
    // name, or a numbered one when that is taken. Null when none can be created there; the
    // last name tried and the system's reason are kept.
    os::FileHandle CreateIn(const std::string& folder);

    // The file's path; empty until a file was created.
    const std::string& path() const { return path_; }
    const std::string& failedPath() const { return failedPath_; }
    const os::SystemError& failure() const { return failure_; }

  private:
    std::string path_;
    std::string failedPath_;
    os::SystemError failure_{0, os::Error::None};
};

enum class UnwrapOutcome {
    NotWrapped, // no wrapper header, or the package or a scratch file could not be opened
    Unwrapped,  // the archive behind the header is in the scratch copy
    CopyFailed, // a read or write of the copy failed or fell short
};

// Copies the archive behind the package's wrapper header into a new scratch file, created
// exclusively in `baseFolder` (ending with the separator; may be null) or, when no file can
// be created there, in the system's temporary folder. The package is opened for reading only.
// A scratch file that cannot be created anywhere is recorded in the operation.
UnwrapOutcome UnwrapPackage(Operation& operation, const char* packagePath, const char* baseFolder,
                            ScratchCopy* scratch);

} // namespace parcelkit
