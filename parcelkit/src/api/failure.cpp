// The failure record and the cancel flag of the extended C API.
#include "api/support.h"

#include <new>

extern "C" {

// Gives C callers the failure record's fields and a cancel flag. Every reader of a record accepts
// a null record and answers with NONE, 0, an empty string or a null pointer, so a caller may pass
// no record at all. Both objects are made with nothrow new, so a failed allocation returns null
// instead of throwing across the C boundary, and deleting either is safe on null.
parcelkit_failure* parcelkit_failure_new(void) {
    return new (std::nothrow) parcelkit_failure();
}

void parcelkit_failure_free(parcelkit_failure* failure) {
    delete failure;
}

parcelkit_reason parcelkit_failure_reason(const parcelkit_failure* failure) {
    return failure ? failure->failure.reason : PARCELKIT_REASON_NONE;
}

const char* parcelkit_failure_entry(const parcelkit_failure* failure) {
    return failure ? failure->failure.entry.c_str() : "";
}

const char* parcelkit_failure_path(const parcelkit_failure* failure) {
    return failure ? failure->failure.path.c_str() : "";
}

uint32_t parcelkit_failure_system_error(const parcelkit_failure* failure) {
    return failure ? failure->failure.systemError : 0;
}

uint64_t parcelkit_failure_value(const parcelkit_failure* failure) {
    if (!failure)
        return 0;
    // A name that cannot be held gives the caller the number of its problem.
    const parcelkit::Failure& found = failure->failure;
    return found.reason == PARCELKIT_REASON_NAME_NOT_HELD ? uint64_t(found.nameProblem)
                                                          : found.value;
}

const char* parcelkit_failure_text(const parcelkit_failure* failure) {
    return failure ? failure->text.c_str() : "";
}

size_t parcelkit_failure_held_count(const parcelkit_failure* failure) {
    return failure ? failure->held.size() : 0;
}

const char* parcelkit_failure_held_file(const parcelkit_failure* failure, size_t index) {
    // An index at or past the held count gives null rather than the empty string the other text
    // readers give.
    return failure && index < failure->held.size() ? failure->held[index].c_str() : nullptr;
}

size_t parcelkit_failure_note_count(const parcelkit_failure* failure) {
    return failure ? failure->notes.size() : 0;
}

// Returns the note's number and, when entry is not null, points it at the note's entry name. An
// index out of range returns 0 and leaves entry as it was.
int parcelkit_failure_note(const parcelkit_failure* failure, size_t index, const char** entry) {
    if (!failure || index >= failure->notes.size())
        return 0;
    if (entry)
        *entry = failure->notes[index].second.c_str();
    // The pointer handed out belongs to the record and lasts only while the record is neither
    // changed nor freed.
    return failure->notes[index].first;
}

parcelkit_cancel* parcelkit_cancel_new(void) {
    return new (std::nothrow) parcelkit_cancel();
}

void parcelkit_cancel_set(parcelkit_cancel* cancel) {
    // The store orders no other memory; it only raises the flag, and a null cancel is ignored.
    if (cancel)
        cancel->set.store(true, std::memory_order_relaxed);
}

void parcelkit_cancel_free(parcelkit_cancel* cancel) {
    delete cancel;
}
}
