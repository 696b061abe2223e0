/*
 * Writes a JSON document as text in the tool's layout, and tests text for valid UTF-8 by letting
 * nlohmann/json try to dump it. JsonText recurses with the nesting depth, handing strings to
 * JsonString and other scalars to the library's own dump.
 */
#include "json_text.h"

#include "text.h"

namespace parcelkit::cli {

bool IsUtf8(const std::string& text) {
    // The library checks what it writes out: a text that is no UTF-8 fails its dump.
    try {
        Json(text).dump();
        return true;
    } catch (const Json::type_error&) {
        return false;
    }
}

std::string JsonText(const Json& value, size_t depth) {
    if (value.is_string())
        return JsonString(value.get_ref<const std::string&>());
    if (!value.is_structured())
        return value.dump();
    const bool object = value.is_object();
    // At depth 1, an array whose first item is an object puts each item on its own line, indented
    // four spaces, while each of those objects keeps its members on that one line because it is
    // not top-level.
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
