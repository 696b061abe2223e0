// Why an operation failed: one record, made where the failure happens, that every layer fills
// and the extended C API hands to the caller.
#pragma once

#include "parcelkit_api.h"

#include <cstdint>
#include <string>

namespace parcelkit {

// What the whole-archive look (convert and the diagnosis) finds wrong with an archive: the
// finer kind behind a public reason, which chooses the failure's text.
enum class ArchiveIssue {
    None,
    SystemFailure,     // a file cannot be opened, read or written (see systemError)
    NotDiskFile,       // the archive is a pipe, a device or another special file
    NoEndRecord,       // no end record with these signatures: not an archive of this kind
    Damaged,           // records that contradict each other or lie beyond the file
    Zip64,             // ZIP64 records or fields
    EntryCount,        // more than 65,535 entries (value: the count)
    CountMismatch,     // an end record whose count of entries is not the number of headers
                       // its central directory holds (value: that number)
    Encrypted,         // value: the method
    UnsupportedMethod, // value: the method
    NameTooLong,       // value: the name's length in bytes
    SymbolicLink,      // an entry that a Unix host stored as a symbolic link
    DataDescriptor,    // a data descriptor that does not match the central header
    DataDamaged,       // an entry's data does not inflate, or has another size or CRC-32
    TooLarge,          // the converted archive would reach 4 GiB
    StandardZip,       // a standard ZIP archive where a package was expected
    NotStandardZip,    // no standard ZIP end record where one was expected
    ReadBackFailed,    // a converted archive did not read back as written
    UnsafeName,        // a name that leads outside the folder it is unpacked into
    FileAndFolder,     // a name that one entry has as a file and another as a folder
    DuplicateName,     // a name that two entries have
    OutOfMemory,       // no memory for the decompressor or the buffers
    OtherKind,         // an archive of another package kind (value: the kind's number)
    CommentSignature,  // an archive comment that holds the end record's signature
    Cancelled,         // the operation's cancel flag was set
};

// Why a name cannot be unpacked, or packed, as it stands: the finer kind of NAME_NOT_HELD.
// The caller sees the number as the failure's value.
enum class NameProblem : uint32_t {
    None = 0,
    LeavesFolder = 1,       // a leading separator, a ".." component or a drive prefix
    ForbiddenCharacter = 2, // one of ? * < > " | : or a control character (Windows)
    DeviceName = 3,         // CON, PRN, AUX, NUL, COM1-9, LPT1-9, CONIN$, CONOUT$ (Windows)
    TrailingDotOrSpace = 4, // a component ending in "." or " ", which Windows drops (Windows)
    SameName = 5,           // lands where another entry does: case or trailing dots differ
    BackslashInName = 6,    // pack: a POSIX file name holding "\", which reads as a separator
};

struct Failure {
    parcelkit_reason reason = PARCELKIT_REASON_NONE; // the public kind; NONE: no failure
    ArchiveIssue issue = ArchiveIssue::None;         // set by the whole-archive look
    NameProblem nameProblem = NameProblem::None;     // NAME_NOT_HELD: what is wrong with the name
    std::string path;                                // the file or folder concerned
    std::string entry;                               // the stored name concerned, when there is one
    std::string otherEntry;     // NAME_NOT_HELD: the earlier entry that lands in the same place
    std::string otherOperation; // FOLDER_BUSY: what the operation that holds the folder is
    uint32_t systemError = 0;   // errno on POSIX, GetLastError() on Windows (SYSTEM)
    uint64_t value = 0;         // a number the failure concerns, such as the method

    bool failed() const { return reason != PARCELKIT_REASON_NONE; }

    // Takes `other` when no failure is recorded yet: the first failure decides, and a record
    // without one changes nothing. True when it took it.
    bool Keep(Failure other);
};

// A failure of `reason` concerning `path` and `entry` (null: none).
Failure MakeFailure(parcelkit_reason reason, const char* path, const char* entry,
                    uint32_t systemError = 0, uint64_t value = 0);

// A finding of the whole-archive look: its public reason and its finer issue.
Failure MakeFinding(parcelkit_reason reason, ArchiveIssue issue, const std::string& entry = {},
                    uint64_t value = 0, const std::string& path = {});

} // namespace parcelkit
