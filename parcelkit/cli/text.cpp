#include "text.h"

#include "filetime.h"
#include "format.h"
#include "os/os.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace parcelkit::cli {

namespace {

bool ToTime(uint64_t fileTime, std::time_t* out) {
    const int64_t seconds = int64_t(fileTime / kFileTimeUnitsPerSecond) - kPosixEpochOffsetSeconds;
    *out = std::time_t(seconds);
    return int64_t(*out) == seconds;
}

std::string Format(const std::tm* parts, const char* format) {
    if (!parts)
        return "-";
    char text[32];
    return std::strftime(text, sizeof text, format, parts) ? text : "-";
}

// The length of the UTF-8 sequence that starts at `at`, or 0 when none does.
size_t Utf8Length(const std::string& text, size_t at) {
    return Utf8SequenceLength(text.data(), text.size(), at);
}

} // namespace

std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (uint8_t(c) < 0x20 || c == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", unsigned(uint8_t(c)));
            quoted += escape;
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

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

std::string LocalTimeText(uint64_t fileTime) {
    std::time_t time;
    return ToTime(fileTime, &time) ? Format(std::localtime(&time), "%Y-%m-%d %H:%M:%S") : "-";
}

std::string UtcTimeText(uint64_t fileTime) {
    std::time_t time;
    return ToTime(fileTime, &time) ? Format(std::gmtime(&time), "%Y-%m-%dT%H:%M:%SZ") : "-";
}

namespace {

const struct {
    uint32_t bit;
    char letter;
    const char* name;
} kAttributes[] = {{os::kAttrDirectory, 'd', "directory"},
                   {os::kAttrReadOnly, 'r', "readonly"},
                   {os::kAttrHidden, 'h', "hidden"},
                   {os::kAttrSystem, 's', "system"},
                   {os::kAttrArchive, 'a', "archive"}};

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

std::string DisplayName(const std::string& name) {
    std::string shown;
    for (size_t i = 0; i < name.size();) {
        const uint8_t c = uint8_t(name[i]);
        const size_t length = c < 0x80 ? 1 : Utf8Length(name, i);
        // C1 control characters (U+0080 to U+009F) are two bytes, the first 0xC2.
        const bool control =
            c < 0x20 || c == 0x7F || (length == 2 && c == 0xC2 && uint8_t(name[i + 1]) < 0xA0);
        if (c == '\\') {
            shown += "\\\\";
        } else if (length == 0 || control) {
            for (size_t k = 0; k < std::max<size_t>(length, 1); ++k) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\x%02x", unsigned(uint8_t(name[i + k])));
                shown += escape;
            }
        } else {
            shown.append(name, i, length);
        }
        i += std::max<size_t>(length, 1);
    }
    return shown;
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

bool IsUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const size_t length = uint8_t(text[i]) < 0x80 ? 1 : Utf8Length(text, i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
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
