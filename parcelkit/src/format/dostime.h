// The library's own count of time and its conversions.
//
// EpochSeconds counts seconds since 2000-01-01 00:00:00 in whatever clock its calendar
// fields were taken from, by the Gregorian calendar (from 1901 to 2099: every year divisible
// by four is a leap year). FILETIME values count 100 ns intervals since 1601-01-01 00:00:00.
#pragma once

#include "core/filetime.h"
#include "parcelkit.h" // PARCELKIT_STDCALL

#include <cstdint>

namespace parcelkit {

using EpochSeconds = int64_t;

struct CalendarTime {
    int32_t second; // 0-59
    int32_t minute; // 0-59
    int32_t hour;   // 0-23
    int32_t day;    // day of month, 1-31
    int32_t month;  // 0-11, 0 = January
    int32_t year;   // counted from 1900: 100 = 2000
};

// The calendar fields of a count; a negative count gives all fields zero.
CalendarTime EpochSecondsToCalendar(EpochSeconds seconds);

// The count of calendar fields. Months outside 0-11 carry into the year, and years before
// 2000 give negative counts, so every field combination has a well-defined answer.
EpochSeconds CalendarToEpochSeconds(const CalendarTime& calendar);

// Calendar fields taken as UTC turned into a FILETIME, as SystemTimeToFileTime does. False,
// with nothing stored, when the fields are no valid date and time from 2000-01-01 on.
bool CalendarToFileTime(const CalendarTime& calendar, uint64_t* fileTime);

// The calendar fields of a FILETIME with the date held to 2000-01-01 ... 2067-12-31: an
// earlier instant gets 2000-01-01 and a later one 2067-12-31, both at its own time of day.
// Sub-second parts are dropped.
CalendarTime FileTimeToClampedCalendar(uint64_t fileTime);

// Where a FILETIME lies against the dates a package holds, 2000-01-01 to 2067-12-31: a date
// outside them is held to the nearest of the two days by FileTimeToClampedCalendar.
enum class DateRange { Within, Before2000, After2067 };
DateRange DateRangeOf(uint64_t fileTime);

// The memory layout of a Windows FILETIME, low half first.
struct FileTimeParts {
    uint32_t low;
    uint32_t high;
};

inline uint64_t FileTimeValue(const FileTimeParts& parts) {
    return (uint64_t(parts.high) << 32) | parts.low;
}
inline FileTimeParts FileTimeOf(uint64_t value) {
    return FileTimeParts{uint32_t(value), uint32_t(value >> 32)};
}

// The FILETIME of DOS words read as local standard time, in a time zone whose standard bias
// is `biasMinutes` (UTC = local standard time + bias). Out-of-range fields carry over as
// CalendarToEpochSeconds carries them.
uint64_t LocalDosTimeToFileTime(uint32_t dosDate, uint32_t dosTime, int32_t biasMinutes);

// The exported conversion is arithmetic alone: no exception can leave it.
extern "C" {

// The library's FileTimeToDosDateTime: the DOS words of the FILETIME's calendar fields, with
// no time zone conversion. Instants before 2000-01-01 give that day at 00:00:00, instants
// after the last DOS date (2107-12-31) give 2107-12-31 23:59:58. Null word pointers are
// skipped. Returns 1; does nothing with a null FILETIME pointer.
int PARCELKIT_STDCALL ConvertFileTimeToDosDateTime(const FileTimeParts* fileTime, uint16_t* dosDate,
                                                   uint16_t* dosTime) noexcept;
}

} // namespace parcelkit
