/*
 * Turns counts, sizes, times, attribute bits and stored names into the short texts the tool
 * prints. Name, path and JSON forms come from the library's parcelkit_display_text, which is asked
 * twice: once for the length, then to fill a buffer of that size. Numbers go through snprintf or
 * strftime into fixed 32-byte buffers. Times show as "-" when they cannot be shown. Widths and
 * tails count UTF-8 characters by their lead bytes.
 */
#include "text.h"

#include "parcelkit_api.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <new>

namespace parcelkit::cli {

namespace {

// Reports whether the seconds survive conversion to time_t, where that type is too narrow for some
// int64_t values.
bool ToTime(int64_t seconds, std::time_t* out) {
    *out = std::time_t(seconds);
    return int64_t(*out) == seconds;
}

std::string Format(const std::tm* parts, const char* format) {
    // A null calendar from localtime or gmtime, and a result that does not fit the 32 bytes
    // (strftime answers 0), both become "-".
    if (!parts)
        return "-";
    char text[32];
    return std::strftime(text, sizeof text, format, parts) ? text : "-";
}

// The library's display form of a text.
std::string DisplayText(const std::string& text, int form) {
    const size_t length = parcelkit_display_text(text.data(), text.size(), form, nullptr, 0);
    if (length == PARCELKIT_TEXT_FAILED)
        throw std::bad_alloc(); // the forms and texts given are sound: memory ran out
    // One byte more than the reported length, for the terminator the second call writes.
    std::string shown(length + 1, '\0');
    if (parcelkit_display_text(text.data(), text.size(), form, &shown[0], shown.size()) != length)
        throw std::bad_alloc(); // the second call can run out of memory too
    shown.pop_back();           // the NUL
    return shown;
}

} // namespace

std::string Quoted(const std::string& path) {
    return DisplayText(path, PARCELKIT_TEXT_PATH);
}

std::string JsonString(const std::string& text) {
    return DisplayText(text, PARCELKIT_TEXT_JSON);
}

std::string DisplayName(const std::string& name) {
    return DisplayText(name, PARCELKIT_TEXT_NAME);
}

std::string EntriesText(uint64_t count) {
    return std::to_string(count) + (count == 1 ? " entry" : " entries");
}

double SavedPercent(uint64_t packed, uint64_t size) {
    if (!size)
        return 0.0;
    // packed 250, size 1000: 1 - 0.25 = 0.75, times 1000 is 750, rounded and divided by 10 gives
    // 75.0.
    const double rounded = std::round(1000.0 * (1.0 - double(packed) / double(size))) / 10.0;
    return rounded == 0.0 ? 0.0 : rounded; // never "-0.0"
}

std::string SavedPercentText(uint64_t packed, uint64_t size) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%%", SavedPercent(packed, size));
    return text;
}

std::string SecondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", seconds);
    return text;
}

std::string HumanBytes(double bytes) {
    const char* const units[] = {"B", "KiB", "MiB", "GiB"};
    int unit = 0;
    // Stops at GiB, so 5 TiB shows as "5120.0 GiB"; 1536 gives "1.5 KiB", while 1023 gives "1023
    // B" with no decimals.
    while (bytes >= 1024 && unit < 3) {
        bytes /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit ? "%.1f %s" : "%.0f %s", bytes, units[unit]);
    return text;
}

std::string LocalTimeText(int64_t seconds) {
    std::time_t time;
    return ToTime(seconds, &time) ? Format(std::localtime(&time), "%Y-%m-%d %H:%M:%S") : "-";
}

std::string UtcTimeText(int64_t seconds) {
    std::time_t time;
    return ToTime(seconds, &time) ? Format(std::gmtime(&time), "%Y-%m-%dT%H:%M:%SZ") : "-";
}

namespace {

// The table's order fixes the letters' order, "drhsa", and the names' order.
const struct {
    uint32_t bit;
    char letter;
    const char* name;
} kAttributes[] = {{PARCELKIT_ATTR_DIRECTORY, 'd', "directory"},
                   {PARCELKIT_ATTR_READONLY, 'r', "readonly"},
                   {PARCELKIT_ATTR_HIDDEN, 'h', "hidden"},
                   {PARCELKIT_ATTR_SYSTEM, 's', "system"},
                   {PARCELKIT_ATTR_ARCHIVE, 'a', "archive"}};

} // namespace

std::string AttributeLetters(uint32_t attributes) {
    std::string letters;
    for (const auto& attribute : kAttributes)
        letters += (attributes & attribute.bit) ? attribute.letter : '-';
    return letters;
}

std::vector<std::string> AttributeNames(uint32_t attributes) {
    std::vector<std::string> names;
    for (const auto& attribute : kAttributes)
        if (attributes & attribute.bit)
            names.emplace_back(attribute.name);
    return names;
}

size_t DisplayWidth(const std::string& text) {
    size_t width = 0;
    for (const char c : text)
        width += (uint8_t(c) & 0xC0) != 0x80;
    return width;
}

std::string DisplayTail(const std::string& text, size_t columns) {
    if (DisplayWidth(text) <= columns)
        return text;
    if (columns < 3)
        return std::string(columns, '.');
    // Step back from the end one character at a time.
    size_t start = text.size();
    // Stops on a lead byte, so no character is split. "abcdef" in 5 columns keeps 2 characters and
    // gives "...ef".
    for (size_t kept = 0; kept < columns - 3 && start > 0;) {
        --start;
        if ((uint8_t(text[start]) & 0xC0) != 0x80)
            ++kept;
    }
    return "..." + text.substr(start);
}

std::string HexBytes(const std::string& text) {
    std::string hex;
    for (const char c : text) {
        char digits[4];
        // The uint8_t cast keeps a negative char such as '\xff' as "ff"; digits holds the two
        // digits and the NUL.
        std::snprintf(digits, sizeof digits, "%02x", unsigned(uint8_t(c)));
        hex += digits;
    }
    return hex;
}

} // namespace parcelkit::cli
