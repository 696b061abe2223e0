// The extended C API's access to single entries: by index in any order, by name, and data read
// piece by piece or from inside another entry's read.
#include "os/os.h"
#include "parcelkit_api.h"
#include "support/api_handles.h"
#include "support/archive_fixture.h"
#include "support/fixture_bytes.h"
#include "support/test_support.h"
#include "support/tree_snapshot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace parcelkit {
namespace {

using test::EntryStream;
using test::Failure;
using test::Reader;

// The data of entry `i` of the many-entry archive: different in length and bytes.
std::string ContentOf(size_t i) {
    // The length is i % 7 * 1000 + 1 copies of one letter plus the decimal index, so neighbouring
    // entries differ in both size and bytes. For example, i = 9 gives 2001 copies of 'j' followed
    // by "9", which is 2002 bytes.
    return std::string(i % 7 * 1000 + 1, char('a' + i % 26)) + std::to_string(i);
}

// Spreads entries over the five folders dir0 to dir4. Each name is unique because it carries the
// index; i = 12 gives "dir2/file12.txt".
std::string NameOf(size_t i) {
    return "dir" + std::to_string(i % 5) + "/file" + std::to_string(i) + ".txt";
}

// Each test gets its own temporary folder and one failure object that every call is handed.
// reason() and text() therefore report on whichever call last received failure().
class ApiAccessTest : public ::testing::Test {
  public:
    ApiAccessTest() : failure_(parcelkit_failure_new()) {}

    parcelkit_failure* failure() const { return failure_.get(); }
    parcelkit_reason reason() const { return parcelkit_failure_reason(failure()); }
    std::string text() const { return parcelkit_failure_text(failure()); }

    // Writes the built archive into the test's folder and opens it by path with no options. A
    // failed open is recorded as a non-fatal expectation, and the returned Reader then wraps
    // whatever pointer the open left behind.
    Reader Open(const std::string& name, const std::vector<test::FixtureEntry>& entries) {
        const std::string path = work_.Path(name);
        test::WriteWholeFile(path, test::BuildArchive(entries));
        parcelkit_reader* reader = nullptr;
        EXPECT_EQ(parcelkit_open(path.c_str(), nullptr, &reader, failure()), PARCELKIT_OK)
            << text();
        return Reader(reader);
    }

    // `count` entries named and filled by NameOf and ContentOf, every other one deflated.
    Reader OpenMany(size_t count) {
        std::vector<test::FixtureEntry> entries;
        for (size_t i = 0; i < count; ++i)
            entries.emplace_back(NameOf(i), ContentOf(i), i % 2 ? kMethodDeflated : kMethodStored);
        return Open("many.rel", entries);
    }

    // The whole data of entry `index` through parcelkit_read.
    std::string ReadWhole(parcelkit_reader* reader, size_t index) {
        parcelkit_entry entry;
        EXPECT_EQ(parcelkit_describe(reader, index, &entry, failure()), PARCELKIT_OK) << text();
        // The buffer is sized from the entry's description, so parcelkit_read gets exactly
        // entry.size bytes of room. length is not checked: a short read shows up as trailing zero
        // bytes that make the caller's comparison fail.
        std::string data(entry.size, '\0');
        size_t length = 0;
        EXPECT_EQ(parcelkit_read(reader, index, &data[0], data.size(), &length, failure()),
                  PARCELKIT_OK)
            << text();
        return data;
    }

    // Pulls entry `index`'s data in pieces of `piece` bytes; the result of the call that ended
    // the pulling and the bytes pulled before it.
    int Pull(parcelkit_reader* reader, size_t index, size_t piece, std::string* data) {
        // Any nonzero result from opening or reading is returned at once, so the caller sees the
        // code of the first call that failed.
        parcelkit_entry_stream* opened = nullptr;
        if (const int result = parcelkit_entry_open(reader, index, &opened, failure()))
            return result;
        const EntryStream stream(opened);
        std::vector<char> buffer(piece);
        for (;;) {
            // Starting above piece means a read that never writes length fails the EXPECT_LE below
            // instead of passing unnoticed.
            size_t length = piece + 1;
            if (const int result =
                    parcelkit_entry_read(stream.get(), buffer.data(), piece, &length, failure()))
                return result;
            EXPECT_LE(length, piece);
            // A read that yields zero bytes marks the end of the data, and only then does Pull
            // report success.
            if (length == 0)
                return PARCELKIT_OK;
            data->append(buffer.data(), length);
        }
    }

