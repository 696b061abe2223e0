// DoZipOrUnZip when memory runs out: this program replaces the global operator new with one
// that fails at a chosen allocation, and walks that failure through every allocation a pack
// and an unpack make. No exception may leave the library, a failed call answers 1, a failed
// pack leaves the old archive as it was and no new file and says that memory ran out, and
// nothing stays held afterwards.
#include "parcelkit.h"
#include "parcelkit_api.h"
#include "support/test_support.h"
#include "support/tree_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

namespace {

// While armed, allocations are counted and the one numbered `gFailAt` (from 0) fails.
bool gArmed = false;
long gFailAt = -1;
long gCount = 0;

void* Allocate(std::size_t size) {
    if (gArmed && gCount++ == gFailAt)
        throw std::bad_alloc();
    if (void* memory = std::malloc(size ? size : 1))
        return memory;
    throw std::bad_alloc();
}

// Runs `call` with the allocation `failAt` failing (-1: none) and gives its result and the
// number of allocations it made.
template <typename Call> int CallFailingAt(long failAt, long* allocations, Call call) {
    gCount = 0;
    gFailAt = failAt;
    gArmed = true;
    const int result = call();
    gArmed = false;
    *allocations = gCount;
    return result;
}

int CallFailingAt(long failAt, long* allocations, int operation, const char* folder,
                  const char* archive) {
    return CallFailingAt(failAt, allocations, [&] {
        return DoZipOrUnZip(operation, PARCELKIT_KIND_RELEASE, folder, archive);
    });
}

} // namespace

void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& nothrow) noexcept {
    return operator new(size, nothrow);
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete[](void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}

namespace parcelkit {
namespace {

TEST(AllocationFailure, EveryFailedAllocationFailsTheCallAndDestroysNothing) {
    test::TempFolder work;
    test::ScopedCurrentFolder current(work.path());
    test::WriteWholeFile(work.Path("src/a.txt"), std::string(40000, 'a'));
    test::WriteWholeFile(work.Path("src/sub/b.txt"), "b");
    test::MakeFolders(work.Path("src/empty"));
    test::WriteWholeFile(work.Path("out/a.rel"), "the old archive");
    const test::Tree source = test::SnapshotTree(work.Path("src"));

    // Counting runs first: how many allocations the whole pack and unpack make.
    // The pack goes through the call that tells why it failed (the work of DoZipOrUnZip).
    parcelkit_failure* failure = parcelkit_failure_new();
    ASSERT_NE(failure, nullptr);
    const auto pack = [failure](const char* archive) {
        return [failure, archive] { return parcelkit_pack("src", archive, nullptr, failure); };
    };
    long packAllocations = 0;
    ASSERT_EQ(CallFailingAt(-1, &packAllocations, pack("out/b.rel")), 0);
    long unpackAllocations = 0;
    ASSERT_EQ(CallFailingAt(-1, &unpackAllocations, PARCELKIT_UNPACK, "dest", "out/b.rel"), 0);
    ASSERT_GT(packAllocations, 0);
    ASSERT_GT(unpackAllocations, 0);

    const test::Tree out = test::SnapshotTree(work.Path("out"));
    for (long failAt = 0; failAt < packAllocations; ++failAt) {
        SCOPED_TRACE("pack, allocation " + std::to_string(failAt));
        long made = 0;
        const int result = CallFailingAt(failAt, &made, pack("out/a.rel"));
        ASSERT_TRUE(result == 0 || result == 1) << result;
        if (result == 1) {
            EXPECT_EQ(parcelkit_failure_reason(failure), PARCELKIT_REASON_OUT_OF_MEMORY)
                << parcelkit_failure_text(failure);
            EXPECT_NE(std::string(parcelkit_failure_text(failure)).find("not enough memory"),
                      std::string::npos)
                << parcelkit_failure_text(failure);
            EXPECT_EQ(test::SnapshotTree(work.Path("out")), out);
        } else {
            test::WriteWholeFile(work.Path("out/a.rel"), "the old archive");
        }
    }
    for (long failAt = 0; failAt < unpackAllocations; ++failAt) {
        SCOPED_TRACE("unpack, allocation " + std::to_string(failAt));
        long made = 0;
        const int result = CallFailingAt(failAt, &made, PARCELKIT_UNPACK, "dest", "out/b.rel");
        ASSERT_TRUE(result == 0 || result == 1) << result;
        EXPECT_EQ(test::SnapshotTree(work.Path("out")), out);
    }
    parcelkit_failure_free(failure);
    // Nothing the failed calls held stays held: both work as before.
    EXPECT_EQ(DoZipOrUnZip(PARCELKIT_PACK, PARCELKIT_KIND_RELEASE, "src", "out/a.rel"), 0);
    EXPECT_EQ(DoZipOrUnZip(PARCELKIT_UNPACK, PARCELKIT_KIND_RELEASE, "dest", "out/a.rel"), 0);
    EXPECT_EQ(test::SnapshotTree(work.Path("dest")), source);
}

} // namespace
} // namespace parcelkit
