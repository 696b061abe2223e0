// Helpers shared by the library's test suites: temporary folders, whole-file I/O, the time
// zone, outside commands and a plain decoding of an archive's records.
#pragma once

#include "format/format.h"
#include "support/fixture_bytes.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace parcelkit::test {

// A fresh, empty folder under the system's temporary folder, removed with everything in it
// (read-only files included) when the object goes.
class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }
    // The path of `relative` ("/" between components) inside the folder.
    std::string Path(const std::string& relative) const;

  private:
    std::string path_;
};

// An 8-bit path in the system's code page for std::filesystem, and back ("/" between
// components). On Windows std::filesystem reads narrow strings as UTF-8, while the library,
// like every ANSI function, uses the ANSI code page; elsewhere both are the same bytes.
std::filesystem::path FsPath(const std::string& path);
std::string NarrowPath(const std::filesystem::path& path);

// `relative` ("/" between components) appended to `base` with the platform's separator.
std::string JoinPath(const std::string& base, const std::string& relative);

// Writes the bytes to the file, creating the parent folders. Fails the test on error.
void WriteWholeFile(const std::string& path, const std::string& bytes);
// The whole file; fails the test when it cannot be read.
std::string ReadWholeFile(const std::string& path);
// Creates the folder and its parents.
void MakeFolders(const std::string& path);
bool PathExists(const std::string& path);
// Removes the owner's write permission (read-only) or gives it back.
void SetReadOnly(const std::string& path, bool readOnly);

// Sets an environment variable of the process (null: removes it) for the lifetime of the
// object, then restores it.
class ScopedEnvironment {
  public:
    ScopedEnvironment(const char* name, const char* value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    std::string name_;
    bool hadValue_;
    std::string oldValue_;
};

// Sets TZ for the process for the lifetime of the object, then restores it.
class ScopedTimeZone : public ScopedEnvironment {
  public:
    explicit ScopedTimeZone(const char* tz) : ScopedEnvironment("TZ", tz) {}
};

// Runs a shell command; returns its exit status and puts its standard output (and error)
// into *output when given.
int RunCommand(const std::string& command, std::string* output = nullptr);
// True when the program can be found on PATH.
bool HaveProgram(const std::string& name);

// FILETIME of a UTC calendar instant (full year, month 1-12), by plain arithmetic.
uint64_t FileTimeOfUtc(int year, int month, int day, int hour, int minute, int second);

// A raw deflate stream (no header or trailer) inflated; fails the test on bad data.
std::string InflateRaw(const std::string& compressed);

// Sets a file's last-write and last-access times (FILETIME values, UTC).
void SetFileTimes(const std::string& path, uint64_t accessTime, uint64_t writeTime);

// One entry of a decoded archive: its central header, name and extra field, and the local
// header, name and extra field it points at, plus its data bytes.
struct DecodedEntry {
    CentralHeader central;
    std::string centralName;
    std::string centralExtra;
    LocalHeader local;
    std::string localName;
    std::string localExtra;
    std::string data;
};
struct DecodedArchive {
    EndRecord end;
    std::vector<DecodedEntry> entries;
};
// Decodes an archive the plain way: the end record from the last 22 bytes, then the central
// headers back to back, then each local header at its offset. Fails the test (and returns
// what it has) when a record does not fit in the bytes.
DecodedArchive DecodeArchive(const std::string& bytes);

// The archive with the standard ZIP signatures in place of its kind's, for outside ZIP tools.
std::string AsStandardZip(const std::string& bytes);

} // namespace parcelkit::test
