/*
 * Builds Failure records and lets a record take another only while it holds none, so the first
 * failure met is the one reported.
 */
#include "core/failure.h"

#include <utility>

namespace parcelkit {

bool Failure::Keep(Failure other) {
    // A recorded failure is never replaced, and a record holding no failure is never taken; the
    // result tells whether the move happened.
    if (failed() || !other.failed())
        return false;
    *this = std::move(other);
    return true;
}

Failure MakeFailure(parcelkit_reason reason, const char* path, const char* entry,
                    uint32_t systemError, uint64_t value) {
    Failure failure;
    failure.reason = reason;
    failure.path = path ? path : "";
    failure.entry = entry ? entry : "";
    failure.systemError = systemError;
    failure.value = value;
    return failure;
}

Failure MakeFinding(parcelkit_reason reason, ArchiveIssue issue, const std::string& entry,
                    uint64_t value, const std::string& path) {
    Failure failure;
    failure.reason = reason;
    failure.issue = issue;
    failure.entry = entry;
    failure.value = value;
    failure.path = path;
    return failure;
}

} // namespace parcelkit
