#include "text.h"

#include "parcelkit_api.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace parcelkit::cli {

namespace {

bool ToTime(int64_t seconds, std::time_t* out) {
    *out = std::time_t(seconds);
    return int64_t(*out) == seconds;
}

std::string Format(const std::tm* parts, const char* format) {
    if (!parts)
        return "-";
    char text[32];
    return std::strftime(text, sizeof text, format, parts) ? text : "-";
}

} // namespace

std::string EntriesText(uint64_t count) {
    return std::to_string(count) + (count == 1 ? " entry" : " entries");
}

double SavedPercent(uint64_t packed, uint64_t size) {
    if (!size)
        return 0.0;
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

std::string AttributeNamesJson(uint32_t attributes) {
    std::string json = "[";
    for (const auto& attribute : kAttributes) {
        if (!(attributes & attribute.bit))
            continue;
        if (json.size() > 1)
            json += ", ";
        json += JsonString(attribute.name);
    }
    return json + "]";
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
        std::snprintf(digits, sizeof digits, "%02x", unsigned(uint8_t(c)));
        hex += digits;
    }
    return hex;
}

std::string JsonString(const std::string& text) {
    std::string json = "\"";
    for (size_t i = 0; i < text.size();) {
        const uint8_t c = uint8_t(text[i]);
        const size_t length = c < 0x80 ? 1 : Utf8Length(text, i);
        if (c == '"' || c == '\\') {
            json += '\\';
            json += char(c);
        } else if (c < 0x20 || c == 0x7F || length == 0) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            json += escape;
        } else {
            json.append(text, i, length);
            i += length;
            continue;
        }
        ++i;
    }
    return json + "\"";
}

} // namespace parcelkit::cli
