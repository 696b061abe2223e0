// convert: a package archive into a standard ZIP archive or back, through a staging file
// that is read back and checked before it takes the output's place.
#include "commands.h"
#include "interrupt.h"
#include "messages.h"
#include "reading.h"
#include "text.h"

#include "convert.h"
#include "entry.h"
#include "os/os.h"
#include "staging.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

namespace parcelkit::cli {

namespace {

namespace fs = std::filesystem;

// Reads the input with the signatures its format uses: a package with those an unpack
// tries (a wrapped package's payload included), a standard ZIP archive with the PK ones.
ArchiveFinding ReadInput(const std::string& input, const ArchiveFormat& format, RawArchive* raw) {
    if (format.epoch == StampEpoch::Unix) {
        ArchiveFinding finding = ReadRawArchive(input.c_str(), format.signatures, raw);
        if (finding.issue == ArchiveIssue::NoEndRecord)
            finding.issue = ArchiveIssue::NotStandardZip;
        return finding;
    }
    return SurveyArchive(input, raw);
}

// Reads the converted archive back: the same entries, each with sound data.
ArchiveFinding CheckConverted(const std::string& path, const ArchiveFormat& format,
                              const RawArchive& input, Operation& operation) {
    RawArchive written;
    ArchiveFinding finding = ReadRawArchive(path.c_str(), format.signatures, &written);
    if (finding.issue != ArchiveIssue::None)
        return finding;
    if (written.entries.size() != input.entries.size() || written.comment != input.comment) {
        finding.issue = ArchiveIssue::Damaged;
        return finding;
    }
    for (size_t i = 0; i < written.entries.size(); ++i) {
        const CentralHeader& a = written.entries[i].central;
        const CentralHeader& b = input.entries[i].central;
        if (written.entries[i].name != input.entries[i].name || a.crc32 != b.crc32 ||
            a.compressedSize != b.compressedSize || a.uncompressedSize != b.uncompressedSize) {
            finding.issue = ArchiveIssue::Damaged;
            finding.entry = input.entries[i].name;
            return finding;
        }
    }
    return CheckRawEntryData(written, &operation);
}

int Refuse(const std::string& input, const std::string& output, const std::string& reason) {
    ReportError(Command::Convert,
                Quoted(input) + " cannot be converted into " + Quoted(output) + ": " + reason);
    return kResultFailed;
}

} // namespace

int RunConvert(const Invocation& invocation) {
    const std::string& input = invocation.operands[0];
    const std::string& output = invocation.operands[1];
    ArchiveFormat from{};
    ArchiveFormat to{};
    for (const std::string* path : {&input, &output}) {
        if (!FormatOfPath(path->c_str(), path == &input ? &from : &to)) {
            ReportError(Command::Convert,
                        Quoted(*path) + ": the extension must be .rel, .pkg, .pat or .zip");
            return kResultBadExtension;
        }
    }
    bool missing = false;
    if (const std::string problem = OpenProblem(input, &missing); !problem.empty()) {
        ReportError(Command::Convert, Quoted(input) + ": " + problem);
        return missing ? kResultArchiveMissing : kResultFailed;
    }
    Operation operation;
    operation.cancel = InterruptFlag();
    RawArchive raw;
    ArchiveFinding finding = ReadInput(input, from, &raw);
    if (finding.issue == ArchiveIssue::None)
        finding = CheckRawEntryData(raw, &operation);
    if (finding.issue == ArchiveIssue::Cancelled)
        return ReportInterrupted(Command::Convert);
    if (finding.issue != ArchiveIssue::None)
        return Refuse(input, output, FindingText(finding));

    // An output that is a link is written through to the file it leads to, beside which the
    // conversion is staged.
    const std::string target = os::FollowLinks(output.c_str());
    const StagingFolder staging(FolderOf(target));
    if (staging.path().empty())
        return Refuse(input, output,
                      Quoted(FolderOf(target)) + ": " + os::SystemErrorText(os::LastError()));
    const std::string temporary = staging.Item("converted");
    finding = WriteConvertedArchive(raw, from, temporary.c_str(), to, &operation);
    if (finding.issue == ArchiveIssue::None) {
        finding = CheckConverted(temporary, to, raw, operation);
        if (finding.issue != ArchiveIssue::None && finding.issue != ArchiveIssue::SystemFailure &&
            finding.issue != ArchiveIssue::Cancelled)
            finding = ArchiveFinding{ArchiveIssue::ReadBackFailed, finding.entry, 0, {}, {}};
    }
    std::error_code error;
    if (finding.issue == ArchiveIssue::None)
        fs::rename(temporary, target, error);
    if (finding.issue != ArchiveIssue::None || error) {
        if (finding.issue == ArchiveIssue::Cancelled)
            return ReportInterrupted(Command::Convert);
        return Refuse(input, output,
                      error ? Quoted(output) + ": " + error.message() : FindingText(finding));
    }
    if (!invocation.quiet)
        ReportNotes(Command::Convert, operation.notes, invocation.verbose);
    if (invocation.verbose)
        for (const RawEntry& entry : raw.entries)
            std::printf("converted %s\n", DisplayName(entry.name).c_str());
    if (!invocation.quiet)
        std::printf("converted %s into %s: %s, %llu bytes\n", Quoted(input).c_str(),
                    Quoted(output).c_str(), EntriesText(raw.entries.size()).c_str(),
                    static_cast<unsigned long long>(FileSize(output)));
    return kResultOk;
}

} // namespace parcelkit::cli
