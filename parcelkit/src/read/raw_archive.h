// A whole-archive view of a ZIP-layout file for conversion and diagnosis: the end record and
// every central header with its local header checked, read with any set of record signatures
// (a package kind's code in all four slots, or the standard ZIP signatures).
//
// Where the archive reader stops at the first thing it cannot use, this view names it: the
// entry and why (ZIP64, encryption, a compression method other than stored and deflate, a
// name too long for a package, a data descriptor that disagrees with the central header).
#pragma once

#include "format/format.h"
#include "format/read_window.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace parcelkit {

struct Operation;

// The standard ZIP signatures: "PK" and 3 4, 1 2, 5 6, 7 8.
SignatureSet StandardZipSignatures();
// The kind's code in all four slots.
SignatureSet KindSignatures(const KindInfo& kind);

// Compression methods and flags of standard ZIP archives that a package cannot hold.
constexpr uint16_t kMethodAesEncrypted = 99;
constexpr uint16_t kFlagStrongEncryption = 0x0040;
// Hosts of the version-made-by field whose entries carry a Unix mode in the high half of
// their external attributes.
constexpr uint8_t kHostUnix = 3;
constexpr uint8_t kHostMac = 19;

// Why an archive cannot be read, or converted into a package, as it is.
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

struct ArchiveFinding {
    ArchiveIssue issue = ArchiveIssue::None;
    std::string entry;        // the entry concerned, when there is one
    uint64_t value = 0;       // see ArchiveIssue; Damaged: the position (from 1) of a bad central
                              // header, or 0
    std::string path;         // SystemFailure: the file concerned
    uint32_t systemError = 0; // SystemFailure: the system's code (os::SystemErrorText)
};

// A finding of `issue`; a SystemFailure takes the system's code of the call that just failed.
ArchiveFinding MakeFinding(ArchiveIssue issue, const std::string& entry = {}, uint64_t value = 0,
                           const std::string& path = {});

struct RawEntry {
    CentralHeader central{};
    std::string name;
    std::vector<uint8_t> localExtra;
    uint64_t dataAt = 0; // file position of the entry data
};

struct RawArchive {
    std::string path;
    std::unique_ptr<ArchiveFile> file;
    SignatureSet signatures{};
    uint64_t leading = 0; // bytes before the archive proper
    std::string comment;  // the archive comment of the end record
    std::vector<RawEntry> entries;
};

// Reads the archive's directory with the given signatures and checks every entry's local
// header. The finding names the first problem; None when every entry can be copied as it is.
ArchiveFinding ReadRawArchive(const char* path, const SignatureSet& signatures,
                              RawArchive* archive);

// Reads the data of every entry and checks it against its sizes and CRC-32 (inflating the
// deflated ones): DataDamaged with the entry, SystemFailure when a read fails, or None.
ArchiveFinding CheckRawEntryData(RawArchive& archive, Operation* operation = nullptr);

// The name of a compression method: "stored", "deflate", "bzip2", "LZMA", ..., "method N".
std::string CompressionMethodName(uint16_t method);

} // namespace parcelkit
