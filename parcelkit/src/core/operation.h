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

struct Operation {
    SignatureSet signatures;              // the four signatures of the archive's records
    ProgressObserver* observer = nullptr; // told of the entries and data, when set
    Failure failure;                      // the first failure the operation met
    unsigned threads = 0;                 // worker threads; 0 chooses the default
    int deflateLevel = kDeflateLevel;     // the level of every compressor; flags announce it
    // Files of the destination that another program held open, so that an unpack left them
    // with their old contents; the unpack succeeds all the same.
    std::vector<std::string> heldFiles;
    // The caller's flag, looked at between entries and between blocks of data: once it is
    // set, the operation stops and fails as on any other failure, leaving what was there.
    // May be null; any thread may set it.
    const std::atomic<bool>* cancel = nullptr;
    std::vector<NotedEntry> notes; // entries stored otherwise than found, in order
    // Pack: whether an item goes in, by the name it would be stored under ("/" between
    // components) and whether it is a folder; a folder left out takes all below it along.
    // Empty packs every item. Called on the thread that walks the folder.
    std::function<bool(const char* name, bool folder)> include;
};

// Records the failure unless one is already recorded (Failure::Keep). `path` and `entry` may
// be null.
void RecordFailure(Operation& operation, parcelkit_reason reason, const char* path,
                   const char* entry, uint32_t systemError = 0, uint32_t value = 0);

// True when the caller has set the operation's cancel flag. Only reads the flag, so worker
// threads may ask it too.
inline bool CancelRequested(const Operation& operation) {
    return operation.cancel && operation.cancel->load(std::memory_order_relaxed);
}

// True, with PARCELKIT_REASON_CANCELLED recorded, when the caller has set the operation's
// cancel flag. Records into the operation: for the thread that owns it.
bool CheckCancelled(Operation& operation);
// Adds a note about the entry; an allocation failure loses the note, not the entry.
void RecordNote(Operation& operation, EntryNote note, const char* entry);

} // namespace parcelkit
