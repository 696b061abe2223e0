// Calendar arithmetic counted from 2000 and the DOS date and time conversions.
#include "format/dostime.h"
#include "parcelkit.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace parcelkit {
namespace {

using test::FileTimeOfUtc;
using test::ScopedTimeZone;

constexpr int64_t kDay = 86400;

struct CalendarCase {
    EpochSeconds seconds;
    int year, month, day, hour, minute, second; // full year, month 1-12
};

TEST(EpochSecondsToCalendar, SplitsCountsIntoCalendarFields) {
    const CalendarCase cases[] = {
        {0, 2000, 1, 1, 0, 0, 0},
        {59 * kDay, 2000, 2, 29, 0, 0, 0},
        {60 * kDay, 2000, 3, 1, 0, 0, 0},
        {366 * kDay - 1, 2000, 12, 31, 23, 59, 59},
        {366 * kDay, 2001, 1, 1, 0, 0, 0},
        {425 * kDay + 3723, 2001, 3, 1, 1, 2, 3},
        {(366 + 365 + 365 + 365) * kDay + 59 * kDay, 2004, 2, 29, 0, 0, 0},
        {2147483647, 2068, 1, 19, 3, 14, 7},
    };
    for (const auto& c : cases) {
        const CalendarTime t = EpochSecondsToCalendar(c.seconds);
        EXPECT_EQ(t.year + 1900, c.year) << c.seconds;
        EXPECT_EQ(t.month + 1, c.month) << c.seconds;
        EXPECT_EQ(t.day, c.day) << c.seconds;
        EXPECT_EQ(t.hour, c.hour) << c.seconds;
        EXPECT_EQ(t.minute, c.minute) << c.seconds;
        EXPECT_EQ(t.second, c.second) << c.seconds;
    }
}

TEST(EpochSecondsToCalendar, NegativeCountGivesAllFieldsZero) {
    for (EpochSeconds seconds : {EpochSeconds(-1), EpochSeconds(-kDay * 400)}) {
        const CalendarTime t = EpochSecondsToCalendar(seconds);
        EXPECT_EQ(t.second | t.minute | t.hour | t.day | t.month | t.year, 0) << seconds;
    }
}

TEST(CalendarToEpochSeconds, CountsSecondsSince2000) {
    EXPECT_EQ(CalendarToEpochSeconds(CalendarTime{0, 0, 0, 1, 2, 101}), 425 * kDay);
    EXPECT_EQ(CalendarToEpochSeconds(CalendarTime{0, 0, 0, 1, 0, 100}), 0);
    // A month past December carries into the next year; years before 2000 count backwards.
    EXPECT_EQ(CalendarToEpochSeconds(CalendarTime{0, 0, 0, 1, 12, 100}), 366 * kDay);
    EXPECT_EQ(CalendarToEpochSeconds(CalendarTime{59, 59, 23, 31, 11, 99}), -1);
    EXPECT_EQ(CalendarToEpochSeconds(CalendarTime{0, 0, 0, 1, 0, 80}), -(20 * 365 + 5) * kDay);
}

TEST(CalendarToEpochSeconds, InvertsEpochSecondsToCalendarOverTheWholeRange) {
    for (EpochSeconds s = 0; s < 2147483647; s += 7777777)
        EXPECT_EQ(CalendarToEpochSeconds(EpochSecondsToCalendar(s)), s);
    EXPECT_EQ(CalendarToEpochSeconds(EpochSecondsToCalendar(2147483647)), 2147483647);
}

TEST(CalendarToFileTime, TakesTheFieldsAsUtcAndRejectsInvalidDates) {
    uint64_t fileTime = 0;
    ASSERT_TRUE(CalendarToFileTime(CalendarTime{34, 22, 6, 2, 3, 119}, &fileTime));
    EXPECT_EQ(fileTime, FileTimeOfUtc(2019, 4, 2, 6, 22, 34));
    ASSERT_TRUE(CalendarToFileTime(CalendarTime{0, 0, 0, 29, 1, 100}, &fileTime));
    EXPECT_EQ(fileTime, FileTimeOfUtc(2000, 2, 29, 0, 0, 0));
    const CalendarTime invalid[] = {
        {0, 0, 0, 0, 0, 0},    // the fields of a negative count
        {0, 0, 0, 30, 1, 100}, // 2000-02-30
        {0, 0, 0, 29, 1, 101}, // 2001-02-29
        {0, 0, 24, 1, 0, 100}, // hour 24
        {60, 0, 0, 1, 0, 100}, // second 60
        {0, 0, 0, 1, 12, 100}, // month 12
        {0, 0, 0, 31, 11, 99}, // 1999
    };
    for (const CalendarTime& t : invalid) {
        uint64_t untouched = 42;
        EXPECT_FALSE(CalendarToFileTime(t, &untouched)) << t.year << "-" << t.month << "-" << t.day;
        EXPECT_EQ(untouched, 42u);
    }
}

TEST(FileTimeToClampedCalendar, HoldsTheDateInsideTheStampRange) {
    struct Case {
        uint64_t fileTime;
        int year, month, day, hour, minute, second;
    };
    const Case cases[] = {
        {FileTimeOfUtc(2019, 4, 2, 6, 22, 34) + 9999999, 2019, 4, 2, 6, 22, 34},
        {FileTimeOfUtc(1999, 12, 31, 23, 59, 59), 2000, 1, 1, 23, 59, 59},
        {FileTimeOfUtc(1980, 6, 15, 13, 45, 10), 2000, 1, 1, 13, 45, 10},
        {FileTimeOfUtc(2067, 12, 31, 23, 59, 59), 2067, 12, 31, 23, 59, 59},
        {FileTimeOfUtc(2068, 1, 1, 0, 0, 1), 2067, 12, 31, 0, 0, 1},
        {FileTimeOfUtc(2500, 7, 4, 12, 0, 0), 2067, 12, 31, 12, 0, 0},
    };
    for (const auto& c : cases) {
        const CalendarTime t = FileTimeToClampedCalendar(c.fileTime);
        EXPECT_EQ(t.year + 1900, c.year) << c.fileTime;
        EXPECT_EQ(t.month + 1, c.month) << c.fileTime;
        EXPECT_EQ(t.day, c.day) << c.fileTime;
        EXPECT_EQ(t.hour * 3600 + t.minute * 60 + t.second,
                  c.hour * 3600 + c.minute * 60 + c.second)
            << c.fileTime;
    }
}

#ifndef _WIN32
// The exports under their plain names exist on Linux only. On Windows kernel32 owns the names
// and the DLL's decorated exports are checked from a C caller (tests/windows/caller.c); a
// process under Wine also keeps the time zone it started with, whatever TZ is set to later.

// The exported conversion, through the public header.
TEST(FileTimeToDosDateTime, StoresTheCalendarFieldsAsDosWords) {
    struct Case {
        uint64_t fileTime;
        uint16_t date, time;
    };
    const Case cases[] = {
        {FileTimeOfUtc(2019, 4, 2, 6, 22, 34), 0x4E82, 0x32D1},
        {FileTimeOfUtc(2019, 4, 2, 6, 22, 35), 0x4E82, 0x32D1}, // odd seconds round down
        {FileTimeOfUtc(1999, 12, 31, 23, 59, 59), 0x2821, 0},   // before 2000: 2000-01-01
        {0, 0x2821, 0},
        {FileTimeOfUtc(2000, 2, 29, 23, 59, 58), 0x285D, 0xBF7D},
        {FileTimeOfUtc(2100, 3, 1, 0, 0, 0), 0xF061, 0}, // 2100 has no February 29
        {FileTimeOfUtc(2107, 12, 31, 23, 59, 58), 0xFF9F, 0xBF7D},
        {FileTimeOfUtc(2200, 1, 1, 0, 0, 0), 0xFF9F, 0xBF7D}, // past the last DOS date: held there
        {~uint64_t(0), 0xFF9F, 0xBF7D},
    };
    for (const auto& c : cases) {
        const FILETIME ft{uint32_t(c.fileTime), uint32_t(c.fileTime >> 32)};
        uint16_t date = 0xAAAA, time = 0xAAAA;
        EXPECT_EQ(FileTimeToDosDateTime(&ft, &date, &time), 1);
        EXPECT_EQ(date, c.date) << std::hex << c.fileTime;
        EXPECT_EQ(time, c.time) << std::hex << c.fileTime;
    }
}

TEST(FileTimeToDosDateTime, NullPointersSkipTheirWord) {
    const uint64_t value = FileTimeOfUtc(2019, 4, 2, 6, 22, 34);
    const FILETIME ft{uint32_t(value), uint32_t(value >> 32)};
    uint16_t date = 0xAAAA, time = 0xAAAA;
    EXPECT_EQ(FileTimeToDosDateTime(&ft, nullptr, &time), 1);
    EXPECT_EQ(time, 0x32D1);
    EXPECT_EQ(FileTimeToDosDateTime(&ft, &date, nullptr), 1);
    EXPECT_EQ(date, 0x4E82);
    EXPECT_EQ(FileTimeToDosDateTime(&ft, nullptr, nullptr), 1);
    // A missing FILETIME leaves both words alone.
    date = time = 0xAAAA;
    EXPECT_EQ(FileTimeToDosDateTime(nullptr, &date, &time), 1);
    EXPECT_EQ(date, 0xAAAA);
    EXPECT_EQ(time, 0xAAAA);
}

TEST(DosDateTimeToFileTime, ReadsLocalStandardTimeWithTheBiasOfTheMoment) {
    struct Case {
        const char* tz;
        uint32_t date, time;
        uint64_t utc;
    };
    const Case cases[] = {
        // 2000-01-01 01:00:00 one hour east of UTC (bias -60) is midnight UTC.
        {"UTC-1", 0x2821, 0x0800, FileTimeOfUtc(2000, 1, 1, 0, 0, 0)},
        {"UTC0", 0x4E82, 0x32D1, FileTimeOfUtc(2019, 4, 2, 6, 22, 34)},
        // Standard bias only: a summer date in a zone with daylight saving still moves by 5 h.
        {"EST5EDT", 0x4E82, 0x32D1, FileTimeOfUtc(2019, 4, 2, 11, 22, 34)},
        {"UTC-5:30", 0x4E82, 0x32D1, FileTimeOfUtc(2019, 4, 2, 0, 52, 34)},
        // Only the low 16 bits of each word count; 1980 dates lie before the count's start.
        {"UTC0", 0xFFFF4E82, 0xFFFF32D1, FileTimeOfUtc(2019, 4, 2, 6, 22, 34)},
        {"UTC0", 0x0021, 0, FileTimeOfUtc(1980, 1, 1, 0, 0, 0)},
        {"UTC0", 0xFF9F, 0xBF7D, FileTimeOfUtc(2107, 12, 31, 23, 59, 58)},
    };
    for (const auto& c : cases) {
        ScopedTimeZone zone(c.tz);
        FILETIME ft{0, 0};
        EXPECT_EQ(DosDateTimeToFileTime(c.date, c.time, &ft), 1);
        EXPECT_EQ((uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime, c.utc) << c.tz;
    }
    EXPECT_EQ(DosDateTimeToFileTime(0x2821, 0, nullptr), 1);
}
#endif

TEST(DosDateTimeToFileTime, OutOfRangeFieldsCarryOver) {
    // Month 13 of 2000 is January 2001; month 0 is December of the year before.
    EXPECT_EQ(LocalDosTimeToFileTime((20 << 9) | (13 << 5) | 1, 0, 0),
              FileTimeOfUtc(2001, 1, 1, 0, 0, 0));
    EXPECT_EQ(LocalDosTimeToFileTime((20 << 9) | (0 << 5) | 1, 0, 0),
              FileTimeOfUtc(1999, 12, 1, 0, 0, 0));
}

TEST(DosDateTimeToFileTime, TheBiasLeadsFromLocalStandardTimeToUtc) {
    // 2000-01-01 09:00:00 in a zone nine hours ahead (bias -540) is midnight UTC, and
    // 2000-01-01 00:00:00 in one five hours behind (bias 300) is 05:00 UTC.
    EXPECT_EQ(LocalDosTimeToFileTime(0x2821, 9 << 11, -540), FileTimeOfUtc(2000, 1, 1, 0, 0, 0));
    EXPECT_EQ(LocalDosTimeToFileTime(0x2821, 0, 300), FileTimeOfUtc(2000, 1, 1, 5, 0, 0));
}

} // namespace
} // namespace parcelkit
