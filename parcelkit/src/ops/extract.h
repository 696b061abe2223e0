// Extracting chosen entries into a folder without clearing it: each file is written into a
// staging folder at the top of the destination and renamed into place when complete, so a
// failed entry leaves what was there. Folders are made one level at a time, never through a
// link that leads out of the destination.
#pragma once

#include "core/operation.h"
#include "parcelkit_api.h"
#include "read/reader.h"

#include <cstdint>
#include <string>
#include <vector>

namespace parcelkit {

// Where an extraction tells its failures and what became of each chosen entry.
class ExtractReport {
  public:
    // A failure; the report keeps the first one.
    virtual void Failed(parcelkit_reason reason, const std::string& text,
                        const std::string& path = {}, const std::string& entry = {},
                        uint32_t systemError = 0, uint64_t value = 0) = 0;
    // The caller cancelled: this failure takes the place of any before it.
    virtual void Cancelled() = 0;
    // The chosen entries, before the first of them is extracted.
    virtual void Chosen(const std::vector<int32_t>& indexes) = 0;
    // What became of a chosen entry (PARCELKIT_EXTRACTED, PARCELKIT_KEPT, ...), with the path
    // it is at or the failure's text, and its size.
    virtual void Told(const std::string& name, int outcome, const std::string& detail,
                      uint64_t size) = 0;

  protected:
    ~ExtractReport() = default;
};

struct ExtractRequest {
    ArchiveReader* reader = nullptr; // the open archive, which reports to the operation
    std::string archive;             // how texts name the archive
    size_t count = 0;                // the archive's entries
    std::string folder;
    // Stored names or shell patterns (* ? [...]); none chooses every entry.
    std::vector<std::string> patterns;
    bool overwrite = false; // a file already at an entry's place is replaced, else kept
};

// Extracts the chosen entries into the folder, made when missing. An entry that fails does
// not stop the others, except a full disk; a cancel stops before the next entry. Nothing is
// written when a pattern chooses nothing or a chosen name leads outside the folder.
// kResultOk, or kResultFailed with the failure told to the report.
int ExtractEntries(const ExtractRequest& request, Operation& operation, ExtractReport& report);

} // namespace parcelkit