    // Holds every archive and extraction target the tests write, so paths from work_.Path never
    // collide between tests.
    test::TempFolder work_;
    Failure failure_;
};

TEST_F(ApiAccessTest, EntriesAreDescribedAndReadInAnyOrder) {
    constexpr size_t kCount = 300;
    Reader reader = OpenMany(kCount);
    ASSERT_EQ(parcelkit_entry_count(reader.get()), kCount);
    // The first pass visits indices from 299 down to 0. A second pass in shuffled order follows,
    // so each of the 300 entries is described and read twice, 600 accesses in all.
    std::vector<size_t> order(kCount);
    for (size_t i = 0; i < kCount; ++i)
        order[i] = kCount - 1 - i;
    std::vector<size_t> shuffled = order;
    // A fixed seed keeps the shuffled order the same on every run.
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(31));
    order.insert(order.end(), shuffled.begin(), shuffled.end());
    for (const size_t index : order) {
        SCOPED_TRACE(index);
        parcelkit_entry entry;
        ASSERT_EQ(parcelkit_describe(reader.get(), index, &entry, failure()), PARCELKIT_OK)
            << text();
        EXPECT_EQ(entry.name, NameOf(index));
        // ReadWhole describes the entry again itself; this checks that reading right after a
        // description still returns that entry's data.
        EXPECT_EQ(ReadWhole(reader.get(), index), ContentOf(index));
    }
}

TEST_F(ApiAccessTest, LocateFindsTheFirstEntryOfANameAndTellsWhyOneIsNotFound) {
    Reader many = OpenMany(300);
    // Covers the last, the first and a middle entry of the 300.
    for (const size_t index : {size_t(299), size_t(0), size_t(150)}) {
        size_t found = 0;
        ASSERT_EQ(parcelkit_locate(many.get(), NameOf(index).c_str(), &found, failure()),
                  PARCELKIT_OK)
            << text();
        EXPECT_EQ(found, index);
    }

    // Entry 2 has the name of entry 0 again: the first is found. Names are compared exactly.
    Reader reader =
        Open("named.rel",
             {test::FixtureEntry("same.txt", "first"), test::FixtureEntry("other.txt", "o"),
              test::FixtureEntry("same.txt", "second"), test::FixtureEntry("last.txt", "l")});
    const struct {
        const char* name;
        int result;
        parcelkit_reason reason;
        size_t index;
    } cases[] = {
        {"same.txt", PARCELKIT_OK, PARCELKIT_REASON_NONE, 0},
        {"other.txt", PARCELKIT_OK, PARCELKIT_REASON_NONE, 1},
        {"last.txt", PARCELKIT_OK, PARCELKIT_REASON_NONE, 3},
        {"OTHER.TXT", PARCELKIT_FAILED, PARCELKIT_REASON_NO_MATCH, 0},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // 99 is no index in this four-entry archive, so a successful lookup that leaves found
        // unwritten is caught.
        size_t found = 99;
        EXPECT_EQ(parcelkit_locate(reader.get(), row.name, &found, failure()), row.result);
        // The reason is checked after successes too: NONE shows that a successful lookup clears
        // what the failing row before it recorded.
        EXPECT_EQ(reason(), row.reason) << text();
        if (row.result == PARCELKIT_OK) {
            EXPECT_EQ(found, row.index);
        }
    }
    // A central header that cannot be read hides the entries after it: such an archive does
    // not open, so no lookup can miss them.
    test::FixtureEntry broken("after/broken.txt", "b");
    // Flipping one bit of the first signature byte makes this central header unrecognisable while
    // leaving the rest of the archive intact.
    broken.patchCentral = [](CentralHeader& header) { header.signature[0] ^= 1; };
    const std::string damaged = work_.Path("damaged.rel");
    test::WriteWholeFile(damaged,
                         test::BuildArchive({test::FixtureEntry("same.txt", "first"), broken,
                                             test::FixtureEntry("last.txt", "l")}));
    parcelkit_reader* unopened = nullptr;
    EXPECT_EQ(parcelkit_open(damaged.c_str(), nullptr, &unopened, failure()), PARCELKIT_FAILED);
    EXPECT_EQ(reason(), PARCELKIT_REASON_DAMAGED) << text();
    // A failed open leaves the out pointer null, so there is no reader to release.
    EXPECT_EQ(unopened, nullptr);
    size_t found = 0;
    // The folder dir0 does exist in the archive; only the full name is missing, and that alone
    // gives NO_MATCH.
    EXPECT_EQ(parcelkit_locate(many.get(), "dir0/none.txt", &found, failure()), PARCELKIT_FAILED);
    EXPECT_EQ(reason(), PARCELKIT_REASON_NO_MATCH);
    // A null reader and a null name are both rejected as bad arguments, not as a failed search.
    EXPECT_EQ(parcelkit_locate(nullptr, "a", &found, failure()), PARCELKIT_FAILED);
    EXPECT_EQ(reason(), PARCELKIT_REASON_BAD_ARGUMENT);
    EXPECT_EQ(parcelkit_locate(many.get(), nullptr, &found, failure()), PARCELKIT_FAILED);
    EXPECT_EQ(reason(), PARCELKIT_REASON_BAD_ARGUMENT);
}

