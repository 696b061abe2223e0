// Fuzz target: the date and time conversions over arbitrary field values. The input is read
// as a FILETIME (8 bytes), a DOS date and time (2 + 2 bytes), a count of seconds (8 bytes)
// and six calendar fields (4 bytes each), little-endian, a short input padded with zeros.
//
// Beside the sanitizers' checks, every answer is checked against what the conversions
// promise: fields in their ranges, and round trips that give back what went in. The time
// zone is UTC, so that DOS words and FILETIME values name the same instants.
#include "format/dostime.h"
#include "parcelkit.h"
#include "scratch.h"

#include <cstdlib>
#include <cstring>
#include <string>

using namespace parcelkit;

namespace {

constexpr int64_t kSecondsPerDay = 86400;

uint64_t Take(const uint8_t*& in, int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= uint64_t(*in++) << (8 * i);
    return value;
}

int DaysInMonth(int month, int64_t year) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    return kDays[month] + (month == 1 && leap ? 1 : 0);
}

bool InRange(const CalendarTime& c) {
    return c.second >= 0 && c.second <= 59 && c.minute >= 0 && c.minute <= 59 && c.hour >= 0 &&
           c.hour <= 23 && c.month >= 0 && c.month <= 11 && c.day >= 1 &&
           c.day <= DaysInMonth(c.month, int64_t(c.year) + 1900);
}

// The count's calendar fields are in range and lead back to the count.
void CheckSeconds(EpochSeconds seconds) {
    const CalendarTime c = EpochSecondsToCalendar(seconds);
    if (seconds < 0) {
        if (c.second || c.minute || c.hour || c.day || c.month || c.year)
            fuzz::Fail("a negative count gave calendar fields");
        return;
    }
    if (seconds >= (int64_t(1) << 37)) // the year would no longer fit its field
        return;
    if (!InRange(c) || CalendarToEpochSeconds(c) != seconds)
        fuzz::Fail("the calendar of " + std::to_string(seconds) + " does not lead back to it");
}

// Calendar fields of any value have a count; valid ones from 2000 on have a FILETIME, which
// gives the same fields back while it lies before 2068.
void CheckCalendar(const CalendarTime& c) {
    CalendarToEpochSeconds(c);
    uint64_t fileTime = 0;
    if (!CalendarToFileTime(c, &fileTime))
        return;
    if (!InRange(c))
        fuzz::Fail("fields out of range gave a FILETIME");
    const CalendarTime back = FileTimeToClampedCalendar(fileTime);
    if (c.year < 168 && std::memcmp(&back, &c, sizeof c) != 0)
        fuzz::Fail("a FILETIME does not give back its calendar fields");
}

// Any FILETIME has DOS words of a valid instant from 2000-01-01 to 2107-12-31; between the
// two they give back the FILETIME's instant, rounded down to even seconds. Its clamped
// calendar lies within 2000-2067.
void CheckFileTime(uint64_t value) {
    const FILETIME fileTime{uint32_t(value), uint32_t(value >> 32)};
    uint16_t date = 0;
    uint16_t time = 0;
    FileTimeToDosDateTime(&fileTime, &date, &time);
    uint16_t onlyDate = 0;
    uint16_t onlyTime = 0;
    FileTimeToDosDateTime(&fileTime, &onlyDate, nullptr);
    FileTimeToDosDateTime(&fileTime, nullptr, &onlyTime);
    if (onlyDate != date || onlyTime != time)
        fuzz::Fail("one DOS word alone differs from both together");
    const int month = (date >> 5 & 0x0F) - 1;
    const int year = 1980 + (date >> 9);
    if (year < 2000 || month < 0 || month > 11 || (date & 0x1F) < 1 ||
        (date & 0x1F) > DaysInMonth(month, year) || (time >> 11) > 23 || (time >> 5 & 0x3F) > 59 ||
        (time & 0x1F) > 29)
        fuzz::Fail("a FILETIME gave DOS words of no valid instant");

    const int64_t seconds = int64_t(value / kFileTimeUnitsPerSecond) - kEpochOffsetSeconds;
    if (seconds >= 0 && seconds < (108 * 365 + 26) * kSecondsPerDay) {
        FILETIME back{};
        DosDateTimeToFileTime(date, time, &back);
        const uint64_t expected = uint64_t(seconds / 2 * 2 + kEpochOffsetSeconds) * 10000000;
        if ((uint64_t(back.dwHighDateTime) << 32 | back.dwLowDateTime) != expected)
            fuzz::Fail("the DOS words of a FILETIME do not lead back to it");
    }
    const CalendarTime clamped = FileTimeToClampedCalendar(value);
    if (!InRange(clamped) || clamped.year < 100 || clamped.year > 167)
        fuzz::Fail("a clamped calendar lies outside 2000-2067");
}

// Any DOS words convert; valid ones from 2000 on come back unchanged.
void CheckDosWords(uint16_t date, uint16_t time) {
    FILETIME fileTime{};
    DosDateTimeToFileTime(date, time, &fileTime);
    const int month = (date >> 5 & 0x0F) - 1;
    const int year = 1980 + (date >> 9);
    const bool valid = year >= 2000 && month >= 0 && month <= 11 && (date & 0x1F) >= 1 &&
                       (date & 0x1F) <= DaysInMonth(month, year) && (time >> 11) <= 23 &&
                       (time >> 5 & 0x3F) <= 59 && (time & 0x1F) <= 29;
    if (!valid)
        return;
    uint16_t backDate = 0;
    uint16_t backTime = 0;
    FileTimeToDosDateTime(&fileTime, &backDate, &backTime);
    if (backDate != date || backTime != time)
        fuzz::Fail("valid DOS words do not come back unchanged");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool utc = ::setenv("TZ", "UTC", 1) == 0;
    if (!utc)
        fuzz::Fail("cannot set the time zone");
    uint8_t padded[44] = {};
    std::memcpy(padded, data, size < sizeof padded ? size : sizeof padded);
    const uint8_t* in = padded;
    const uint64_t fileTime = Take(in, 8);
    const uint16_t date = uint16_t(Take(in, 2));
    const uint16_t time = uint16_t(Take(in, 2));
    const int64_t seconds = int64_t(Take(in, 8));
    CalendarTime calendar{};
    calendar.second = int32_t(Take(in, 4));
    calendar.minute = int32_t(Take(in, 4));
    calendar.hour = int32_t(Take(in, 4));
    calendar.day = int32_t(Take(in, 4));
    calendar.month = int32_t(Take(in, 4));
    calendar.year = int32_t(Take(in, 4));

    CheckSeconds(seconds);
    CheckSeconds(seconds & 0x7FFFFFFF);
    CheckCalendar(calendar);
    CheckFileTime(fileTime);
    CheckDosWords(date, time);
    return 0;
}
