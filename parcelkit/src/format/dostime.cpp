/*
 * Converts between the count of seconds from 2000-01-01, calendar fields, FILETIME values and
 * packed DOS date and time words by integer arithmetic alone, with no time zone lookup. Both
 * calendar directions rest on LeapYearsThrough and MonthSeconds, so they agree on leap years.
 * FileTimeToClampedCalendar and DateRangeOf share the kStartOf2068 bound, while the DOS conversion
 * clamps to the wider DOS range.
 */
#include "format/dostime.h"

namespace parcelkit {

namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr int32_t kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
// The Gregorian rule; from 1901 to 2099 every year divisible by four is a leap year.
bool IsLeapYear(int64_t year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// The month must be 0 to 11, an index into kMonthDays; February (1) gains a day in leap years.
int64_t MonthSeconds(int32_t month, int64_t year) {
    return (kMonthDays[month] + (month == 1 && IsLeapYear(year) ? 1 : 0)) * kSecondsPerDay;
}

int64_t FloorDiv(int64_t value, int64_t divisor) {
    const int64_t quotient = value / divisor;
    // Rounds towards negative infinity for a positive divisor: FloorDiv(-1, 12) is -1 where -1 /
    // 12 is 0.
    return (value % divisor < 0) ? quotient - 1 : quotient;
}

// Leap years from year 1 up to and including `year`.
int64_t LeapYearsThrough(int64_t year) {
    // LeapYearsThrough(1999) is 499 - 19 + 4 = 484 and LeapYearsThrough(2067) is 501: the 17 leap
    // days in kStartOf2068.
    return FloorDiv(year, 4) - FloorDiv(year, 100) + FloorDiv(year, 400);
}

// 2068-01-01 00:00:00, the start of the first year past the stamps' range.
constexpr EpochSeconds kStartOf2068 = (68 * 365 + 17) * kSecondsPerDay;
// 2107-12-31 23:59:58, the last instant a DOS date and time can hold.
constexpr EpochSeconds kLastDosInstant = (108 * 365 + 26) * kSecondsPerDay - 2;

// The fields of the DOS date word (day, month 1-12, years since 1980) and of the DOS time
// word (seconds / 2, minute, hour): where each begins and its mask.
struct DosField {
    int shift;
    uint32_t mask;
};
// Date word: day in bits 0-4, month in 5-8, year in 9-15, so the year field's largest value, 127,
// is 2107.
constexpr DosField kDosDay{0, 0x1F};
constexpr DosField kDosMonth{5, 0x0F};
constexpr DosField kDosYear{9, 0x7F};
constexpr DosField kDosHalfSeconds{0, 0x1F};
constexpr DosField kDosMinute{5, 0x3F};
constexpr DosField kDosHour{11, 0x1F};
constexpr int32_t kDosBaseYear = 1980;

uint32_t Field(DosField field, uint32_t word) {
    return (word >> field.shift) & field.mask;
}
uint32_t Word(DosField field, int32_t value) {
    return (uint32_t(value) & field.mask) << field.shift;
}

} // namespace

CalendarTime EpochSecondsToCalendar(EpochSeconds seconds) {
    CalendarTime calendar{};
    if (seconds < 0)
        return calendar;
    // Whole 400-year cycles (146097 days), then the year within the cycle estimated from
    // its days and corrected upwards.
    int64_t days = seconds / kSecondsPerDay;
    int64_t s = seconds % kSecondsPerDay;
    int64_t year = 2000 + 400 * (days / 146097);
    days %= 146097;
    auto daysBefore = [](int64_t y) { // days from 2000-01-01 to y-01-01 within the cycle
        return (y - 2000) * 365 + LeapYearsThrough(y - 1) - LeapYearsThrough(1999);
    };
    const int64_t cycleStart = year;
    // No year has more than 366 days, so this estimate never passes the true year and the loop
    // only counts up.
    year += days / 366;
    while (daysBefore(year + 1) - daysBefore(cycleStart) <= days)
        ++year;
    days -= daysBefore(year) - daysBefore(cycleStart);
    int32_t month = 0;
    // December is never tested and takes whatever remains. Day 60 of 2000 leaves 29 after January,
    // and February's 29 bring it to 0: March 1.
    while (month < 11 && days * kSecondsPerDay >= MonthSeconds(month, year)) {
        days -= MonthSeconds(month, year) / kSecondsPerDay;
        ++month;
    }
    calendar.day = int32_t(days) + 1;
    calendar.hour = int32_t(s / 3600);
    calendar.minute = int32_t(s % 3600 / 60);
    calendar.second = int32_t(s % 60);
    calendar.month = month;
    calendar.year = int32_t(year - 1900);
    return calendar;
}

EpochSeconds CalendarToEpochSeconds(const CalendarTime& calendar) {
    // A month outside 0-11 carries into the year.
    const int64_t year = int64_t(calendar.year) + 1900 + FloorDiv(calendar.month, 12);
    // Month -1 gives FloorDiv -1, so the year drops by one and the month becomes 11.
    const int32_t month = int32_t(calendar.month - 12 * FloorDiv(calendar.month, 12));

    EpochSeconds total = 0;
    for (int32_t m = 0; m < month; ++m)
        total += MonthSeconds(m, year);
    // These fields are not range-checked, so day 0 lands on the last day of the month before.
    total += ((int64_t(calendar.day) - 1) * 24 + calendar.hour) * 3600 +
             int64_t(calendar.minute) * 60 + calendar.second;
    // Whole years from 2000 on; years before 2000 count backwards.
    const int64_t days = (year - 2000) * 365 + LeapYearsThrough(year - 1) - LeapYearsThrough(1999);
    total += days * kSecondsPerDay;
    return total;
}

bool CalendarToFileTime(const CalendarTime& calendar, uint64_t* fileTime) {
    const int64_t year = int64_t(calendar.year) + 1900;
    if (year < 2000 || calendar.month < 0 || calendar.month > 11 || calendar.day < 1 ||
        calendar.hour < 0 || calendar.hour > 23 || calendar.minute < 0 || calendar.minute > 59 ||
        calendar.second < 0 || calendar.second > 59)
        return false;
    // February 29 of 2001 fails here: 29 days against 28.
    if (int64_t(calendar.day) * kSecondsPerDay > MonthSeconds(calendar.month, year))
        return false;
    const EpochSeconds seconds = CalendarToEpochSeconds(calendar);
    *fileTime = uint64_t(seconds + kEpochOffsetSeconds) * kFileTimeUnitsPerSecond;
    return true;
}

CalendarTime FileTimeToClampedCalendar(uint64_t fileTime) {
    const int64_t seconds = int64_t(fileTime / kFileTimeUnitsPerSecond);
    // 1601-01-01 began at midnight, so the remainder of whole days is the time of day.
    const int64_t timeOfDay = seconds % kSecondsPerDay;
    const int64_t sinceEpoch = seconds - kEpochOffsetSeconds;
    // Before 2000 only the time of day remains, counted from 2000-01-01.
    if (sinceEpoch < 0)
        return EpochSecondsToCalendar(timeOfDay);
    // One day before kStartOf2068 is 2067-12-31 00:00:00, to which the time of day is added.
    if (sinceEpoch >= kStartOf2068)
        return EpochSecondsToCalendar(kStartOf2068 - kSecondsPerDay + timeOfDay);
    return EpochSecondsToCalendar(sinceEpoch);
}

DateRange DateRangeOf(uint64_t fileTime) {
    const int64_t sinceEpoch = int64_t(fileTime / kFileTimeUnitsPerSecond) - kEpochOffsetSeconds;
    if (sinceEpoch < 0)
        return DateRange::Before2000;
    return sinceEpoch >= kStartOf2068 ? DateRange::After2067 : DateRange::Within;
}

uint64_t LocalDosTimeToFileTime(uint32_t dosDate, uint32_t dosTime, int32_t biasMinutes) {
    CalendarTime calendar{};
    calendar.day = int32_t(Field(kDosDay, dosDate));
    // A month field of 0 becomes -1 and carries into the previous December rather than being
    // refused.
    calendar.month = int32_t(Field(kDosMonth, dosDate)) - 1;
    calendar.year = int32_t(kDosBaseYear + Field(kDosYear, dosDate)) - 1900;
    calendar.hour = int32_t(Field(kDosHour, dosTime));
    calendar.minute = int32_t(Field(kDosMinute, dosTime));
    calendar.second = int32_t(Field(kDosHalfSeconds, dosTime)) * 2;
    const int64_t local = CalendarToEpochSeconds(calendar);
    // With a bias of -60 minutes, local 12:00 gives 11:00 UTC.
    const int64_t utc = local + int64_t(biasMinutes) * 60;
    return uint64_t(utc + kEpochOffsetSeconds) * kFileTimeUnitsPerSecond;
}

extern "C" int PARCELKIT_STDCALL ConvertFileTimeToDosDateTime(const FileTimeParts* fileTime,
                                                              uint16_t* dosDate,
                                                              uint16_t* dosTime) noexcept {
    if (!fileTime)
        return 1;
    EpochSeconds seconds =
        int64_t(FileTimeValue(*fileTime) / kFileTimeUnitsPerSecond) - kEpochOffsetSeconds;
    // Unlike FileTimeToClampedCalendar, an early instant also loses its time of day.
    if (seconds < 0)
        seconds = 0;
    if (seconds > kLastDosInstant)
        seconds = kLastDosInstant;
    const CalendarTime calendar = EpochSecondsToCalendar(seconds);
    // Odd seconds are halved down: 23:59:59 is stored as 23:59:58.
    if (dosTime)
        *dosTime = uint16_t(Word(kDosHour, calendar.hour) | Word(kDosMinute, calendar.minute) |
                            Word(kDosHalfSeconds, calendar.second / 2));
    if (dosDate)
        *dosDate = uint16_t(Word(kDosYear, calendar.year + 1900 - kDosBaseYear) |
                            Word(kDosMonth, calendar.month + 1) | Word(kDosDay, calendar.day));
    return 1;
}

} // namespace parcelkit