TEST_F(ApiAccessTest, PulledDataArrivesWholeOrFailsAtItsEnd) {
    // 600000 bytes in all. One piece of 1 << 20 bytes can take the whole entry. 4093 does not
    // divide it (600000 / 4093 is about 146.6), so the last piece is partial.
    const std::string large = test::RandomBytes(300000, 7) + std::string(300000, 'z');
    test::FixtureEntry badCrc("bad.txt", large, kMethodDeflated);
    // Both headers agree on a CRC-32 that the data does not have.
    badCrc.patchCentral = [](CentralHeader& header) { header.crc32 ^= 1; };
    badCrc.patchLocal = [](LocalHeader& header, std::string&) { header.crc32 ^= 1; };
    test::FixtureEntry folder("folder/", "");
    // Marked as a directory in both the Unix and DOS attribute bits; pulling it yields no data and
    // succeeds.
    folder.external = kExternalUnixDirectory | kExternalDosDirectory;
    // This name climbs out of its folder; even pulling the data, with nothing written to disk, is
    // refused with UNSAFE_NAME.
    test::FixtureEntry unsafe("../out.txt", "x");
    Reader reader = Open("pull.rel", {test::FixtureEntry("large.bin", large, kMethodDeflated),
                                      test::FixtureEntry("stored.txt", "stored data"),
                                      test::FixtureEntry("empty.txt", ""), folder, badCrc, unsafe});
    const struct {
        size_t index;
        size_t piece;
        int result;
        parcelkit_reason reason;
        std::string data; // pulled before the end or the failure; unchecked for a failure
    } cases[] = {
        {0, 1 << 20, PARCELKIT_OK, PARCELKIT_REASON_NONE, large},
        {0, 4093, PARCELKIT_OK, PARCELKIT_REASON_NONE, large},
        {1, 3, PARCELKIT_OK, PARCELKIT_REASON_NONE, "stored data"},
        {2, 16, PARCELKIT_OK, PARCELKIT_REASON_NONE, ""},
        {3, 16, PARCELKIT_OK, PARCELKIT_REASON_NONE, ""},
        {4, 4096, PARCELKIT_FAILED, PARCELKIT_REASON_DAMAGED, ""},
        {5, 16, PARCELKIT_FAILED, PARCELKIT_REASON_UNSAFE_NAME, ""},
        {6, 16, PARCELKIT_FAILED, PARCELKIT_REASON_BAD_ARGUMENT, ""},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.index);
        std::string data;
        EXPECT_EQ(Pull(reader.get(), row.index, row.piece, &data), row.result);
        EXPECT_EQ(reason(), row.reason) << text();
        if (row.result == PARCELKIT_OK) {
            EXPECT_EQ(data, row.data);
        }
    }

    // A stream that failed fails every read after.
    parcelkit_entry_stream* opened = nullptr;
    // The entry with the wrong CRC-32 still opens. The mismatch can only be seen once all its data
    // has been produced.
    ASSERT_EQ(parcelkit_entry_open(reader.get(), 4, &opened, failure()), PARCELKIT_OK);
    const EntryStream stream(opened);
    std::vector<char> buffer(large.size() + 1);
    size_t length = 0;
    // A buffer one byte larger than the data receives all of it in a single successful read. The
    // failure comes on the following read, the one that would otherwise report the end.
    EXPECT_EQ(parcelkit_entry_read(stream.get(), buffer.data(), buffer.size(), &length, failure()),
              PARCELKIT_OK);
    EXPECT_EQ(length, large.size());
    for (int again = 0; again < 2; ++again) {
        EXPECT_EQ(
            parcelkit_entry_read(stream.get(), buffer.data(), buffer.size(), &length, failure()),
            PARCELKIT_FAILED);
        EXPECT_EQ(reason(), PARCELKIT_REASON_DAMAGED);
        // A failed read also sets length to zero, so a caller that ignores the result appends
        // nothing.
        EXPECT_EQ(length, 0u);
    }
    EXPECT_EQ(parcelkit_entry_read(nullptr, buffer.data(), 1, &length, failure()),
              PARCELKIT_FAILED);
    EXPECT_EQ(reason(), PARCELKIT_REASON_BAD_ARGUMENT);
    // Closing a null stream is expected to return without effect.
    parcelkit_entry_close(nullptr);

    // A cancel between two pieces stops the stream, and every read after says so.
    parcelkit_cancel* cancel = parcelkit_cancel_new();
    parcelkit_options options;
    // Zeroing the options leaves every field not set below at zero. size is filled with the size
    // of the struct.
    std::memset(&options, 0, sizeof options);
    options.size = sizeof options;
    options.cancel = cancel;
    {
        parcelkit_reader* cancellable = nullptr;
        // The same archive file is opened again, this time with the cancel object in its options.
        ASSERT_EQ(parcelkit_open(work_.Path("pull.rel").c_str(), &options, &cancellable, failure()),
                  PARCELKIT_OK);
        const Reader owner(cancellable);
        ASSERT_EQ(parcelkit_entry_open(cancellable, 0, &opened, failure()), PARCELKIT_OK);
        // Locals are destroyed in reverse order, so the stream wrapper goes before the reader
        // wrapper declared above it.
        const EntryStream cancelled(opened);
        // The first 1000 bytes arrive before the cancel is set, which shows the stream was working
        // until then.
        EXPECT_EQ(parcelkit_entry_read(opened, buffer.data(), 1000, &length, failure()),
                  PARCELKIT_OK);
        EXPECT_EQ(length, 1000u);
        parcelkit_cancel_set(cancel);
        for (int again = 0; again < 2; ++again) {
            EXPECT_EQ(parcelkit_entry_read(opened, buffer.data(), 1000, &length, failure()),
                      PARCELKIT_FAILED);
            EXPECT_EQ(reason(), PARCELKIT_REASON_CANCELLED);
        }
    }
    // The cancel object is freed only after the block has ended, when the reader that referred to
    // it has gone.
    parcelkit_cancel_free(cancel);
}

