// The Windows FILETIME count: 100-nanosecond intervals since 1601-01-01 00:00:00, and where
// the other epochs fall on it.
#pragma once

#include <cstdint>

namespace parcelkit {

constexpr uint64_t kFileTimeUnitsPerSecond = 10000000;
// Seconds from 1601-01-01 to 1970-01-01 (the POSIX epoch).
constexpr int64_t kPosixEpochOffsetSeconds = 11644473600;
// Seconds from 1601-01-01 to 2000-01-01 (the epoch of EpochSeconds).
constexpr int64_t kEpochOffsetSeconds = 12591158400;

} // namespace parcelkit
