#include "text.h"

#include "parcelkit_api.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <new>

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

// The library's display form of a text.
std::string DisplayText(const std::string& text, int form) {
    std::string shown(text.size() + 2, '\0');
    for (;;) {
        const size_t length =
            parcelkit_display_text(text.data(), text.size(), form, &shown[0], shown.size());
        if (length == PARCELKIT_TEXT_FAILED)
            throw std::bad_alloc(); // the forms and arguments here are sound: memory ran out
        if (length < shown.size()) {
            shown.resize(length);
            return shown;
        }
        shown.assign(length + 1, '\0');
    }
}

} // namespace

std::string Quoted(const std::string& path) {
    return DisplayText(path, PARCELKIT_TEXT_PATH);
}

std::string DisplayName(const std::string& name) {
    return DisplayText(name, PARCELKIT_TEXT_NAME);
}

size_t Utf8Length(const std::string& text, size_t at) {
    const auto byte = [&](size_t i) { return uint8_t(i < text.size() ? text[i] : 0); };
    const uint8_t lead = byte(at);
    if (lead < 0x80)
        return 1;
    // The lead byte gives the length and the smallest code point that needs it (no overlong
    // forms); 0xC0, 0xC1 and 0xF5 up never begin a sequence.
    const size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                          : lead >= 0xE0 && lead <= 0xEF ? 3
                          : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                         : 0;
    if (length == 0)
        return 0;
    uint32_t code = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    return code < smallest[length] || code > 0x10FFFF || surrogate ? 0 : length;
}

bool IsUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const size_t length = Utf8Length(text, i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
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