// Reads other entries from inside a sink, each way the API offers, while the outer read of
// entry 1 goes on; collects the outer data.
struct NestedReads {
    ApiAccessTest* test;
    parcelkit_reader* reader;
    std::string outer;
    std::vector<std::string> inner;

    // parcelkit_read_to calls this once for each block of entry 1, so the number of calls depends
    // on the library's block size. Each call appends the block to outer and then reads three
    // entries through the same reader. The three inner results are pushed in a fixed order: entry
    // 3 whole, entry 5 by sink, and the first 10 bytes of entry 1 pulled again. Returning 0 lets
    // the outer read continue.
    static int Sink(void* user, const void* data, size_t length) {
        NestedReads& self = *static_cast<NestedReads*>(user);
        self.outer.append(static_cast<const char*>(data), length);
        // The nested parcelkit_read_to reports into this failure object of its own, which is freed
        // before the sink returns.
        parcelkit_failure* failure = parcelkit_failure_new();
        self.inner.push_back(self.test->ReadWhole(self.reader, 3));
        std::string streamed;
        // A lambda without captures converts to the plain function pointer that parcelkit_data_fn
        // requires; the destination string arrives through the user pointer.
        const parcelkit_data_fn collect = [](void* into, const void* block, size_t size) {
            static_cast<std::string*>(into)->append(static_cast<const char*>(block), size);
            return 0;
        };
        EXPECT_EQ(parcelkit_read_to(self.reader, 5, collect, &streamed, failure), PARCELKIT_OK);
        self.inner.push_back(streamed);
        std::string pulled;
        EXPECT_EQ(self.test->Pull(self.reader, 1, 1000, &pulled), PARCELKIT_OK);
        self.inner.push_back(pulled.substr(0, 10));
        parcelkit_failure_free(failure);
        return 0;
    }
};

