/*
 * Checks UTF-8 sequences and renders stored names for display: valid printable characters pass
 * through, backslashes are doubled, and control characters or bytes starting no valid sequence
 * become \xNN escapes, so every shown escape is distinguishable from name text.
 */
#include "display_text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace parcelkit {

// The length of the UTF-8 sequence that starts at `at`, or 0 when none does.
size_t Utf8Length(const std::string& text, size_t at) {
    // Reads past the end give 0, which fails the continuation check, so a truncated sequence
    // yields 0.
    const auto byte = [&](size_t i) { return uint8_t(i < text.size() ? text[i] : 0); };
    const uint8_t lead = byte(at);
    size_t length;
    uint32_t min;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    // 0x7F >> length keeps 5, 4 or 3 lead bits for lengths 2, 3, 4; lead 0xC3 gives 0x03.
    uint32_t code = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    // Rejects overlong forms (E0 80 80 decodes to 0, below 0x800), values past U+10FFFF and
    // surrogates.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

std::string Quoted(const std::string& text) {
    return "'" + text + "'";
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
            // A lone invalid byte is escaped and skipped by itself, so a valid sequence right
            // after it still shows.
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
