/*
 * Implements the shared test helpers on top of std::filesystem, the library's os layer, zlib and
 * googletest. TempFolder makes a uniquely named folder. When it is destroyed, it first gives the
 * owner full permissions across the tree, so read-only entries do not block removal. The file
 * helpers report failures through gtest assertions instead of return values. DecodeArchive walks
 * the end record, then the central headers, then each local header, using the format's decode
 * functions, and AsStandardZip reuses that walk to find each signature it rewrites.
 */
#include "support/test_support.h"

#include "os/os.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#ifdef _WIN32
#define popen _popen
#define pclose _pclose
#else
#include <sys/wait.h>
#endif

namespace fs = std::filesystem;

namespace parcelkit::test {

namespace {

// Shared by every TempFolder; it is atomic so that constructions on different threads never draw
// the same number.
std::atomic<unsigned> folderCounter{0};

// Adds owner read, write and execute to the root, then to every entry below it except symbolic
// links, so targets outside the tree keep their permissions. The walk is done only when the root
// itself is a directory and not a link, and it stops at the first iteration error.
void MakeWritable(const fs::path& root) {
    std::error_code ec;
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
    if (!fs::is_directory(fs::symlink_status(root, ec)))
        return;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!fs::is_symlink(it->symlink_status(ec)))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
}

} // namespace

TempFolder::TempFolder() {
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    // The name joins a clock stamp and the counter. create_directory returns false when the name
    // is taken, so the loop tries again with the next counter value.
    for (;;) {
        std::ostringstream name;
        name << "parcelkit-test-" << stamp << "-" << folderCounter++;
        const fs::path candidate = fs::temp_directory_path() / name.str();
        std::error_code ec;
        if (fs::create_directory(candidate, ec)) {
            path_ = candidate.string();
            return;
        }
    }
}