// Each call on a reader has a failure of its own: what one call met is not the next one's.
TEST_F(ApiAccessTest, AFailedCallLeavesNothingForTheNextCall) {
    test::FixtureEntry badCrc("bad.txt", "some data", kMethodStored);
    badCrc.patchCentral = [](CentralHeader& header) { header.crc32 ^= 1; };
    badCrc.patchLocal = [](LocalHeader& header, std::string&) { header.crc32 ^= 1; };
    Reader reader = Open("calls.rel", {test::FixtureEntry("good.txt", "good data"), badCrc});
    // Any nonzero return from a sink stops the read, and read_to then fails with CANCELLED.
    const parcelkit_data_fn refuse = [](void*, const void*, size_t) { return 1; };
    const struct {
        const char* call;
        std::function<int()> run;
        parcelkit_reason reason;
    } calls[] = {
        {"a sink that stops",
         [&] { return parcelkit_read_to(reader.get(), 0, refuse, nullptr, failure()); },
         PARCELKIT_REASON_CANCELLED},
        {"damaged data", [&] { return parcelkit_test_entry(reader.get(), 1, failure()); },
         PARCELKIT_REASON_DAMAGED},
        {"a sound entry", [&] { return parcelkit_test_entry(reader.get(), 0, failure()); },
         PARCELKIT_REASON_NONE},
        {"a sink that stops again",
         [&] { return parcelkit_read_to(reader.get(), 0, refuse, nullptr, failure()); },
         PARCELKIT_REASON_CANCELLED},
        {"a sound entry again", [&] { return parcelkit_test_entry(reader.get(), 0, failure()); },
         PARCELKIT_REASON_NONE},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.call);
        // The expected result follows from the row's reason: NONE means OK, and any other reason
        // means FAILED.
        EXPECT_EQ(c.run(), c.reason == PARCELKIT_REASON_NONE ? PARCELKIT_OK : PARCELKIT_FAILED);
        EXPECT_EQ(reason(), c.reason) << text();
    }
}

