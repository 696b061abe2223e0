// Names and paths as messages show them: quoted, and with every byte that is no printable
// UTF-8 spelled out, so that a message is one line and tells a name's bytes.
#pragma once

#include <cstddef>
#include <string>

namespace parcelkit {

// A path or name in single quotes, for messages, with control characters (a tab, a line
// break) shown as \xNN so that every message stays one line.
std::string Quoted(const std::string& text);

// The length of the UTF-8 sequence that starts at `at`, or 0 when none does.
size_t Utf8Length(const std::string& text, size_t at);

// A name as the terminal shows it: valid UTF-8 passes through; control characters and bytes
// that are not UTF-8 become \xNN, and a backslash becomes \\, so that every name is one
// line and tells its bytes.
std::string DisplayName(const std::string& name);

// A text as a JSON string literal, quotes included: valid UTF-8 passes through, " and \ are
// escaped, control characters (below 0x20, 0x7F) and bytes that are no UTF-8 become \u00NN.
std::string JsonQuoted(const std::string& text);

// True when the text is valid UTF-8.
bool IsUtf8(const std::string& text);

} // namespace parcelkit
