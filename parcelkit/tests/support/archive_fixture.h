// Hand-made archives for the reader's tests and the fuzz seeds: every field can be set, so
// that each fixture shows one fault. Needs no test framework.
#pragma once

#include "format/format.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace parcelkit::test {

// The local timestamp block with the three stamps, flags 7.
std::string TimestampBlockBytes(int32_t modification, int32_t access, int32_t creation);
// Any extra block: ID, data size and the data.
std::string ExtraBlock(uint16_t id, const std::string& data);

struct FixtureEntry {
    FixtureEntry(std::string name, std::string content, uint16_t method = kMethodStored)
        : name(std::move(name)), content(std::move(content)), method(method) {}

    std::string name;
    std::string content; // the uncompressed bytes
    uint16_t method;     // kMethodDeflated deflates `content`
    uint32_t external =
        kExternalUnixRegular | kExternalOwnerRead | kExternalOwnerWrite | kExternalArchive;
    uint16_t dosDate = 0x4E82; // 2019-04-02
    uint16_t dosTime = 0x32D1; // 06:22:34
    std::string localExtra;    // the local extra field as it stands
    std::string centralExtra;  // the central extra field as it stands
    // Changes applied to the headers after they were filled in from the fields above; the
    // local one also sees the data, which it may replace.
    std::function<void(LocalHeader&, std::string& data)> patchLocal;
    std::function<void(CentralHeader&)> patchCentral;
};

struct FixtureOptions {
    const char* code = "QXRL"; // the signature code of every record
    std::string leading;       // bytes before the archive
    std::string comment;       // the archive comment
    std::string trailing;      // bytes after the end record
    std::function<void(EndRecord&)> patchEnd;
};

// Options that change only the signature code.
FixtureOptions WithCode(const char* code);

std::string BuildArchive(const std::vector<FixtureEntry>& entries,
                         const FixtureOptions& options = {});

} // namespace parcelkit::test
