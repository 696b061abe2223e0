#include "core/operation.h"

#include <new>

namespace parcelkit {

void RecordFailure(Operation& operation, parcelkit_reason reason, const char* path,
                   const char* entry, uint32_t systemError, uint32_t value) {
    if (!operation.failure.failed())
        operation.failure = MakeFailure(reason, path, entry, systemError, value);
}

bool CheckCancelled(Operation& operation) {
    if (!CancelRequested(operation))
        return false;
    RecordFailure(operation, PARCELKIT_REASON_CANCELLED, nullptr, nullptr);
    return true;
}

void RecordNote(Operation& operation, EntryNote note, const char* entry) {
    try {
        operation.notes.push_back(NotedEntry{note, entry});
    } catch (const std::bad_alloc&) {
    }
}

} // namespace parcelkit
