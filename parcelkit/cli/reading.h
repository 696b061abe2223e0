// Sizes for the progress lines and summaries: of an open archive's entries, and of a file.
#pragma once

#include "parcelkit_api.h"

#include <cstdint>
#include <string>

namespace parcelkit::cli {

// The entries of an open archive and the sum of their sizes.
struct Totals {
    uint64_t entries = 0;
    uint64_t bytes = 0;
};
Totals ArchiveTotals(parcelkit_reader* reader);

// The size of a file; 0 when it cannot be had.
uint64_t FileSize(const std::string& path);

} // namespace parcelkit::cli
