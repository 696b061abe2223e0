/*
 * Sums an open archive's entry sizes and reads a file's size, for the progress lines and
 * summaries.
 */
#include "reading.h"

#include <filesystem>
#include <system_error>

namespace parcelkit::cli {

Totals ArchiveTotals(parcelkit_reader* reader) {
    Totals totals;
    totals.entries = parcelkit_entry_count(reader);
    parcelkit_entry entry;
    for (size_t index = 0; index < totals.entries; ++index)
        if (parcelkit_describe(reader, index, &entry, nullptr) == PARCELKIT_OK)
            totals.bytes += entry.size;
    return totals;
}

uint64_t FileSize(const std::string& path) {
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(path, error);
    return error ? 0 : uint64_t(size);
}

} // namespace parcelkit::cli
