// Fuzz target: the archive reader over arbitrary bytes. The bytes are an archive file; it is
// opened with each kind's signatures in turn until one fits, then every entry is described
// and extracted into a scratch folder.
//
// Promises checked beyond the sanitizers: testing an entry and extracting it agree; an entry
// reported as extracted is a file of exactly its uncompressed size, and an entry that fails
// to extract leaves no file behind.
#include "core/operation.h"
#include "format/format.h"
#include "os/os.h"
#include "read/reader.h"
#include "scratch.h"

#include <cstring>
#include <string>

using namespace parcelkit;

namespace {

struct Paths {
    std::string archive = fuzz::ScratchRoot() + "/archive.bin";
    std::string output = fuzz::ScratchRoot() + "/entry.out";
};

void ExtractAll(ArchiveReader* archive, const std::string& output) {
    EntryInfo count{};
    if (GetEntry(archive, -1, &count) != kArchiveOk)
        fuzz::Fail("the entry count cannot be had");
    for (int32_t index = 0; index < count.index; ++index) {
        EntryInfo info{};
        if (GetEntry(archive, index, &info) != kArchiveOk)
            continue;
        if (std::memchr(info.name, '\0', sizeof info.name) == nullptr)
            fuzz::Fail("an entry name without its terminator");
        const ArchiveResult tested = TestEntry(archive, index);
        const ArchiveResult result = ExtractEntry(archive, index, output.c_str());
        if ((tested == kArchiveOk) != (result == kArchiveOk))
            fuzz::Fail("testing an entry answered " + std::to_string(tested) + ", extracting it " +
                       std::to_string(result));
        const long long size = fuzz::FileSize(output);
        if (info.attributes & os::kAttrDirectory) { // a folder entry creates nothing
            if (result != kArchiveOk || size != -1)
                fuzz::Fail("a folder entry created a file or failed");
            continue;
        }
        if (result == kArchiveOk && size != static_cast<long long>(info.uncompressedSize))
            fuzz::Fail("an extracted file of " + std::to_string(size) + " bytes for an entry of " +
                       std::to_string(info.uncompressedSize));
        if (result == kArchiveIoFailed && size != -1)
            fuzz::Fail("an entry that failed to extract left its file");
        fuzz::RemoveTree(output);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Paths paths;
    fuzz::WriteBytes(paths.archive, data, size);
    for (PackageKind kind : {PackageKind::Release, PackageKind::Pattern, PackageKind::Package}) {
        Operation operation;
        SetSignatures(operation.signatures, kind);
        if (ArchiveReader* archive = OpenArchive(paths.archive.c_str(), operation)) {
            ExtractAll(archive, paths.output);
            if (CloseReader(archive) != kArchiveOk)
                fuzz::Fail("closing the reader failed");
            break;
        }
    }
    return 0;
}
