// The rules a stored entry name must keep to be unpacked: it must stay inside the folder it is
// unpacked into, the file system must be able to hold it under exactly that name, and no two
// entries may land on the same file. Windows holds fewer names than POSIX: some characters,
// the device names and trailing dots and spaces are not file names there, and it compares
// names without regard to case.
#pragma once

#include "core/failure.h"

#include <cstdint>
#include <string>
#include <unordered_map>

namespace parcelkit {

// How the destination's file system treats names.
struct NameRules {
    bool windowsNames; // Windows: the characters, device names and trailing dots it refuses
    bool ignoreCase;   // names that differ only in case name one file
};

// True when the name ("/" or "\" between components) names a place inside the folder it is
// unpacked into: no leading separator, no ".." component, no drive prefix such as "C:". Any
// other colon is part of a file name on POSIX.
bool StaysInsideFolder(const char* name);

// What is wrong with the name on its own under `rules`: the first problem found.
NameProblem CheckEntryName(const char* name, const NameRules& rules);

// What is wrong with a file or folder name that a pack found on this system, as the stored
// name would read: on POSIX a "\" is a separator to every reader of the archive, and a name
// like "C:x" at the top of the packed folder would read as a drive.
NameProblem CheckItemName(const char* itemName, bool topLevel);

// Finds entries that would land on one file: a file whose name, compared as the file system
// compares it, is another file's or a folder's name (a folder counts also when only the names
// below it are stored). Folders may meet: they merge.
class NameClashes {
  public:
    explicit NameClashes(const NameRules& rules) : rules_(rules) {}

    // Adds the entry; false when it lands where an earlier one does, with that entry's name
    // in `earlier`. With neither rule set, only names that are equal byte for byte meet.
    bool Add(const char* name, bool folder, std::string* earlier);

  private:
    struct Seen {
        std::string name; // the entry's name as stored
        bool folder;
    };
    bool Meet(const std::string& key, const char* name, bool folder, std::string* earlier);
    // The name as the file system compares it: its components, "/" between them.
    std::string Key(const char* name) const;

    NameRules rules_;
    std::unordered_map<std::string, Seen> seen_;
    std::string folder_;     // the key of one of the folders of the name being added
    std::string lastParent_; // the key of the last folder whose folders were all met
};

} // namespace parcelkit
