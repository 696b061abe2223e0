#include "format/display_text.h"

#include "format/format.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace parcelkit {

// The length of the UTF-8 sequence that starts at `at`, or 0 when none does.
size_t Utf8Length(const std::string& text, size_t at) {
    return Utf8SequenceLength(text.data(), text.size(), at);
}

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

std::string JsonQuoted(const std::string& text) {
    std::string json = "\"";
    for (size_t i = 0; i < text.size();) {
        const uint8_t c = uint8_t(text[i]);
        const size_t length = c < 0x80 ? 1 : Utf8Length(text, i);
        if (c == '"' || c == '\\') {
            json += '\\';
            json += char(c);
        } else if (c < 0x20 || c == 0x7F || length == 0) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", unsigned(c));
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

bool IsUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const size_t length = uint8_t(text[i]) < 0x80 ? 1 : Utf8Length(text, i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

} // namespace parcelkit
