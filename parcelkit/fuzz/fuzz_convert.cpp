// Fuzz target: convert's reading of a standard ZIP archive and its writing of a package. The
// bytes are a ZIP file; when the whole-archive look accepts it and its data checks out, it is
// converted into a release archive.
//
// Promises checked beyond the sanitizers: the conversion fails only by refusing a name, or a
// comment that holds the end record's signature; the package reads back with the same
// entries, comment and sound data; and the unpack's check before clearing accepts every
// entry of it, so that it unpacks.
#include "core/operation.h"
#include "format/entry_names.h"
#include "ops/convert.h"
#include "ops/unpack.h"
#include "read/reader.h"
#include "scratch.h"

#include <string>
#include <vector>

using namespace parcelkit;

namespace {

struct Paths {
    std::string input = fuzz::ScratchRoot() + "/input.zip";
    std::string output = fuzz::ScratchRoot() + "/output.rel";
};

bool IsNameRefusal(ArchiveIssue issue) {
    return issue == ArchiveIssue::UnsafeName || issue == ArchiveIssue::FileAndFolder ||
           issue == ArchiveIssue::DuplicateName || issue == ArchiveIssue::CommentSignature;
}

// The unpack's check before clearing, entry by entry.
void CheckUnpacks(const std::string& path) {
    Operation operation;
    SetSignatures(operation.signatures, PackageKind::Release);
    ArchiveReader* archive = OpenArchive(path.c_str(), operation);
    if (!archive)
        fuzz::Fail("the converted package does not open");
    Failure check;
    if (CheckDirectory(archive, &check) != kArchiveOk)
        fuzz::Fail("the converted package's directory fails the unpack's check");
    EntryInfo count{};
    GetEntry(archive, -1, &count);
    for (int32_t index = 0; index < count.index; ++index) {
        EntryInfo info{};
        if (CheckEntry(archive, index, &info, &check) != kArchiveOk)
            fuzz::Fail("entry " + std::to_string(index) + " fails the unpack's check");
        if (!StaysInsideFolder(info.name))
            fuzz::Fail("entry " + std::to_string(index) + " has a name the unpack refuses");
    }
    CloseReader(archive);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Paths paths;
    fuzz::WriteBytes(paths.input, data, size);
    ArchiveFormat zip{};
    ArchiveFormat package{};
    FormatOfPath(paths.input.c_str(), &zip);
    FormatOfPath(paths.output.c_str(), &package);
    RawArchive input;
    if (ReadRawArchive(paths.input.c_str(), zip.signatures, &input).issue != ArchiveIssue::None ||
        CheckRawEntryData(input).issue != ArchiveIssue::None)
        return 0;
    Operation operation;
    const Failure written =
        WriteConvertedArchive(input, zip, paths.output.c_str(), package, &operation);
    if (IsNameRefusal(written.issue))
        return 0;
    if (written.issue != ArchiveIssue::None)
        fuzz::Fail("the conversion of a sound archive failed");
    RawArchive back;
    if (ReadRawArchive(paths.output.c_str(), package.signatures, &back).issue != ArchiveIssue::None)
        fuzz::Fail("the converted package does not read back");
    if (back.entries.size() != input.entries.size() || back.comment != input.comment)
        fuzz::Fail("the converted package lost entries or its comment");
    for (size_t i = 0; i < back.entries.size(); ++i)
        if (back.entries[i].name != input.entries[i].name)
            fuzz::Fail("entry " + std::to_string(i) + " changed its name");
    if (CheckRawEntryData(back).issue != ArchiveIssue::None)
        fuzz::Fail("the converted package's data is damaged");
    CheckUnpacks(paths.output);
    return 0;
}
