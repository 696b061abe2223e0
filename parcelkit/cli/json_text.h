// The JSON of list --json: a document of nlohmann/json written out in the tool's own layout.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace parcelkit::cli {

// Members in the order they were set.
using Json = nlohmann::ordered_json;

// True when the text is valid UTF-8.
bool IsUtf8(const std::string& text);

// The document as text: the top-level members one to a line, an array of objects one object
// to a line, everything else on one line with ", " and ": " between its items; numbers as the
// library writes them. Strings are written in Parcelkit's JSON form (PARCELKIT_TEXT_JSON), not
// by nlohmann/json, which cannot hold names that are not UTF-8: valid UTF-8 passes through,
// control characters and 0x7F become \u00XX (never the short escapes), and every other byte
// from 0x80 up becomes the code point of the same number.
std::string JsonText(const Json& value, size_t depth = 0);

} // namespace parcelkit::cli