TEST_F(ApiAccessTest, ASinkReadsOtherEntriesThroughTheSameReader) {
    Reader reader = OpenMany(8);
    NestedReads nested{this, reader.get(), {}, {}};
    ASSERT_EQ(parcelkit_read_to(reader.get(), 1, &NestedReads::Sink, &nested, failure()),
              PARCELKIT_OK)
        << text();
    EXPECT_EQ(nested.outer, ContentOf(1));
    // Guards the loop below. Without it, a sink that never ran would leave inner empty and the
    // loop would check nothing.
    ASSERT_FALSE(nested.inner.empty());
    // The sink adds three results per call, so the vector is checked in steps of three.
    for (size_t i = 0; i < nested.inner.size(); i += 3) {
        EXPECT_EQ(nested.inner[i], ContentOf(3));
        EXPECT_EQ(nested.inner[i + 1], ContentOf(5));
        EXPECT_EQ(nested.inner[i + 2], ContentOf(1).substr(0, 10));
    }

    // Two streams pulled in turns, with a read of a third entry between their pieces.
    parcelkit_entry_stream* first = nullptr;
    parcelkit_entry_stream* second = nullptr;
    ASSERT_EQ(parcelkit_entry_open(reader.get(), 3, &first, failure()), PARCELKIT_OK);
    const EntryStream own(first);
    ASSERT_EQ(parcelkit_entry_open(reader.get(), 5, &second, failure()), PARCELKIT_OK);
    const EntryStream other(second);
    std::string data[2];
    // Each stream gets one 500-byte read per turn until both have returned zero. Entry 3 is 3002
    // bytes: six full pieces, one of 2 bytes, then zero. Entry 5 is 5002 bytes and needs eleven
    // pieces. After entry 3 ends, its further reads must keep succeeding with zero length.
    for (bool ended[2] = {false, false}; !ended[0] || !ended[1];) {
        for (int which = 0; which < 2; ++which) {
            char piece[500];
            size_t length = 0;
            ASSERT_EQ(parcelkit_entry_read(which ? second : first, piece, sizeof piece, &length,
                                           failure()),
                      PARCELKIT_OK)
                << text();
            ended[which] = length == 0;
            data[which].append(piece, length);
            // Reading entry 7 whole between pieces must not move either open stream's position.
            EXPECT_EQ(ReadWhole(reader.get(), 7), ContentOf(7));
        }
    }
    EXPECT_EQ(data[0], ContentOf(3));
    EXPECT_EQ(data[1], ContentOf(5));
}

// Serves an archive's bytes to parcelkit_open_source, or fails every read once told to.
struct Served {
    std::string bytes;
    bool failing = false;

    // std::string::copy copies at most length bytes from offset and returns how many it copied. An
    // offset equal to the size yields zero bytes. A larger offset would make copy throw, so it is
    // refused with 1 first.
    static int Read(void* user, uint64_t offset, void* buffer, size_t length, size_t* done) {
        const Served& self = *static_cast<const Served*>(user);
        if (self.failing || offset > self.bytes.size())
            return 1;
        *done = self.bytes.copy(static_cast<char*>(buffer), length, size_t(offset));
        return 0;
    }
};

