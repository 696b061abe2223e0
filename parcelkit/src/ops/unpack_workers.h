// The unpack on several threads: worker threads extract whole entries, each through a reader
// of its own, while the caller's thread follows them in the archive's order. The tree, the
// result and the reported failure are those of an unpack on one thread.
#pragma once

#include "core/archive_result.h"

#include <cstdint>
#include <string>
#include <vector>

namespace parcelkit {

struct Operation;

// One entry to extract, with its output path; a folder entry has nothing to extract.
struct ExtractJob {
    int32_t index;
    std::string name;
    std::string path;
    bool folder;
    uint64_t size; // uncompressed bytes, for the progress
    // The folders below the destination that this entry is the first to need, which an
    // unpack on one thread creates just before it: an unpack that stops before this entry
    // leaves them out.
    std::vector<std::string> newFolders;
};

enum class ExtractOutcome {
    Extracted,
    Failed, // the reason is recorded
};

// Extracts one entry through the reader as the unpack does.
ExtractOutcome ExtractOne(Operation& operation, ArchiveReader* archive, int32_t index,
                          const char* path, const char* name);

// Extracts the jobs (entries of the archive, in its order, their folders already made) on
// `threads` threads, the caller's among them (the operation's threadsUsed tells how many
// started). Progress goes to the operation's observer on the caller's thread, in order. Returns the
// number of jobs that succeeded before the first failing one, whose failure is then recorded in the
// operation; nothing of the jobs after it stays, as if the unpack had stopped there.
size_t ExtractOnWorkers(Operation& operation, const char* archivePath,
                        const std::vector<ExtractJob>& jobs, unsigned threads);

} // namespace parcelkit
