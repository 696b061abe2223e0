#include "format/entry_names.h"

#include <cstring>

namespace parcelkit {

namespace {

bool IsNameSeparator(char c) {
    return c == '/' || c == '\\';
}

char FoldCase(char c) {
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

// True when [begin, end) equals `word` without regard to the case of ASCII letters.
bool EqualsIgnoringCase(const char* begin, const char* end, const char* word) {
    for (; begin != end && *word; ++begin, ++word)
        if (FoldCase(*begin) != *word)
            return false;
    return begin == end && !*word;
}

// A drive prefix: a letter and a colon at the start of the name.
bool HasDrivePrefix(const char* name) {
    const char c = FoldCase(name[0]);
    return c >= 'A' && c <= 'Z' && name[1] == ':';
}

bool IsForbiddenOnWindows(unsigned char c) {
    return c < 0x20 || std::strchr("?*<>\"|:", c) != nullptr;
}

// The digit of a COM or LPT port: 1 to 9, or the superscripts 1, 2 and 3, which Windows reads
// as the same ports, in the ANSI code page (one byte) or in UTF-8 (two).
bool IsPortDigit(const char* begin, const char* end) {
    const size_t length = size_t(end - begin);
    const auto byte = [begin](size_t i) { return static_cast<unsigned char>(begin[i]); };
    const auto superscript = [](unsigned char c) { return c == 0xB9 || c == 0xB2 || c == 0xB3; };
    if (length == 1)
        return (byte(0) >= '1' && byte(0) <= '9') || superscript(byte(0));
    return length == 2 && byte(0) == 0xC2 && superscript(byte(1));
}

// A device name: the part of the component before its first dot, without trailing spaces.
bool IsDeviceName(const char* begin, const char* end) {
    const char* dot = static_cast<const char*>(std::memchr(begin, '.', size_t(end - begin)));
    const char* stem = dot ? dot : end;
    while (stem != begin && stem[-1] == ' ')
        --stem;
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* device : kDevices)
        if (EqualsIgnoringCase(begin, stem, device))
            return true;
    return stem - begin > 3 &&
           (EqualsIgnoringCase(begin, begin + 3, "COM") ||
            EqualsIgnoringCase(begin, begin + 3, "LPT")) &&
           IsPortDigit(begin + 3, stem);
}

// What Windows makes of one component [begin, end) of a name.
NameProblem CheckWindowsComponent(const char* begin, const char* end) {
    for (const char* c = begin; c != end; ++c)
        if (IsForbiddenOnWindows(static_cast<unsigned char>(*c)))
            return NameProblem::ForbiddenCharacter;
    if (IsDeviceName(begin, end))
        return NameProblem::DeviceName;
    if (end[-1] == '.' || end[-1] == ' ')
        return NameProblem::TrailingDotOrSpace;
    return NameProblem::None;
}

// Calls `each(begin, end)` for every non-empty component of the name until it answers
// something other than NameProblem::None, and returns that answer.
template <typename Each> NameProblem ForEachComponent(const char* name, Each each) {
    const char* begin = name;
    for (const char* c = name;; ++c) {
        if (*c != '\0' && !IsNameSeparator(*c))
            continue;
        if (c != begin)
            if (const NameProblem problem = each(begin, c); problem != NameProblem::None)
                return problem;
        if (*c == '\0')
            return NameProblem::None;
        begin = c + 1;
    }
}

} // namespace

bool StaysInsideFolder(const char* name) {
    if (IsNameSeparator(name[0]) || HasDrivePrefix(name))
        return false;
    return ForEachComponent(name, [](const char* begin, const char* end) {
               return end - begin == 2 && begin[0] == '.' && begin[1] == '.'
                          ? NameProblem::LeavesFolder
                          : NameProblem::None;
           }) == NameProblem::None;
}

NameProblem CheckEntryName(const char* name, const NameRules& rules) {
    if (!StaysInsideFolder(name))
        return NameProblem::LeavesFolder;
    if (!rules.windowsNames)
        return NameProblem::None;
    return ForEachComponent(name, CheckWindowsComponent);
}

NameProblem CheckItemName(const char* itemName, bool topLevel) {
    if (std::strchr(itemName, '\\'))
        return NameProblem::BackslashInName;
    if (topLevel && HasDrivePrefix(itemName))
        return NameProblem::LeavesFolder;
    return NameProblem::None;
}

std::string NameClashes::Key(const char* name) const {
    std::string key;
    ForEachComponent(name, [&](const char* from, const char* to) {
        if (rules_.windowsNames)
            while (to != from && (to[-1] == '.' || to[-1] == ' '))
                --to;
        if (!key.empty())
            key += '/';
        for (; from != to; ++from)
            key += rules_.ignoreCase ? FoldCase(*from) : *from;
        return NameProblem::None;
    });
    return key;
}

bool NameClashes::Meet(const std::string& key, const char* name, bool folder,
                       std::string* earlier) {
    const auto found = seen_.find(key);
    if (found == seen_.end()) {
        seen_.emplace(key, Seen{name, folder});
        return true;
    }
    if (folder && found->second.folder)
        return true;
    *earlier = found->second.name;
    return false;
}

bool NameClashes::Add(const char* name, bool folder, std::string* earlier) {
    const std::string key = Key(name);
    // The folders the entry lies in count as folders of its name too: each is the key up to
    // one of its separators, and so is the whole key of a name that ends in a separator. The
    // entries of one folder mostly follow each other: the folders of the last entry whose
    // folders were met stay folders.
    const size_t parent = key.rfind('/');
    if (parent != std::string::npos && key.compare(0, parent, lastParent_) != 0) {
        for (size_t cut = key.find('/'); cut <= parent; cut = key.find('/', cut + 1)) {
            folder_.assign(key, 0, cut);
            if (!Meet(folder_, name, true, earlier))
                return false;
        }
        lastParent_.assign(key, 0, parent);
    }
    const size_t length = std::strlen(name);
    if (length > 0 && IsNameSeparator(name[length - 1]) && !Meet(key, name, true, earlier))
        return false;
    return key.empty() || Meet(key, name, folder, earlier);
}

} // namespace parcelkit
