// Fuzz target: the whole-archive diagnosis that list and test give for an archive the reader
// refuses. The bytes are taken as a release archive, as list and test take a .rel file.
//
// Promises checked beyond the sanitizers: the diagnosis and the reader read the same records.
// When the look at all records finds nothing wrong, the reader opens the archive as an unpack
// would, its check before clearing accepts every entry, and testing every entry succeeds;
// and the diagnosis that list and test print is empty unless a name leads outside the folder.
#include "core/operation.h"
#include "format/entry_names.h"
#include "ops/diagnosis.h"
#include "ops/open_as_unpacked.h"
#include "ops/unpack.h"
#include "read/reader.h"
#include "scratch.h"

#include <string>

using namespace parcelkit;

namespace {

void CheckReaderAgrees(const std::string& path) {
    Operation operation;
    ArchiveReader* archive = OpenArchiveAsUnpacked(operation, path.c_str());
    if (!archive)
        fuzz::Fail("the diagnosis found no fault, but the reader does not open the archive");
    Failure check;
    if (CheckDirectory(archive, &check) != kArchiveOk)
        fuzz::Fail("the diagnosis found no fault, but the directory fails the unpack's check");
    EntryInfo count{};
    GetEntry(archive, -1, &count);
    for (int32_t index = 0; index < count.index; ++index) {
        EntryInfo info{};
        if (CheckEntry(archive, index, &info, &check) != kArchiveOk)
            fuzz::Fail("the diagnosis found no fault, but entry " + std::to_string(index) +
                       " fails the unpack's check");
        if (TestEntry(archive, index) != kArchiveOk)
            fuzz::Fail("the diagnosis found no fault, but entry " + std::to_string(index) +
                       " fails its test");
    }
    CloseReader(archive);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = fuzz::ScratchRoot() + "/archive.rel";
    fuzz::WriteBytes(path, data, size);
    RawArchive raw;
    Failure finding = SurveyArchive(path, &raw);
    if (finding.issue == ArchiveIssue::None)
        finding = CheckRawEntryData(raw);
    const std::string diagnosis = ArchiveDiagnosis(path);
    if (finding.issue != ArchiveIssue::None) {
        if (FailureText(finding).empty())
            fuzz::Fail("a finding without a text");
        return 0;
    }
    CheckReaderAgrees(path);
    bool safe = true;
    for (const RawEntry& entry : raw.entries)
        safe = safe && StaysInsideFolder(entry.name.c_str());
    if (safe && !diagnosis.empty())
        fuzz::Fail("the diagnosis names a fault the look at all records did not find: " +
                   diagnosis);
    return 0;
}
