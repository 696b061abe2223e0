// A whole-archive view of a ZIP-layout file for conversion and diagnosis: the end record and
// every central header with its local header checked, read with any set of record signatures
// (a package kind's code in all four slots, or the standard ZIP signatures).
//
// Where the archive reader stops at the first thing it cannot use, this view names it: the
// entry and why (ZIP64, encryption, a compression method other than stored and deflate, a
// name too long for a package, a data descriptor that disagrees with the central header).
#pragma once

#include "core/failure.h"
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

// A SYSTEM finding (issue SystemFailure) with the system's code of the call that just failed.
Failure SystemFinding(const std::string& entry = {}, const std::string& path = {});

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
// header. The finding names the first problem; none when every entry can be copied as it is.
Failure ReadRawArchive(const char* path, const SignatureSet& signatures, RawArchive* archive);

// Reads the data of every entry and checks it against its sizes and CRC-32 (inflating the
// deflated ones): DataDamaged with the entry, SystemFailure when a read fails, or none.
Failure CheckRawEntryData(RawArchive& archive, Operation* operation = nullptr);

// The name of a compression method: "stored", "deflate", "bzip2", "LZMA", ..., "method N".
std::string CompressionMethodName(uint16_t method);

} // namespace parcelkit