TEST_F(ApiAccessTest, AnArchiveOpensFromMemoryOrThroughACallback) {
    const std::vector<test::FixtureEntry> entries = {
        test::FixtureEntry("first.txt", "one"),
        test::FixtureEntry("dir/second.txt", std::string(70000, 's'), kMethodDeflated)};
    const std::string release = test::BuildArchive(entries);
    // 6 + 506 = 512 bytes come before the archive itself; this case opens when the kind is PACKAGE
    // or 0.
    const std::string wrapped =
        std::string("zelkor") + std::string(506, '\0') + test::BuildArchive(entries);
    // Built with test::WithCode("QXPT"); this case must still open when RELEASE is the requested
    // kind.
    const std::string pattern = test::BuildArchive(entries, test::WithCode("QXPT"));
    const struct {
        const char* what;
        const std::string& bytes;
        int kind;
        int result;
        parcelkit_reason reason;
    } cases[] = {
        {"release, its kind", release, PARCELKIT_KIND_RELEASE, PARCELKIT_OK, PARCELKIT_REASON_NONE},
        {"release, any kind", release, 0, PARCELKIT_OK, PARCELKIT_REASON_NONE},
        {"wrapped package", wrapped, PARCELKIT_KIND_PACKAGE, PARCELKIT_OK, PARCELKIT_REASON_NONE},
        {"wrapped, any kind", wrapped, 0, PARCELKIT_OK, PARCELKIT_REASON_NONE},
        {"pattern signatures", pattern, PARCELKIT_KIND_RELEASE, PARCELKIT_OK,
         PARCELKIT_REASON_NONE},
        {"no archive", "just some bytes", 0, PARCELKIT_FAILED, PARCELKIT_REASON_NOT_AN_ARCHIVE},
        {"unknown kind", release, 9, PARCELKIT_BAD_KIND, PARCELKIT_REASON_BAD_REQUEST},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        parcelkit_options options;
        std::memset(&options, 0, sizeof options);
        options.size = sizeof options;
        options.kind = row.kind;
        Served served{row.bytes};
        // Every case is opened twice, once from memory and once through the Served callback, and
        // both ways must behave alike.
        for (const bool callback : {false, true}) {
            parcelkit_reader* opened = nullptr;
            const int result = callback
                                   ? parcelkit_open_source(&Served::Read, &served, row.bytes.size(),
                                                           &options, &opened, failure())
                                   : parcelkit_open_memory(row.bytes.data(), row.bytes.size(),
                                                           &options, &opened, failure());
            // The wrapper is created before any check, so an opened reader is released even when a
            // later ASSERT or the continue leaves this pass early.
            const Reader reader(opened);
            EXPECT_EQ(result, row.result);
            EXPECT_EQ(reason(), row.reason) << text();
            if (result != PARCELKIT_OK) {
                EXPECT_EQ(opened, nullptr);
                continue;
            }
            size_t index = 0;
            ASSERT_EQ(parcelkit_locate(opened, "dir/second.txt", &index, failure()), PARCELKIT_OK);
            std::string data;
            // 70000 bytes in 5000-byte pieces: fourteen full pieces, then the zero read that ends
            // the pull.
            EXPECT_EQ(Pull(opened, index, 5000, &data), PARCELKIT_OK) << text();
            EXPECT_EQ(data, std::string(70000, 's'));
            EXPECT_EQ(ReadWhole(opened, 0), "one");
        }
    }

    // A read that fails: the open finds no archive, a later read fails.
    Served served{release, true};
    parcelkit_reader* opened = nullptr;
    EXPECT_EQ(
        parcelkit_open_source(&Served::Read, &served, release.size(), nullptr, &opened, failure()),
        PARCELKIT_FAILED);
    EXPECT_EQ(reason(), PARCELKIT_REASON_NOT_AN_ARCHIVE);
    served.failing = false;
    ASSERT_EQ(
        parcelkit_open_source(&Served::Read, &served, release.size(), nullptr, &opened, failure()),
        PARCELKIT_OK);
    const Reader reader(opened);
    // Failing after a successful open makes the next data read fail. Only a non-NONE reason is
    // required here.
    served.failing = true;
    std::string data;
    EXPECT_EQ(Pull(opened, 1, 5000, &data), PARCELKIT_FAILED);
    EXPECT_NE(reason(), PARCELKIT_REASON_NONE);
    // A null memory block with a nonzero size and a null read callback are both rejected as bad
    // arguments.
    EXPECT_EQ(parcelkit_open_memory(nullptr, 10, nullptr, &opened, failure()), PARCELKIT_FAILED);
    EXPECT_EQ(reason(), PARCELKIT_REASON_BAD_ARGUMENT);
    EXPECT_EQ(parcelkit_open_source(nullptr, nullptr, 10, nullptr, &opened, failure()),
              PARCELKIT_FAILED);
    EXPECT_EQ(reason(), PARCELKIT_REASON_BAD_ARGUMENT);
}

