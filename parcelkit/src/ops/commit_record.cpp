#include "ops/commit_record.h"

#include "ops/staging.h"
#include "os/os.h"

#include <algorithm>

namespace parcelkit {

namespace {

// The record: a title, then the old folder's name and each list of names, every name ended by
// a NUL and each list by an empty name, then an end line; the mark of the moved old items
// follows it once they are.
constexpr char kTitle[] = "parcelkit commit\n";
constexpr char kEnd[] = "end\n";
constexpr char kOldMoved[] = "old moved\n";

std::string PathOf(const std::string& staging, const char* name) {
    return staging + os::kSeparator + name;
}

bool WriteAll(os::File* file, const std::string& text) {
    for (size_t done = 0; done < text.size();) {
        const uint32_t chunk = uint32_t(std::min<size_t>(text.size() - done, 1u << 20));
        uint32_t written = 0;
        if (!os::WriteFile(file, text.data() + done, chunk, &written))
            return false;
        done += written;
    }
    return true;
}

void AppendList(std::string* text, const std::vector<std::string>& names) {
    for (const std::string& name : names)
        text->append(name).push_back('\0');
    text->push_back('\0');
}

// Reads the names up to an empty one from `text` at `*at`; false when the text ends first.
bool ReadList(const std::string& text, size_t* at, std::vector<std::string>* names) {
    for (;;) {
        const size_t end = text.find('\0', *at);
        if (end == std::string::npos)
            return false;
        const size_t start = *at;
        *at = end + 1;
        if (end == start)
            return true;
        names->push_back(text.substr(start, end - start));
    }
}

// The length of the record without its mark.
size_t BodyLength(const CommitRecord& record) {
    size_t length = sizeof kTitle - 1 + record.oldFolder.size() + 1 + 2 + sizeof kEnd - 1;
    for (const std::string& name : record.oldNames)
        length += name.size() + 1;
    for (const std::string& name : record.newNames)
        length += name.size() + 1;
    return length;
}

bool NotARecord() {
    os::FailInvalidData();
    return false;
}

} // namespace

bool WriteCommitRecord(const std::string& staging, const CommitRecord& record) {
    std::string text = kTitle;
    text.append(record.oldFolder).push_back('\0');
    AppendList(&text, record.oldNames);
    AppendList(&text, record.newNames);
    text += kEnd;
    const std::string draft = PathOf(staging, kCommitDraftName);
    {
        const os::FileHandle file =
            os::OpenOwnedFile(draft.c_str(), os::kWrite, os::kShareRead, os::kCreateAlways, 0);
        if (!file || !WriteAll(file.get(), text) || !os::FlushFile(file.get()))
            return false;
    }
    return os::ReplaceFile(draft.c_str(), PathOf(staging, kCommitRecordName).c_str());
}

bool MarkOldMoved(const std::string& staging, const CommitRecord& record, bool moved) {
    const std::string path = PathOf(staging, kCommitRecordName);
    const os::FileHandle file =
        os::OpenOwnedFile(path.c_str(), os::kWrite, os::kShareRead, os::kOpenExisting, 0);
    const size_t body = BodyLength(record);
    return file && os::SeekFile(file.get(), body) &&
           (moved ? WriteAll(file.get(), kOldMoved) : os::TruncateFile(file.get())) &&
           os::FlushFile(file.get());
}

bool ReadCommitRecord(const std::string& staging, CommitRecord* record) {
    const os::FileHandle file = os::OpenOwnedFile(PathOf(staging, kCommitRecordName).c_str(),
                                                  os::kRead, os::kShareRead, os::kOpenExisting, 0);
    uint64_t size = 0;
    if (!file || !os::GetFileSize(file.get(), &size))
        return false;
    std::string text(size_t(size), '\0');
    uint32_t done = 0;
    for (size_t at = 0; at < text.size(); at += done) {
        const uint32_t chunk = uint32_t(std::min<size_t>(text.size() - at, 1u << 20));
        if (!os::ReadFile(file.get(), &text[at], chunk, &done))
            return false;
        if (done == 0)
            return NotARecord();
    }
    if (text.compare(0, sizeof kTitle - 1, kTitle) != 0)
        return NotARecord();
    size_t at = sizeof kTitle - 1;
    const size_t folderEnd = text.find('\0', at);
    if (folderEnd == std::string::npos)
        return NotARecord();
    record->oldFolder = text.substr(at, folderEnd - at);
    at = folderEnd + 1;
    if (!IsStagingName(record->oldFolder.c_str()) || !ReadList(text, &at, &record->oldNames) ||
        !ReadList(text, &at, &record->newNames) || text.compare(at, sizeof kEnd - 1, kEnd) != 0)
        return NotARecord();
    const std::string rest = text.substr(at + sizeof kEnd - 1);
    record->oldMoved = rest == kOldMoved;
    // A mark cut short by a kill is no mark: it is written only before any new item moves.
    return true;
}

void RemoveCommitRecord(const std::string& staging) {
    os::DeleteFile(PathOf(staging, kCommitRecordName).c_str());
}

} // namespace parcelkit
