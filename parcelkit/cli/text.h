// How the tool writes numbers, times, attributes and names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace parcelkit::cli {

// A path in single quotes, with control characters shown as \xNN so that every message stays
// one line: the library's PARCELKIT_TEXT_PATH form, as in its failure texts.
std::string Quoted(const std::string& path);

// A stored name as the terminal shows it: valid UTF-8 passes through, control characters and
// bytes that are no UTF-8 become \xNN and a backslash \\ (PARCELKIT_TEXT_NAME).
std::string DisplayName(const std::string& name);

// A text as a JSON string literal, quotes included, in the library's JSON form.
std::string JsonString(const std::string& text);

// "1 entry", "2 entries".
std::string EntriesText(uint64_t count);

// The space that packing saves, as a percentage rounded to one decimal: 100 * (1 - packed /
// size); negative when the packed form is larger, 0.0 for nothing.
double SavedPercent(uint64_t packed, uint64_t size);
std::string SavedPercentText(uint64_t packed, uint64_t size);

// A duration as "0.04 s".
std::string SecondsText(double seconds);

// A byte count in B, KiB, MiB or GiB, for the progress line.
std::string HumanBytes(double bytes);

// Seconds since 1970-01-01 UTC as "YYYY-MM-DD HH:MM:SS" in local time, or as ISO 8601 in UTC
// ("YYYY-MM-DDTHH:MM:SSZ"); "-" when it names no time the C library can show.
std::string LocalTimeText(int64_t seconds);
std::string UtcTimeText(int64_t seconds);

// The attribute letters d (folder), r (read-only), h (hidden), s (system), a (archive), each
// "-" when clear, and the names of those set for JSON.
std::string AttributeLetters(uint32_t attributes);
std::vector<std::string> AttributeNames(uint32_t attributes);

// The columns a display text takes: one per character.
size_t DisplayWidth(const std::string& text);

// The last characters of a display text that fit in `columns`, after "..." when it had to be
// cut.
std::string DisplayTail(const std::string& text, size_t columns);

// The bytes of a text in lower-case hex.
std::string HexBytes(const std::string& text);

} // namespace parcelkit::cli
