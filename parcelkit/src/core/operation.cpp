/*
 * Records into an Outcome: the first failure wins, a set cancel flag becomes a CANCELLED failure,
 * and entry notes are appended when memory allows.
 */
#include "core/operation.h"

#include <new>

namespace parcelkit {

void RecordFailure(Outcome& outcome, parcelkit_reason reason, const char* path, const char* entry,
                   uint32_t systemError, uint32_t value) {
    if (!outcome.failure.failed())
        outcome.failure = MakeFailure(reason, path, entry, systemError, value);
}

bool CheckCancelled(const Settings& settings, Outcome& outcome) {
    if (!CancelRequested(settings))
        return false;
    RecordFailure(outcome, PARCELKIT_REASON_CANCELLED, nullptr, nullptr);
    return true;
}

void RecordNote(Outcome& outcome, EntryNote note, const char* entry) {
    // A failed allocation drops only this note; the operation goes on.
    try {
        outcome.notes.push_back(NotedEntry{note, entry});
    } catch (const std::bad_alloc&) {
    }
}

} // namespace parcelkit
