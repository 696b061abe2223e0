// The state of one pack, unpack, listing or test: everything a call works with travels in
// its Operation, so that any number of calls may run at once, each with its own.
#pragma once

#include "core/failure.h"
#include "core/progress.h"
#include "core/signatures.h"
#include "parcelkit_api.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace parcelkit {

// The deflate level of the entries that an operation compresses, unless it chooses another.
constexpr int kDeflateLevel = 8;

// What an archive stores other than the source gave it, for the user to hear of: a date
// outside 2000-2067, held to the nearest of them, or a file whose size changed while it was
// read, stored as read.
enum class EntryNote { DatedBefore2000, DatedAfter2067, SizeChanged };

struct NotedEntry {
    EntryNote note;
    std::string entry; // the stored name
};

// What the caller asked of an operation: set before it runs, read while it runs. The
// signatures are the one setting an operation may choose itself (from the archive's extension,
// or as it probes the kinds).
struct Settings {
    SignatureSet signatures;              // the four signatures of the archive's records
    ProgressObserver* observer = nullptr; // told of the entries and data, when set
    unsigned threads = 0;                 // worker threads; 0 chooses the default
    int deflateLevel = kDeflateLevel;     // the level of every compressor; flags announce it
    // The caller's flag, looked at between entries and between blocks of data: once it is
    // set, the operation stops and fails as on any other failure, leaving what was there.
    // May be null; any thread may set it.
    const std::atomic<bool>* cancel = nullptr;
    // Pack: whether an item goes in, by the name it would be stored under ("/" between
    // components) and whether it is a folder; a folder left out takes all below it along.
    // Empty packs every item. Called on the thread that walks the folder.
    std::function<bool(const char* name, bool folder)> include;
};

// What happened: filled while the operation runs, for the caller to read after it.
struct Outcome {
    Failure failure; // the first failure the operation met
    // Files of the destination that another program held open, so that an unpack left them
    // with their old contents; the unpack succeeds all the same.
    std::vector<std::string> heldFiles;
    std::vector<NotedEntry> notes; // entries stored otherwise than found, in order
    // Pack, unpack: the threads that did the work, the caller's among them; fewer than asked
    // for when the system would start no more. 0 until the work begins.
    unsigned threadsUsed = 0;
};

// One operation: the settings it runs with and its outcome. A part of the work that reads the
// settings alone, or records into an outcome of its own, takes that half only.
struct Operation : Settings, Outcome {};

// Records the failure unless one is already recorded (Failure::Keep). `path` and `entry` may
// be null.
void RecordFailure(Outcome& outcome, parcelkit_reason reason, const char* path, const char* entry,
                   uint32_t systemError = 0, uint32_t value = 0);

// True when the caller has set the cancel flag. Only reads the flag, so worker threads may
// ask it too.
inline bool CancelRequested(const Settings& settings) {
    return settings.cancel && settings.cancel->load(std::memory_order_relaxed);
}

// True, with PARCELKIT_REASON_CANCELLED recorded in `outcome`, when the caller has set the
// cancel flag of `settings`. For the thread that owns the outcome.
bool CheckCancelled(const Settings& settings, Outcome& outcome);
inline bool CheckCancelled(Operation& operation) {
    return CheckCancelled(operation, operation);
}
// Adds a note about the entry; an allocation failure loses the note, not the entry.
void RecordNote(Outcome& outcome, EntryNote note, const char* entry);

} // namespace parcelkit
