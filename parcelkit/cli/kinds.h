// The package kinds as the library lists them, for the options and the help texts.
#pragma once

#include <string>

namespace parcelkit::cli {

// The number of the kind called `name` (PARCELKIT_KIND_*), or 0 for no kind.
int KindNumber(const std::string& name);

// The kinds' names by rising number, joined by `separator`, then `last` before the last one:
// "release, package or pattern".
std::string KindNames(const char* separator = ", ", const char* last = " or ");

// The kinds' archive extensions by rising number, joined by `separator`, then `last` before
// the last one: ".rel, .pkg or .pat".
std::string KindExtensions(const char* separator, const char* last);

} // namespace parcelkit::cli