TEST_F(ApiAccessTest, ExtractToWritesOneFileWhereTheCallerSaysOrLeavesWhatWasThere) {
    test::FixtureEntry badCrc("bad.txt", "damaged data", kMethodDeflated);
    badCrc.patchCentral = [](CentralHeader& header) { header.crc32 ^= 1; };
    badCrc.patchLocal = [](LocalHeader& header, std::string&) { header.crc32 ^= 1; };
    test::FixtureEntry folder("folder/", "");
    folder.external = kExternalUnixDirectory | kExternalDosDirectory;
    // The entry's own ../ path plays no part in extract_to: the caller's path decides where the
    // file goes, so this entry extracts despite its name.
    test::FixtureEntry readOnly("../outside/ro.txt", "read only");
    readOnly.external = kExternalUnixRegular | kExternalOwnerRead | kExternalReadOnly;
    Reader reader = Open(
        "extract.rel", {test::FixtureEntry("a/b/data.txt", "the data"), folder, badCrc, readOnly});
    const std::string kept = "what was there";
    // A name of os::kMaxHostPath characters inside the work folder makes the full path longer than
    // the host allows, so the call fails with NAME_TOO_LONG.
    const std::string longPath = work_.Path(std::string(os::kMaxHostPath, 'x'));
    const struct {
        size_t index;
        std::string path;
        int result;
        parcelkit_reason reason;
        std::string content; // at the path afterwards; "" when nothing is there
    } cases[] = {
        {0, work_.Path("new.txt"), PARCELKIT_OK, PARCELKIT_REASON_NONE, "the data"},
        {0, work_.Path("old.txt"), PARCELKIT_OK, PARCELKIT_REASON_NONE, "the data"},
        {3, work_.Path("ro.txt"), PARCELKIT_OK, PARCELKIT_REASON_NONE, "read only"},
        {2, work_.Path("kept.txt"), PARCELKIT_FAILED, PARCELKIT_REASON_DAMAGED, kept},
        {1, work_.Path("folder"), PARCELKIT_FAILED, PARCELKIT_REASON_BAD_ARGUMENT, ""},
        {0, work_.Path("missing/new.txt"), PARCELKIT_FAILED, PARCELKIT_REASON_SYSTEM, ""},
        {0, longPath, PARCELKIT_FAILED, PARCELKIT_REASON_NAME_TOO_LONG, ""},
        {4, work_.Path("none.txt"), PARCELKIT_FAILED, PARCELKIT_REASON_BAD_ARGUMENT, ""},
    };
    // These two files exist before the loop, so the old.txt and kept.txt rows run against files
    // already in place.
    test::WriteWholeFile(work_.Path("old.txt"), "an older file");
    test::WriteWholeFile(work_.Path("kept.txt"), kept);
    for (const auto& row : cases) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(parcelkit_extract_to(reader.get(), row.index, row.path.c_str(), failure()),
                  row.result);
        EXPECT_EQ(reason(), row.reason) << text();
        std::string content;
        // The read's result is ignored; content stays empty when no file exists at the path.
        test::ReadFileBytes(row.path, &content);
        EXPECT_EQ(content, row.content);
    }
    // The file has the entry's modification time and read-only attribute; no staging item
    // stays beside the files.
    parcelkit_entry entry;
    ASSERT_EQ(parcelkit_describe(reader.get(), 0, &entry, failure()), PARCELKIT_OK);
    const os::FileHandle file = os::OpenOwnedFile(work_.Path("new.txt").c_str(), os::kRead,
                                                  os::kShareRead, os::kOpenExisting, 0);
    os::FileInfo info{};
    ASSERT_TRUE(file && os::GetFileInfo(file.get(), &info));
    // The file's write time is brought to whole seconds on the scale of entry.modified before
    // comparing. The integer division drops any sub-second part.
    EXPECT_EQ(int64_t(info.writeTime / 10000000) - 11644473600, entry.modified);
    // Only the archive and the three successful targets may remain. Failed cases must leave no
    // file, folder or staging item behind, and ro.txt must carry the read-only attribute.
    const test::Tree tree = test::SnapshotTree(work_.path());
    std::vector<std::string> names;
    for (const auto& [name, item] : tree)
        names.push_back(name + (item.readOnly ? " (read-only)" : ""));
    EXPECT_EQ(names, (std::vector<std::string>{"extract.rel", "kept.txt", "new.txt", "old.txt",
                                               "ro.txt (read-only)"}));
}

} // namespace
} // namespace parcelkit
