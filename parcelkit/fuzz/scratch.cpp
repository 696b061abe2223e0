/*
 * Gives the fuzz targets one scratch folder per process, made on the first ScratchRoot call and
 * removed by a static owner's destructor at normal exit, plus whole-file writes, sizes and tree
 * removal; every failure goes through Fail, which aborts.
 */
#include "scratch.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace parcelkit::fuzz {

namespace {

std::string MakeRoot() {
    std::error_code error;
    // The error_code keeps is_directory from throwing where /dev/shm is absent, and access rules
    // out one that cannot be written.
    const fs::path base = fs::is_directory("/dev/shm", error) && ::access("/dev/shm", W_OK) == 0
                              ? fs::path("/dev/shm")
                              : fs::temp_directory_path();
    std::string pattern = (base / "parcelkit-fuzz-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so the pattern becomes the folder's path.
    if (!::mkdtemp(pattern.data()))
        Fail("cannot make the scratch folder under " + base.string());
    return pattern;
}

// Removes the scratch folder when the process ends normally.
struct RootOwner {
    std::string path = MakeRoot();
    ~RootOwner() { RemoveTree(path); }
};

} // namespace

const std::string& ScratchRoot() {
    // The function-local static is made once, on first use, and destroyed at exit, which removes
    // the folder.
    static const RootOwner root;
    return root.path;
}

void WriteBytes(const std::string& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    if (!out)
        Fail("cannot write " + path);
}

long long FileSize(const std::string& path) {
    std::error_code error;
    // symlink_status makes a link count as no regular file, giving -1.
    if (!fs::is_regular_file(fs::symlink_status(path, error)))
        return -1;
    return static_cast<long long>(fs::file_size(path, error));
}

void RemoveTree(const std::string& path) {
    std::error_code error;
    fs::remove_all(path, error);
}

void Fail(const std::string& what) {
    std::fprintf(stderr, "parcelkit fuzz: %s\n", what.c_str());
    std::abort();
}

} // namespace parcelkit::fuzz
