// The state of one pack, unpack, listing or test: everything a call works with travels in
// its Operation, so that any number of calls may run at once, each with its own.
#pragma once

#include "core/progress.h"
#include "core/signatures.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace parcelkit {

// Why an operation failed, for callers that tell their users more than a result code.
enum class FailureReason {
    None,
    System,            // a call of the system failed: FailureDetail::systemError says why
    EntryCount,        // the archive would hold more entries than its 16-bit counts take
    FileTooLarge,      // a file of 4 GiB - 1 bytes or more, a size the format cannot hold
    ArchiveTooLarge,   // the archive would reach 4 GiB
    NameTooLong,       // a path or stored name does not fit in 260 bytes
    SpecialFile,       // a FIFO, socket or device where a file or folder was expected
    UnsupportedMethod, // an entry compressed with another method (FailureDetail::value)
    Encrypted,         // an encrypted entry
    Zip64,             // an archive with 64-bit extensions
    StandardZip,       // an archive with the signatures of a standard ZIP file
    Damaged,           // the archive's records or data are damaged
    UnsafeName,        // an entry name that leads outside the destination
    NameNotHeld,       // a name this system cannot hold as it stands (value: a NameProblem)
    InsideDestination, // the archive lies inside the folder it would be unpacked into
    OutOfMemory,       // memory for a compressor or decompressor could not be had
    NotAFolder,        // a file stands where the destination folder must be
    ReservedName,      // an entry name that staging reserves for itself
    Cancelled,         // the caller's cancel flag was set
    LinkLoop,          // a link that leads back into a folder above it (FailureDetail::path)
};

struct FailureDetail {
    FailureReason reason = FailureReason::None;
    uint32_t systemError = 0; // errno on POSIX, GetLastError() on Windows (reason System)
    uint32_t value = 0;       // a number the reason concerns, such as the method
    std::string path;         // the file or folder concerned
    std::string entry;        // the stored name concerned, when there is one
    std::string otherEntry;   // NameNotHeld: the earlier entry that lands in the same place
};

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
    FailureDetail failure;                // the first failure the operation met
    unsigned threads = 0;                 // worker threads; 0 chooses the default
    // Files of the destination that another program held open, so that an unpack left them
    // with their old contents; the unpack succeeds all the same.
    std::vector<std::string> heldFiles;
    // The caller's flag, looked at between entries and between blocks of data: once it is
    // set, the operation stops and fails as on any other failure, leaving what was there.
    // May be null; any thread may set it.
    const std::atomic<bool>* cancel = nullptr;
    std::vector<NotedEntry> notes; // entries stored otherwise than found, in order
};

// Records the failure unless one is already recorded: the first failure decides. `path` and
// `entry` may be null.
void RecordFailure(Operation& operation, FailureReason reason, const char* path, const char* entry,
                   uint32_t systemError = 0, uint32_t value = 0);

// True when the caller has set the operation's cancel flag. Only reads the flag, so worker
// threads may ask it too.
inline bool CancelRequested(const Operation& operation) {
    return operation.cancel && operation.cancel->load(std::memory_order_relaxed);
}

// True, with FailureReason::Cancelled recorded, when the caller has set the operation's
// cancel flag. Records into the operation: for the thread that owns it.
bool CheckCancelled(Operation& operation);
// Adds a note about the entry; an allocation failure loses the note, not the entry.
void RecordNote(Operation& operation, EntryNote note, const char* entry);

} // namespace parcelkit
