// Names and paths as messages show them: quoted, and with every byte that is no printable
// UTF-8 spelled out, so that a message is one line and tells a name's bytes.
#pragma once

#include <cstddef>
#include <string>

namespace parcelkit {

// Where the display forms below are written, piece by piece, so that a caller can count them
// or write them into a buffer of its own without holding the whole form.
class TextSink {
  public:
    virtual void Append(const char* data, size_t size) = 0;

  protected:
    ~TextSink() = default;
};

// The `size` bytes at `text` in each form, written to `out`.
void WriteQuoted(const char* text, size_t size, TextSink& out);
void WriteDisplayName(const char* text, size_t size, TextSink& out);
void WriteJsonQuoted(const char* text, size_t size, TextSink& out);

// The most bytes a form makes of one byte: \u00NN.
constexpr size_t kMaxDisplayBytesPerByte = 6;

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

// The text as valid UTF-8: each byte that begins no UTF-8 sequence becomes U+FFFD.
std::string Utf8Replacing(const std::string& text);

} // namespace parcelkit
