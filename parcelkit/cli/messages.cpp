#include "messages.h"

#include "entry.h"
#include "format.h"
#include "open_as_unpacked.h"
#include "text.h"
#include "unpack.h"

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

void ReportError(Command command, const std::string& message) {
    std::fprintf(stderr, "parcelkit: %s: %s\n", CommandName(command), message.c_str());
}

} // namespace parcelkit::cli
