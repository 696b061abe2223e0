/*
 * Turns raw bytes into one-line display forms (quoted text, terminal names, JSON literals) and
 * checks or repairs UTF-8. Each form has a Write function that streams its pieces to a TextSink,
 * and the string-returning wrappers run that function into a private sink that collects them.
 * Sequence lengths come from Utf8SequenceLength, where 0 marks a byte that begins no sequence.
 */
#include "format/display_text.h"

#include "format/format.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

namespace parcelkit {

// The length of the UTF-8 sequence that starts at `at`, or 0 when none does.
size_t Utf8Length(const std::string& text, size_t at) {
    return Utf8SequenceLength(text.data(), text.size(), at);
}

namespace {

void AppendText(TextSink& out, const char* text) {
    out.Append(text, std::strlen(text));
}

// The byte as \xNN, or with `json` as \u00NN.
void AppendEscape(TextSink& out, uint8_t byte, bool json) {
    char escape[8];
    const int length =
        std::snprintf(escape, sizeof escape, json ? "\\u%04x" : "\\x%02x", unsigned(byte));
    out.Append(escape, size_t(length));
}

class StringSink : public TextSink {
  public:
    void Append(const char* data, size_t size) override { text.append(data, size); }
    std::string text;
};

template <typename Write> std::string Written(const std::string& text, Write write) {
    StringSink sink;
    write(text.data(), text.size(), sink);
    return std::move(sink.text);
}

} // namespace

void WriteQuoted(const char* text, size_t size, TextSink& out) {
    AppendText(out, "'");
    size_t plain = 0; // the start of the run of bytes that pass unchanged
    for (size_t i = 0; i < size; ++i) {
        const uint8_t c = uint8_t(text[i]);
        // Bytes from 0x80 up pass unchanged here, so "a\tb" gives 'a\x09b', and plain bytes go out
        // in runs, one Append per run.
        if (c < 0x20 || c == 0x7F) {
            out.Append(text + plain, i - plain);
            AppendEscape(out, c, false);
            plain = i + 1;
        }
    }
    out.Append(text + plain, size - plain);
    AppendText(out, "'");
}

void WriteDisplayName(const char* text, size_t size, TextSink& out) {
    for (size_t i = 0; i < size;) {
        const uint8_t c = uint8_t(text[i]);
        const size_t length = c < 0x80 ? 1 : Utf8SequenceLength(text, size, i);
        // C1 control characters (U+0080 to U+009F) are two bytes, the first 0xC2.
        const bool control =
            c < 0x20 || c == 0x7F || (length == 2 && c == 0xC2 && uint8_t(text[i + 1]) < 0xA0);
        if (c == '\\') {
            AppendText(out, "\\\\");
        } else if (length == 0 || control) {
            // A control or invalid sequence is spelled out byte by byte, at least one byte, so
            // U+0085 (C2 85) shows as \xc2\x85.
            for (size_t k = 0; k < std::max<size_t>(length, 1); ++k)
                AppendEscape(out, uint8_t(text[i + k]), false);
        } else {
            out.Append(text + i, length);
        }
        // After an invalid byte only that byte is consumed, and the next one is tried as a
        // sequence start.
        i += std::max<size_t>(length, 1);
    }
}

void WriteJsonQuoted(const char* text, size_t size, TextSink& out) {
    AppendText(out, "\"");
    for (size_t i = 0; i < size;) {
        const uint8_t c = uint8_t(text[i]);
        const size_t length = c < 0x80 ? 1 : Utf8SequenceLength(text, size, i);
        if (c == '"' || c == '\\') {
            const char escaped[2] = {'\\', char(c)};
            out.Append(escaped, 2);
        } else if (c < 0x20 || c == 0x7F || length == 0) {
            AppendEscape(out, c, true);
        } else {
            out.Append(text + i, length);
            i += length;
            continue;
        }
        ++i;
    }
    AppendText(out, "\"");
}

std::string Quoted(const std::string& text) {
    return Written(text, WriteQuoted);
}

std::string DisplayName(const std::string& name) {
    return Written(name, WriteDisplayName);
}

std::string JsonQuoted(const std::string& text) {
    return Written(text, WriteJsonQuoted);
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

std::string Utf8Replacing(const std::string& text) {
    std::string valid;
    for (size_t i = 0; i < text.size();) {
        const size_t length = uint8_t(text[i]) < 0x80 ? 1 : Utf8Length(text, i);
        if (length == 0) {
            // One byte is replaced at a time, so a cut-short two-byte sequence yields two
            // replacement characters.
            valid += "\xEF\xBF\xBD";
            ++i;
        } else {
            valid.append(text, i, length);
            i += length;
        }
    }
    return valid;
}

} // namespace parcelkit
