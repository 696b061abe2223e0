// Fuzz target: DoZipOrUnZip unpacking a fuzzed package file, the way an outside caller does,
// with relative paths from a scratch current directory. The first byte chooses the kind
// (release, package or pattern, by its value modulo 3); the rest is the archive file, which
// for a package may carry the 512-byte wrapper header.
//
// After every run the scratch area is checked: the call answers 0 or 1, everything it made
// lies inside the destination folder, nothing beside the work folder changed, and the
// scratch file of an unwrapped package is gone.
#include "parcelkit.h"
#include "scratch.h"
#include "support/tree_snapshot.h"

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace parcelkit;

namespace {

constexpr char kSentinel[] = "untouched";

// root/work is the current directory, root/work/dest the destination; root/outside holds a
// file that no unpack may reach.
struct Area {
    std::string root = fuzz::ScratchRoot();
    std::string work = root + "/work";
    std::string outside = root + "/outside";

    Area() {
        std::vector<uint8_t> bytes(kSentinel, kSentinel + sizeof kSentinel);
        if (::mkdir(work.c_str(), 0777) != 0 || ::mkdir(outside.c_str(), 0777) != 0 ||
            ::chdir(work.c_str()) != 0)
            fuzz::Fail("cannot set up the scratch area in " + root);
        fuzz::WriteBytes(outside + "/file", bytes.data(), bytes.size());
    }
};

void CheckArea(const Area& area, const std::string& archiveName) {
    using parcelkit::test::TreeDetail;
    for (const auto& found : parcelkit::test::SnapshotTree(area.root, TreeDetail::NamesOnly)) {
        const std::string& item = found.first;
        const bool inside = item == "work" || item == "work/" + archiveName ||
                            item == "work/dest" || item.rfind("work/dest/", 0) == 0;
        if (!inside && item != "outside" && item != "outside/file")
            fuzz::Fail("the unpack left " + item + " outside its destination");
    }
    if (fuzz::FileSize(area.outside + "/file") != static_cast<long long>(sizeof kSentinel))
        fuzz::Fail("the unpack changed a file outside its destination");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Area area;
    if (size == 0)
        return 0;
    static const char* const kExtensions[] = {".rel", ".pkg", ".pat"};
    const int kind = data[0] % 3 + 1;
    const std::string archiveName = std::string("in") + kExtensions[kind - 1];
    fuzz::WriteBytes(area.work + "/" + archiveName, data + 1, size - 1);

    const int result = DoZipOrUnZip(PARCELKIT_UNPACK, kind, "dest", archiveName.c_str());
    if (result != 0 && result != 1)
        fuzz::Fail("the unpack answered " + std::to_string(result));
    CheckArea(area, archiveName);
    fuzz::RemoveTree(area.work + "/" + archiveName);
    return 0;
}
