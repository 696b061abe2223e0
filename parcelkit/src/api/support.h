// What every function of the extended C API shares: the caller's options read with their
// defaults, the bridge from an operation's progress to the caller's callback, and the failure
// record, filled from whatever the inner code recorded.
#pragma once

#include "parcelkit.h"
#include "parcelkit_api.h"

#include "core/operation.h"
#include "core/progress.h"
#include "format/format.h"
#include "format/read_window.h"
#include "read/raw_archive.h"
#include "read/reader.h"

#include <atomic>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

// The caller's failure record: the failure, first one kept, with its text, and what the
// operation left for the caller to hear of even when it succeeds.
struct parcelkit_failure {
    parcelkit::Failure failure;
    std::string text;
    std::vector<std::string> held;
    std::vector<std::pair<int, std::string>> notes; // PARCELKIT_NOTE_* and the entry
};

struct parcelkit_cancel {
    std::atomic<bool> set{false};
};

namespace parcelkit::api {

// The caller's options with the defaults for what they do not cover: false when `options`
// is too small to hold its first version.
bool ReadOptions(const parcelkit_options* options, parcelkit_options* out);

// Hands an operation's progress to the caller's callback as running totals.
class ProgressBridge : public ProgressObserver {
  public:
    explicit ProgressBridge(const parcelkit_options& options) : options_(options) {}
    void EntryStarted(const char* name) override;
    void DataProcessed(uint32_t bytes) override;
    void TotalsKnown(uint64_t entries, uint64_t bytes) override;
    // The stored name of the entry begun last; empty before the first.
    const std::string& lastEntry() const { return name_; }

  private:
    // Calls the caller's callback with the counts, unless the cancel flag is set.
    void Tell() const;

    const parcelkit_options& options_;
    uint64_t entries_ = 0;
    uint64_t bytes_ = 0;
    std::string name_;
};

// The kind a call works with: the options', else the one of the archive's extension, else
// the first kind of the table (the request is then refused for its extension).
int KindFor(const parcelkit_options& options, const std::string& archive);

// A field of every kind by rising number, joined by ", " and, before the last one, by `last`:
// "release, package or pattern".
std::string JoinKinds(const char* KindInfo::*field, const char* last);

// Sets up the operation with the options: threads, progress (through `bridge`, which also
// keeps the name of the entry begun last) and cancel.
void Configure(Operation& operation, const parcelkit_options& options, ProgressBridge& bridge);

// Empties the record (null: nothing).
void Clear(parcelkit_failure* failure);

// Records a failure with the text unless one is recorded (Failure::Keep). Null records nothing.
void Record(parcelkit_failure* failure, parcelkit_reason reason, const std::string& text,
            const std::string& path = {}, const std::string& entry = {}, uint32_t systemError = 0,
            uint64_t value = 0);
// Records `found` unless a failure is recorded, its text (FailureText) after `what` ("" or a
// lead-in such as "'a.rel' could not be unpacked into 'out': "). A record of no failure
// changes nothing.
void Record(parcelkit_failure* failure, const Failure& found, const std::string& what);
// Records the reason of a result code of the request checks (4 to 8).
void RecordRequestCode(parcelkit_failure* failure, int code, const std::string& archive,
                       const std::string& folder, int kind);

// Tells the reader's progress the totals of the entries at `indexes` (null: every entry).
void TellTotals(parcelkit_reader& reader, const std::vector<int32_t>* indexes);

// Keeps the operation's held files and notes in the record (null: nothing).
void KeepOutcome(parcelkit_failure* failure, const Outcome& outcome);

// Runs `work`, which returns a result code: memory that cannot be had fails the call with
// OUT_OF_MEMORY, any other exception with FAILED; nothing leaves the library.
template <typename Work> int Guarded(parcelkit_failure* failure, Work&& work) {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        try {
            Record(failure, PARCELKIT_REASON_OUT_OF_MEMORY, "not enough memory");
        } catch (...) {
        }
    } catch (...) {
    }
    return PARCELKIT_FAILED;
}

} // namespace parcelkit::api

// An archive open for reading, with the operation its reads report to.
struct parcelkit_reader {
    explicit parcelkit_reader(const parcelkit_options& settings)
        : options(settings), bridge(options) {}
    ~parcelkit_reader() { parcelkit::CloseReader(handle); }

    parcelkit_options options;
    parcelkit::api::ProgressBridge bridge;
    parcelkit::Operation operation;
    parcelkit::ArchiveReader* handle = nullptr;
    // Where the archive's bytes come from when it is no file; null for the file at `path`.
    // For a source, `path` only names the archive in texts.
    std::unique_ptr<parcelkit::ByteSource> source;
    std::string path;
    size_t count = 0;
    // What a look at all records finds, made on the first test: the reader does not look at
    // the encryption flag, which the look does.
    bool surveyed = false;
    parcelkit::Failure survey;
    // The stored names and the first entry of each, made on the first lookup by name, as far
    // as the central directory can be read (namesKnown entries).
    bool named = false;
    size_t namesKnown = 0;
    std::unordered_map<std::string, size_t> names;
};

namespace parcelkit::api {} // namespace parcelkit::api

// One entry's data read piece by piece; closed before its reader.
struct parcelkit_entry_stream {
    parcelkit_entry_stream(parcelkit_reader& reader, size_t index) : reader(reader), index(index) {}
    ~parcelkit_entry_stream() { parcelkit::CloseEntryPull(pull); }

    parcelkit_reader& reader;
    size_t index;
    parcelkit::EntryPull* pull = nullptr;
};
