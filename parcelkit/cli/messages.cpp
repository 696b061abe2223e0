#include "messages.h"

#include "entry.h"
#include "format.h"
#include "text.h"

#include <cstdio>

namespace parcelkit::cli {

namespace {

const char* KindName(int kind) {
    const KindInfo* info = KindByNumber(kind);
    return info ? info->name : "unknown";
}

std::string FailureMessage(const RequestPaths& r) {
    switch (r.command) {
    case Command::Pack: {
        std::string message = Quoted(r.folder) + " could not be packed into " + Quoted(r.archive) +
                              ": a file or folder could not be read, or the archive could not "
                              "be written";
        if (!r.lastEntry.empty())
            message += " (entry begun last: " + Quoted(r.lastEntry) + ")";
        return message;
    }
    case Command::Unpack:
        return Quoted(r.archive) + " could not be unpacked into " + Quoted(r.folder) +
               ": it is not a readable archive of its kind, an entry is damaged or names a place "
               "outside the folder, or a file could not be written ('parcelkit test' names "
               "damaged entries)";
    default:
        return Quoted(r.archive) + " is not a readable archive of its kind";
    }
}

} // namespace

std::string ResultMessage(int code, const RequestPaths& r) {
    switch (code) {
    case kResultFailed:
        return FailureMessage(r);
    case kResultBadOperation:
        return "the library rejected the operation: it is neither pack nor unpack";
    case kResultBadKind:
        return "the library rejected the kind: it is neither release, package nor pattern";
    case kResultBadExtension:
        return Quoted(r.archive) + ": an archive's extension must be .rel, .pkg or .pat";
    case kResultArchiveMissing:
        return Quoted(r.archive) + ": no such archive";
    case kResultFolderMissing:
        return Quoted(r.folder) + ": no such folder to pack";
    case kResultKindMismatch: {
        const KindInfo* kind = KindByNumber(r.kind);
        return Quoted(r.archive) + ": the extension does not match the kind " + KindName(r.kind) +
               " (" + (kind ? kind->extension : "?") + ")";
    }
    default:
        return "the library answered the unknown result code " + std::to_string(code);
    }
}

std::string EntryProblem(ArchiveResult result) {
    switch (result) {
    case kArchiveOk:
        return "good";
    case kArchiveIoFailed:
        return "its data is damaged (CRC-32 mismatch, bad deflate data or data cut short) or "
               "cannot be read";
    case kArchiveHeaderMismatch:
        return "its local header does not match its central header, or its headers cannot be "
               "read";
    case kArchiveExtraUnreadable:
        return "its local extra field cannot be read";
    default:
        return "the reader answered " + std::to_string(result);
    }
}

void ReportError(Command command, const std::string& message) {
    std::fprintf(stderr, "parcelkit: %s: %s\n", CommandName(command), message.c_str());
}

} // namespace parcelkit::cli