TempFolder::~TempFolder() {
    // Permissions are restored first, because a folder without write permission would keep
    // remove_all from deleting its entries. Errors in both steps are ignored.
    MakeWritable(path_);
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::string TempFolder::Path(const std::string& relative) const {
    return JoinPath(path_, relative);
}

// With separator S, base "x" and relative "a/b" give "xSaSb". A base that already ends in S gets
// no second one, and an empty base gets none at all.
std::string JoinPath(const std::string& base, const std::string& relative) {
    std::string result = base;
    if (!result.empty() && result.back() != os::kSeparator)
        result += os::kSeparator;
    for (char c : relative)
        result += c == '/' ? os::kSeparator : c;
    return result;
}

void WriteWholeFile(const std::string& path, const std::string& bytes) {
    // ASSERT_TRUE in a void helper returns only from this function; the calling test goes on
    // unless it checks HasFatalFailure.
    ASSERT_TRUE(WriteFileBytes(path, bytes)) << "cannot write " << path;
}

std::string ReadWholeFile(const std::string& path) {
    std::string bytes;
    // EXPECT_TRUE lets the test continue, and the caller receives whatever was read, an empty
    // string when the file did not open.
    EXPECT_TRUE(ReadFileBytes(path, &bytes)) << "cannot read " << path;
    return bytes;
}

void MakeFolders(const std::string& path) {
    fs::create_directories(FsPath(path));
}

bool PathExists(const std::string& path) {
    std::error_code ec;
    // symlink_status is used so that a dangling symbolic link still counts as existing.
    return fs::exists(fs::symlink_status(FsPath(path), ec));
}

void SetReadOnly(const std::string& path, bool readOnly) {
    const auto write = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    // Making a file read-only removes write permission for the owner, group and others; giving it
    // back adds only the owner's.
    fs::permissions(FsPath(path), fs::perms::owner_write,
                    readOnly ? fs::perm_options::remove : fs::perm_options::add);
    if (readOnly)
        fs::permissions(FsPath(path), write, fs::perm_options::remove);
}

namespace {

void SetEnvironment(const char* name, const char* value) {
#ifdef _WIN32
    // On Windows an empty value passed to _putenv_s removes the variable, which stands for the
    // null case.
    _putenv_s(name, value ? value : "");
#else
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
#endif
}

} // namespace

ScopedEnvironment::ScopedEnvironment(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    // The old value is copied before SetEnvironment, since the pointer from getenv may not stay
    // valid once the environment changes.
    hadValue_ = old != nullptr;
    if (old)
        oldValue_ = old;
    SetEnvironment(name, value);
}

ScopedEnvironment::~ScopedEnvironment() {
    SetEnvironment(name_.c_str(), hadValue_ ? oldValue_.c_str() : nullptr);
}

int RunCommand(const std::string& command, std::string* output) {
    // " 2>&1" is appended so that standard error lands in the same captured text as standard
    // output.
    std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return -1;
    std::string text;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        text.append(chunk, n);
    const int status = pclose(pipe);
    if (output)
        *output = text;
#ifdef _WIN32
    return status;
#else
    // On POSIX pclose returns a wait status. A normal exit gives the exit code, and a process
    // ended by a signal gives -1. On Windows the value is returned unchanged.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

bool HaveProgram(const std::string& name) {
    // command -v is a shell builtin that exits with 0 only when the name resolves.
    return RunCommand("command -v " + name + " >/dev/null") == 0;
}

// Counts whole days from 1601-01-01, then converts them to 100-nanosecond units. For example,
// 1601-01-02 00:00:00 is 1 day, which is 86400 seconds, or 864000000000. The year loop covers only
// whole years before `year`, and February gains a day only in a leap target year.
uint64_t FileTimeOfUtc(int year, int month, int day, int hour, int minute, int second) {
    // Days since 1601-01-01 by the Gregorian rules.
    auto isLeap = [](int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
    static const int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int64_t days = 0;
    for (int y = 1601; y < year; ++y)
        days += isLeap(y) ? 366 : 365;
    for (int m = 1; m < month; ++m)
        days += kMonthDays[m - 1] + (m == 2 && isLeap(year) ? 1 : 0);
    days += day - 1;
    const int64_t seconds = ((days * 24 + hour) * 60 + minute) * 60 + second;
    return uint64_t(seconds) * 10000000ULL;
}

std::string InflateRaw(const std::string& compressed) {
    z_stream stream{};
    // -15 selects raw inflate, matching the raw streams that StartRawDeflate produces.
    EXPECT_EQ(inflateInit2(&stream, -15), Z_OK);
    std::string out;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = uInt(compressed.size());
    int status = Z_OK;
    char chunk[16384];
    // Output is drained 16 KiB per call while inflate returns Z_OK. Z_STREAM_END ends the loop
    // normally, and any other status ends it and is reported below.
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof chunk;
        status = inflate(&stream, Z_NO_FLUSH);
        out.append(chunk, sizeof chunk - stream.avail_out);
    }
    EXPECT_EQ(status, Z_STREAM_END) << "bad deflate stream";
    // Input left after the end of the stream means extra bytes followed the compressed data.
    EXPECT_EQ(stream.avail_in, 0u) << "bytes after the end of the deflate stream";
    inflateEnd(&stream);
    return out;
}

void SetFileTimes(const std::string& path, uint64_t accessTime, uint64_t writeTime) {
    os::File* file =
        os::OpenFile(path.c_str(), os::kWrite, os::kShareRead, os::kOpenExisting, os::kAttrNormal);
    // ASSERT_NE returns from this helper before a null file can be used.
    ASSERT_NE(file, nullptr) << path;
    EXPECT_TRUE(os::SetFileTimes(file, 0, accessTime, writeTime));
    os::CloseFile(file);
}

DecodedArchive DecodeArchive(const std::string& bytes) {
    // Zero-initialised, so a result returned early keeps zeros in every field not yet decoded.
    DecodedArchive archive{};
    auto at = [&](size_t offset) {
        return reinterpret_cast<const uint8_t*>(bytes.data()) + offset;
    };
    if (bytes.size() < kEndRecordSize) {
        ADD_FAILURE() << "archive of " << bytes.size() << " bytes has no end record";
        return archive;
    }
    // The end record is taken from the very last bytes, so this assumes no archive comment and no
    // trailing bytes.
    DecodeEndRecord(at(bytes.size() - kEndRecordSize), &archive.end);
    size_t offset = archive.end.centralDirectoryOffset;
    for (uint32_t i = 0; i < archive.end.entriesTotal; ++i) {
        DecodedEntry entry{};
        // Each record is bounds-checked before it is decoded; on failure the entries decoded so
        // far are returned.
        if (offset + kCentralHeaderSize > bytes.size()) {
            ADD_FAILURE() << "central header " << i << " lies beyond the archive";
            return archive;
        }
        DecodeCentralHeader(at(offset), &entry.central);
        offset += kCentralHeaderSize;
        const size_t nameEnd = offset + entry.central.nameLength;
        const size_t extraEnd = nameEnd + entry.central.extraLength;
        if (extraEnd + entry.central.commentLength > bytes.size()) {
            ADD_FAILURE() << "central header " << i << " runs beyond the archive";
            return archive;
        }
        entry.centralName = bytes.substr(offset, entry.central.nameLength);
        entry.centralExtra = bytes.substr(nameEnd, entry.central.extraLength);
        // The next central header starts after this one's name, extra field and comment; the
        // comment itself is not kept.
        offset = extraEnd + entry.central.commentLength;

        size_t local = entry.central.localHeaderOffset;
        if (local + kLocalHeaderSize > bytes.size()) {
            ADD_FAILURE() << "local header " << i << " lies beyond the archive";
            return archive;
        }
        DecodeLocalHeader(at(local), &entry.local);
        local += kLocalHeaderSize;
        // The data's start comes from the local header's name and extra lengths, but its length
        // comes from the central header's compressedSize.
        const size_t dataStart = local + entry.local.nameLength + entry.local.extraLength;
        if (dataStart + entry.central.compressedSize > bytes.size()) {
            ADD_FAILURE() << "entry " << i << " runs beyond the archive";
            return archive;
        }
        entry.localName = bytes.substr(local, entry.local.nameLength);
        entry.localExtra = bytes.substr(local + entry.local.nameLength, entry.local.extraLength);
        entry.data = bytes.substr(dataStart, entry.central.compressedSize);
        archive.entries.push_back(entry);
    }
    return archive;
}

std::string AsStandardZip(const std::string& bytes) {
    const DecodedArchive archive = DecodeArchive(bytes);
    std::string zip = bytes;
    size_t central = archive.end.centralDirectoryOffset;
    for (const auto& e : archive.entries) {
        zip.replace(e.central.localHeaderOffset, 4, "PK\x03\x04");
        zip.replace(central, 4, "PK\x01\x02");
        // 46 is the fixed size of a standard ZIP central header; the walk adds each entry's name
        // and extra lengths.
        central += 46 + e.central.nameLength + e.central.extraLength;
    }
    // The end record is taken to be the last 22 bytes, its standard size with no comment.
    zip.replace(zip.size() - 22, 4, "PK\x05\x06");
    return zip;
}

} // namespace parcelkit::test
