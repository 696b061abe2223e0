// parcelkit_convert: a package archive into a standard ZIP archive or back, through a staging
// file that is read back and checked before it takes the output's place.
#include "api/support.h"

#include "api/run_request.h"
#include "format/display_text.h"
#include "ops/convert.h"
#include "ops/diagnosis.h"
#include "ops/staging.h"
#include "os/os.h"

#include <string>

namespace parcelkit::api {

namespace {

// Reads the input with the signatures its format uses: a package with those an unpack
// tries (a wrapped package's payload included), a standard ZIP archive with the PK ones.
Failure ReadInput(const std::string& input, const ArchiveFormat& format, RawArchive* raw) {
    // A format with the Unix stamp epoch is the standard ZIP side, read with the PK signatures; a
    // missing end record is reported as NotStandardZip so the caller learns the input is not a ZIP
    // rather than merely damaged.
    if (format.epoch == StampEpoch::Unix) {
        Failure finding = ReadRawArchive(input.c_str(), format.signatures, raw);
        if (finding.issue == ArchiveIssue::NoEndRecord)
            finding.issue = ArchiveIssue::NotStandardZip;
        return finding;
    }
    return SurveyArchive(input, raw);
}

// Reads the converted archive back: the same entries, each with sound data.
Failure CheckConverted(const std::string& path, const ArchiveFormat& format,
                       const RawArchive& input, Operation& operation) {
    RawArchive written;
    if (Failure finding = ReadRawArchive(path.c_str(), format.signatures, &written);
        finding.failed())
        return finding;
    // Counts are compared before the loop, so indexing both entry lists by i stays in range.
    if (written.entries.size() != input.entries.size() || written.comment != input.comment)
        return MakeFinding(PARCELKIT_REASON_DAMAGED, ArchiveIssue::Damaged);
    for (size_t i = 0; i < written.entries.size(); ++i) {
        const CentralHeader& a = written.entries[i].central;
        const CentralHeader& b = input.entries[i].central;
        // Entries are matched by position, so a reordered or renamed entry counts as damage even
        // if its sizes and CRC agree.
        if (written.entries[i].name != input.entries[i].name || a.crc32 != b.crc32 ||
            a.compressedSize != b.compressedSize || a.uncompressedSize != b.uncompressedSize)
            return MakeFinding(PARCELKIT_REASON_DAMAGED, ArchiveIssue::Damaged,
                               input.entries[i].name);
    }
    // Only once every header matches is the written data itself read and checked, reporting
    // progress through the same operation.
    return CheckRawEntryData(written, &operation);
}

int Convert(const std::string& input, const std::string& output, const parcelkit_options& options,
            parcelkit_failure* failure) {
    ArchiveFormat from{};
    ArchiveFormat to{};
    // The input is checked first, so when both extensions are wrong the input path is the one
    // reported.
    for (const std::string* path : {&input, &output}) {
        if (!FormatOfPath(path->c_str(), path == &input ? &from : &to)) {
            Record(failure, PARCELKIT_REASON_BAD_REQUEST,
                   Quoted(*path) + ": the extension must be " +
                       JoinKinds(&KindInfo::extension, ", ") + " or .zip",
                   *path);
            return kResultBadExtension;
        }
    }
    const std::string what = Quoted(input) + " cannot be converted into " + Quoted(output) + ": ";
    bool missing = false;
    // A missing input is a caller mistake (bad request, kResultArchiveMissing); any other open
    // problem is a system failure.
    if (const std::string problem = OpenProblem(input, &missing); !problem.empty()) {
        Record(failure, missing ? PARCELKIT_REASON_BAD_REQUEST : PARCELKIT_REASON_SYSTEM,
               Quoted(input) + ": " + problem, input);
        return missing ? kResultArchiveMissing : kResultFailed;
    }
    Operation operation;
    ProgressBridge bridge(options);
    Configure(operation, options, bridge);
    RawArchive raw;
    Failure finding = ReadInput(input, from, &raw);
    // The input's entry data is verified before anything is written, so a damaged input never
    // yields an output file.
    if (!finding.failed())
        finding = CheckRawEntryData(raw, &operation);
    if (finding.failed()) {
        Record(failure, finding, what);
        return kResultFailed;
    }

    // An output that is a link is written through to the file it leads to, beside which the
    // conversion is staged.
    const std::string target = os::FollowLinks(output.c_str());
    // Staging sits in the target's folder so the finished file can replace the target there; an
    // empty staging path means the folder could not be made.
    const StagingFolder staging(FolderOf(target), "convert");
    if (staging.path().empty()) {
        // The error code is taken at once, before later calls can overwrite it.
        const uint32_t error = os::LastError();
        Record(failure, PARCELKIT_REASON_SYSTEM,
               what + Quoted(FolderOf(target)) + ": " + os::SystemErrorText(error),
               FolderOf(target), {}, error);
        return kResultFailed;
    }
    const std::string temporary = staging.Item(kStagedFileName);
    finding = WriteConvertedArchive(raw, from, temporary.c_str(), to, &operation);
    if (!finding.failed()) {
        // The staged file is read back with the output format's signatures and compared with the
        // entries read from the input.
        finding = CheckConverted(temporary, to, raw, operation);
        // A read-back mismatch becomes ReadBackFailed, keeping the entry name; system failures and
        // cancellation keep their own issue so the caller sees the real cause.
        if (finding.failed() && finding.issue != ArchiveIssue::SystemFailure &&
            finding.issue != ArchiveIssue::Cancelled)
            finding =
                MakeFinding(PARCELKIT_REASON_DAMAGED, ArchiveIssue::ReadBackFailed, finding.entry);
    }
    if (finding.failed()) {
        Record(failure, finding, what);
        return kResultFailed;
    }
    // Only a staged file that passed the read-back replaces the target, so on any earlier failure
    // the existing output is left as it was.
    if (!os::ReplaceFile(temporary.c_str(), target.c_str())) {
        const os::SystemError error = os::LastError();
        Record(failure, PARCELKIT_REASON_SYSTEM,
               what + Quoted(output) + ": " + os::SystemErrorText(error), output, {}, error);
        return kResultFailed;
    }
    // Success still records the operation's outcome into the failure structure for the caller.
    KeepOutcome(failure, operation);
    return kResultOk;
}

} // namespace

} // namespace parcelkit::api

extern "C" int parcelkit_convert(const char* input, const char* output,
                                 const parcelkit_options* options, parcelkit_failure* failure) {
    using namespace parcelkit::api;
    // The whole call runs inside Guarded with the failure structure, and Clear runs first so no
    // earlier report survives into this call.
    return Guarded(failure, [&] {
        Clear(failure);
        parcelkit_options settings;
        // Null paths or options whose declared size is too small are rejected before any file is
        // touched.
        if (!input || !output || !ReadOptions(options, &settings)) {
            Record(failure, PARCELKIT_REASON_BAD_ARGUMENT,
                   "convert: a path is null or the options' size is too small");
            return int(parcelkit::kResultFailed);
        }
        return Convert(input, output, settings, failure);
    });
}
