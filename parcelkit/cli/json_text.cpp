#include "json_text.h"

#include <cstdint>
#include <cstdio>

namespace parcelkit::cli {

namespace {

// The length of the UTF-8 sequence that starts at `at`, or 0 when none does.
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

std::string JsonString(const std::string& text) {
    std::string json = "\"";
    for (size_t i = 0; i < text.size();) {
        const uint8_t c = uint8_t(text[i]);
        const size_t length = Utf8Length(text, i);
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

} // namespace

bool IsUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const size_t length = Utf8Length(text, i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

std::string JsonText(const Json& value, size_t depth) {
    if (value.is_string())
        return JsonString(value.get_ref<const std::string&>());
    if (!value.is_structured())
        return value.dump();
    const bool object = value.is_object();
    const bool lines = depth == 0 || (!object && !value.empty() && value.front().is_object());
    const std::string indent = "\n" + std::string(2 * (depth + 1), ' ');
    std::string text = object ? "{" : "[";
    for (auto item = value.begin(); item != value.end(); ++item) {
        if (item != value.begin())
            text += lines ? "," : ", ";
        if (lines)
            text += indent;
        if (object)
            text += JsonString(item.key()) + ": ";
        text += JsonText(*item, depth + 1);
    }
    if (lines && !value.empty())
        text += "\n" + std::string(2 * depth, ' ');
    return text + (object ? "}" : "]");
}

} // namespace parcelkit::cli
