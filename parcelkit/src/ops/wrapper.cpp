#include "ops/wrapper.h"

#include "core/operation.h"
#include "format/format.h"
#include "os/os.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace parcelkit {

namespace {

constexpr uint32_t kWrapperSize = kWrapperHeaderSize;
constexpr uint32_t kCopyPieceSize = 102400;
constexpr char kWrapperTag[] = "ZELKOR";
constexpr char kScratchStem[] = "TempPackage";
constexpr char kScratchExtension[] = ".rel";
// How many numbered names are tried beside a taken scratch name in one folder.
constexpr int kScratchAttempts = 1000;

// The wrapper header, taken as a NUL-terminated string, spells the tag in any case.
bool HasWrapperTag(const uint8_t (&header)[kWrapperSize]) {
    for (size_t i = 0; i < sizeof kWrapperTag; ++i) {
        uint8_t c = header[i];
        if (c >= 'a' && c <= 'z')
            c = uint8_t(c - 'a' + 'A');
        if (c != uint8_t(kWrapperTag[i]))
            return false;
    }
    return true;
}

// Reads the package's first 512 bytes (fewer when it is shorter; *headerRead tells how many)
// and tells whether they are a wrapper header.
bool ReadWrapperHeader(os::File* package, uint32_t* headerRead) {
    uint8_t header[kWrapperSize] = {};
    return os::ReadFile(package, header, kWrapperSize, headerRead) && HasWrapperTag(header);
}

os::FileHandle OpenPackage(const char* packagePath) {
    return os::OpenOwnedFile(packagePath, os::kRead, os::kShareRead, os::kOpenExisting,
                             os::kAttrNormal);
}

bool CopyPayload(os::File* package, uint64_t left, os::File* scratch) {
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kCopyPieceSize]);
    if (!buffer)
        return false;
    while (left > 0) {
        const uint32_t piece = uint32_t(std::min<uint64_t>(left, kCopyPieceSize));
        uint32_t read = 0;
        uint32_t written = 0;
        if (!os::ReadFile(package, buffer.get(), piece, &read) || read != piece ||
            !os::WriteFile(scratch, buffer.get(), piece, &written) || written != piece)
            return false;
        left -= piece;
    }
    return true;
}

} // namespace

os::FileHandle ScratchCopy::CreateIn(const std::string& folder) {
    for (int number = 0; number < kScratchAttempts; ++number) {
        std::string path = folder + kScratchStem;
        if (number > 0)
            path += "-" + std::to_string(number);
        path += kScratchExtension;
        if (path.size() >= os::kMaxHostPath)
            return nullptr;
        os::FileHandle file =
            os::OpenOwnedFile(path.c_str(), os::kReadWrite, os::kShareNone, os::kCreateNew,
                              os::kAttrNormal | os::kFlagWriteThrough);
        if (file) {
            path_ = path;
            return file;
        }
        failedPath_ = path;
        failure_ = os::LastError();
        // Anything at the name, or a file another program holds: another name may be free.
        if (failure_ != os::Error::AlreadyExists && failure_ != os::Error::SharingViolation)
            return nullptr;
    }
    return nullptr;
}

ScratchCopy::~ScratchCopy() {
    if (!path_.empty())
        os::DeleteFile(path_.c_str());
}

bool IsWrapperHeader(const uint8_t* bytes, size_t length) {
    uint8_t header[kWrapperSize] = {};
    if (length < kWrapperSize)
        return false;
    std::memcpy(header, bytes, kWrapperSize);
    return HasWrapperTag(header);
}

bool IsWrappedPackage(const char* packagePath) {
    const os::FileHandle package = OpenPackage(packagePath);
    uint32_t headerRead = 0;
    return package && ReadWrapperHeader(package.get(), &headerRead);
}

UnwrapOutcome UnwrapPackage(Operation& operation, const char* packagePath, const char* baseFolder,
                            ScratchCopy* scratch) {
    const os::FileHandle package = OpenPackage(packagePath);
    if (!package)
        return UnwrapOutcome::NotWrapped;
    uint64_t size = 0;
    uint32_t headerRead = 0;
    if (!os::GetFileSize(package.get(), &size) || !ReadWrapperHeader(package.get(), &headerRead))
        return UnwrapOutcome::NotWrapped;
    // The current folder first; the system's temporary folder when no file can be made there
    // (a folder the user may not write to, for one).
    os::FileHandle copy = baseFolder ? scratch->CreateIn(baseFolder) : nullptr;
    const std::string temporary = copy ? std::string() : os::TempFolder();
    if (!copy && !temporary.empty())
        copy = scratch->CreateIn(temporary);
    if (!copy) {
        RecordFailure(operation, PARCELKIT_REASON_SYSTEM, scratch->failedPath().c_str(), nullptr,
                      scratch->failure());
        return UnwrapOutcome::NotWrapped;
    }
    return CopyPayload(package.get(), size - headerRead, copy.get()) ? UnwrapOutcome::Unwrapped
                                                                     : UnwrapOutcome::CopyFailed;
}

} // namespace parcelkit
