// The owner's execute permission through the extended C API: recorded by a pack on POSIX,
// told by parcelkit_entry_executable, and given back by unpack and extract under the umask.
#include "parcelkit_api.h"
#include "support/api_handles.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace parcelkit {
namespace {

#ifndef _WIN32

// Sets the process's umask for the life of the object.
class ScopedUmask {
  public:
    // umask returns the mask it replaces, so old_ keeps the earlier one and the destructor puts it
    // back. The mask belongs to the whole process, so any file created meanwhile, by any thread,
    // gets it too.
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }

  private:
    mode_t old_;
};

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits, so a regular file compares as 0755 and not as 0100755. When stat fails, the
    // EXPECT records it and the zeroed st makes the result 0.
    return st.st_mode & 07777;
}

TEST(ApiModes, TheOwnersExecutePermissionComesBackUnderTheUmask) {
    // packed is the mode set before packing. executable is 1 only where the owner may execute:
    // others.sh at 0655 has no owner execute bit, so it reports 0 and comes back 0644. owner.sh at
    // 0700 comes back 0755 under 022, so only that one bit travels and the umask shapes the rest.
    // The fixed rows have no write bit when packed and come back with none.
    const struct {
        const char* name;
        mode_t packed;
        int executable;
        mode_t under022;
        mode_t under077;
    } files[] = {
        {"run.sh", 0755, 1, 0755, 0700},   {"plain.txt", 0644, 0, 0644, 0600},
        {"owner.sh", 0700, 1, 0755, 0700}, {"others.sh", 0655, 0, 0644, 0600},
        {"fixed.sh", 0555, 1, 0555, 0500}, {"fixed.txt", 0444, 0, 0444, 0400},
    };
    test::TempFolder work;
    const test::Failure failure(parcelkit_failure_new());
    for (const auto& file : files) {
        const std::string path = work.Path(std::string("tree/") + file.name);
        test::WriteWholeFile(path, file.name);
        // The mode is set after the file is written, so it does not depend on the umask in force
        // while writing.
        ASSERT_EQ(::chmod(path.c_str(), file.packed), 0);
    }
    const std::string archive = work.Path("modes.rel");
    ASSERT_EQ(parcelkit_pack(work.Path("tree").c_str(), archive.c_str(), nullptr, failure.get()),
              PARCELKIT_OK)
        << parcelkit_failure_text(failure.get());

    parcelkit_reader* opened = nullptr;
    ASSERT_EQ(parcelkit_open(archive.c_str(), nullptr, &opened, failure.get()), PARCELKIT_OK);
    const test::Reader reader(opened);
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        size_t index = 0;
        ASSERT_EQ(parcelkit_locate(reader.get(), file.name, &index, failure.get()), PARCELKIT_OK);
        int executable = -1;
        EXPECT_EQ(parcelkit_entry_executable(reader.get(), index, &executable, failure.get()),
                  PARCELKIT_OK);
        EXPECT_EQ(executable, file.executable);
    }
    // Index 99 is past the six entries and no output pointer is given. The call must fail and
    // record the reason in the same failure object used above.
    EXPECT_EQ(parcelkit_entry_executable(reader.get(), 99, nullptr, failure.get()),
              PARCELKIT_FAILED);
    EXPECT_EQ(parcelkit_failure_reason(failure.get()), PARCELKIT_REASON_BAD_ARGUMENT);

    for (const mode_t mask : {mode_t(022), mode_t(077)}) {
        SCOPED_TRACE(mask);
        // Both the unpack and the extract below create their files under this mask. It is restored
        // at the end of each pass.
        const ScopedUmask scoped(mask);
        // to_string prints the mask in decimal: 022 gives "unpacked18" and 077 gives "unpacked63".
        // Each mask therefore gets its own new destination.
        const std::string unpacked = work.Path("unpacked" + std::to_string(mask));
        const std::string extracted = work.Path("extracted" + std::to_string(mask));
        ASSERT_EQ(parcelkit_unpack(archive.c_str(), unpacked.c_str(), nullptr, failure.get()),
                  PARCELKIT_OK);
        ASSERT_EQ(parcelkit_extract(archive.c_str(), extracted.c_str(), nullptr, 0, nullptr,
                                    failure.get()),
                  PARCELKIT_OK);
        for (const auto& file : files) {
            SCOPED_TRACE(file.name);
            const mode_t expected = mask == 022 ? file.under022 : file.under077;
            EXPECT_EQ(ModeOf(unpacked + "/" + file.name), expected);
            EXPECT_EQ(ModeOf(extracted + "/" + file.name), expected);
        }
    }
}

#endif

} // namespace
} // namespace parcelkit
