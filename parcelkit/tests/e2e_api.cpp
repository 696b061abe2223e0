// The extended C API end to end: each function's good call, its bad arguments, and a failure
// with its record filled in.
#include "parcelkit_api.h"
#include "support/api_handles.h"
#include "support/archive_fixture.h"
#include "support/test_support.h"
#include "support/tree_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace parcelkit {
namespace {

using test::ReadWholeFile;
using test::WriteWholeFile;

using test::Failure;
using test::Reader;

// Options that start at zero, with size set to the current struct, so every field a test leaves
// alone keeps its zero value.
parcelkit_options Options() {
    parcelkit_options options;
    std::memset(&options, 0, sizeof options);
    options.size = sizeof options;
    return options;
}

// Each test gets its own temporary folder, a packed tree.rel made from tree/a.txt (5 bytes) and
// tree/sub/b.txt (100000 bytes), and one failure record that every call in the test refills.
class ApiTest : public ::testing::Test {
  public:
    // work_ is declared before failure_, so the folder exists before the body writes the tree into
    // it.
    ApiTest() : failure_(parcelkit_failure_new()) {
        WriteWholeFile(Path("tree/a.txt"), "alpha");
        WriteWholeFile(Path("tree/sub/b.txt"), std::string(100000, 'b'));
        archive_ = Path("tree.rel");
        // Null options are passed here, as in most calls below that do not test an option.
        EXPECT_EQ(parcelkit_pack(Path("tree").c_str(), archive_.c_str(), nullptr, failure()),
                  PARCELKIT_OK);
    }

    std::string Path(const std::string& relative) const { return work_.Path(relative); }
    parcelkit_failure* failure() const { return failure_.get(); }
    // These accessors read the shared record, so they describe only the most recent call that was
    // given failure().
    parcelkit_reason reason() const { return parcelkit_failure_reason(failure()); }
    std::string text() const { return parcelkit_failure_text(failure()); }
    std::string entry() const { return parcelkit_failure_entry(failure()); }

    // An archive whose entries are the given fixtures.
    std::string Fixture(const std::string& name, const std::vector<test::FixtureEntry>& entries) {
        // The bytes come from test::BuildArchive and not from the library, so a test can corrupt a
        // header before the library ever reads it.
        const std::string path = Path(name);
        WriteWholeFile(path, test::BuildArchive(entries));
        return path;
    }

    // When the open fails, the expectation records it but the test goes on with a null reader.
    Reader Open(const std::string& archive) {
        parcelkit_reader* reader = nullptr;
        EXPECT_EQ(parcelkit_open(archive.c_str(), nullptr, &reader, failure()), PARCELKIT_OK)
            << text();
        return Reader(reader);
    }

    // The index of the entry with the stored name.
    size_t IndexOf(parcelkit_reader* reader, const std::string& name) {
        parcelkit_entry entry;
        for (size_t i = 0; i < parcelkit_entry_count(reader); ++i)
            if (parcelkit_describe(reader, i, &entry, nullptr) == PARCELKIT_OK &&
                entry.name == name)
                return i;
        ADD_FAILURE() << "no entry " << name;
        return 0;
    }

    test::TempFolder work_;
    Failure failure_;
    std::string archive_;
};

// Besides the empty defaults of a fresh record, this checks that every accessor given null answers
// an empty value and that each free, set or close of null returns without effect.
TEST_F(ApiTest, AFailureRecordIsEmptyUntilACallFillsItAndEveryAccessorTakesNull) {
    EXPECT_EQ(reason(), PARCELKIT_REASON_NONE);
    EXPECT_EQ(text(), "");
    EXPECT_EQ(parcelkit_failure_reason(nullptr), PARCELKIT_REASON_NONE);
    EXPECT_STREQ(parcelkit_failure_text(nullptr), "");
    EXPECT_STREQ(parcelkit_failure_entry(nullptr), "");
    EXPECT_STREQ(parcelkit_failure_path(nullptr), "");
    EXPECT_EQ(parcelkit_failure_held_count(nullptr), 0u);
    // A fresh record holds no files, so index 0 is already past the end.
    EXPECT_EQ(parcelkit_failure_held_file(failure(), 0), nullptr);
    parcelkit_failure_free(nullptr);
    parcelkit_cancel_set(nullptr);
    parcelkit_cancel_free(nullptr);
    parcelkit_close(nullptr);
    EXPECT_EQ(parcelkit_entry_count(nullptr), 0u);
}

// Each case passes exactly one bad argument. The loop checks for FAILED, BAD_ARGUMENT and a
// non-empty text, and the checks after it confirm that no case wrote the archive or any output.
TEST_F(ApiTest, BadArgumentsFailWithTheirReasonAndTouchNothing) {
    parcelkit_options tooSmall = Options();
    // tooSmall matches the good options except for its size; only the two cases that take o pass
    // it.
    tooSmall.size = 4;
    const std::string folder = Path("out");
    const std::string zip = Path("out.zip");
    parcelkit_reader* reader = nullptr;
    struct Case {
        const char* what;
        // Captureless lambdas convert to this plain function pointer, which lets the table be a
        // const array of one struct type.
        int (*call)(ApiTest&, const parcelkit_options*, parcelkit_reader**);
    };
    const parcelkit_options* small = &tooSmall;
    const Case cases[] = {
        {"pack without a folder",
         [](ApiTest& t, const parcelkit_options*, parcelkit_reader**) {
             return parcelkit_pack(nullptr, t.archive_.c_str(), nullptr, t.failure());
         }},
        {"pack with options too small",
         [](ApiTest& t, const parcelkit_options* o, parcelkit_reader**) {
             return parcelkit_pack(t.Path("tree").c_str(), t.Path("x.rel").c_str(), o, t.failure());
         }},
        {"unpack without an archive",
         [](ApiTest& t, const parcelkit_options*, parcelkit_reader**) {
             return parcelkit_unpack(nullptr, t.Path("out").c_str(), nullptr, t.failure());
         }},
        {"extract with null names",
         [](ApiTest& t, const parcelkit_options*, parcelkit_reader**) {
             // A count of 2 with no names array.
             return parcelkit_extract(t.archive_.c_str(), t.Path("out").c_str(), nullptr, 2,
                                      nullptr, t.failure());
         }},
        {"extract with a null name among them",
         [](ApiTest& t, const parcelkit_options*, parcelkit_reader**) {
             const char* names[] = {"a.txt", nullptr};
             return parcelkit_extract(t.archive_.c_str(), t.Path("out").c_str(), names, 2, nullptr,
                                      t.failure());
         }},
        {"convert without an output",
         [](ApiTest& t, const parcelkit_options*, parcelkit_reader**) {
             return parcelkit_convert(t.archive_.c_str(), nullptr, nullptr, t.failure());
         }},
        {"test with options too small",
         [](ApiTest& t, const parcelkit_options* o, parcelkit_reader**) {
             return parcelkit_test(t.archive_.c_str(), o, t.failure());
         }},
        {"open without a place for the reader",
         [](ApiTest& t, const parcelkit_options*, parcelkit_reader**) {
             return parcelkit_open(t.archive_.c_str(), nullptr, nullptr, t.failure());
         }},
        {"open without an archive",
         [](ApiTest& t, const parcelkit_options*, parcelkit_reader** r) {
             // The reader slot is valid here, so the check at the end of the loop also proves that
             // a failed open leaves it null.
             return parcelkit_open(nullptr, nullptr, r, t.failure());
         }},
        {"describe without a reader",
         [](ApiTest& t, const parcelkit_options*, parcelkit_reader**) {
             parcelkit_entry entry;
             return parcelkit_describe(nullptr, 0, &entry, t.failure());
         }},
        {"read_to without a callback",
         [](ApiTest& t, const parcelkit_options*, parcelkit_reader**) {
             // The reader opened here is good, so the null callback is the only bad argument.
             Reader reader = t.Open(t.archive_);
             return parcelkit_read_to(reader.get(), 0, nullptr, nullptr, t.failure());
         }},
        {"describe past the last entry",
         [](ApiTest& t, const parcelkit_options*, parcelkit_reader**) {
             Reader reader = t.Open(t.archive_);
             parcelkit_entry entry;
             // The entry count is one past the last valid index.
             return parcelkit_describe(reader.get(), parcelkit_entry_count(reader.get()), &entry,
                                       t.failure());
         }},
        {"test_entry past the last entry",
         [](ApiTest& t, const parcelkit_options*, parcelkit_reader**) {
             Reader reader = t.Open(t.archive_);
             // 99 lies far beyond the fixture's three entries.
             return parcelkit_test_entry(reader.get(), 99, t.failure());
         }},
    };
    // A byte-for-byte snapshot, compared after the loop to show that no failing call rewrote the
    // archive.
    const std::string before = ReadWholeFile(archive_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(*this, small, &reader), PARCELKIT_FAILED);
        EXPECT_EQ(reason(), PARCELKIT_REASON_BAD_ARGUMENT);
        EXPECT_NE(text(), "");
        EXPECT_EQ(reader, nullptr);
    }
    EXPECT_EQ(ReadWholeFile(archive_), before);
    EXPECT_FALSE(test::PathExists(folder));
    EXPECT_FALSE(test::PathExists(zip));
    EXPECT_FALSE(test::PathExists(Path("x.rel")));
}

// Each request problem has its own return code, while all of them share the reason BAD_REQUEST.
// The failure path names the folder for a missing folder and the archive otherwise.
TEST_F(ApiTest, RequestProblemsAnswerTheCodesOfDoZipOrUnZipWithThePathConcerned) {
    WriteWholeFile(Path("notes.txt"), "text");
    struct Case {
        bool pack;
        int kind;
        std::string folder;
        std::string archive;
        int code;
    };
    // Kind 9 must be refused; notes.txt exists but has an extension no kind uses; missing.rel and
    // no-folder do not exist; and the .rel archive unpacked as a package is a kind mismatch.
    const Case cases[] = {
        {true, 9, Path("tree"), Path("k.rel"), PARCELKIT_BAD_KIND},
        {true, 0, Path("tree"), Path("notes.txt"), PARCELKIT_BAD_EXTENSION},
        {false, 0, Path("out"), Path("missing.rel"), PARCELKIT_ARCHIVE_MISSING},
        {true, 0, Path("no-folder"), Path("n.rel"), PARCELKIT_FOLDER_MISSING},
        {false, PARCELKIT_KIND_PACKAGE, Path("out"), archive_, PARCELKIT_KIND_MISMATCH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive + " " + std::to_string(c.code));
        parcelkit_options options = Options();
        options.kind = c.kind;
        const int code =
            c.pack ? parcelkit_pack(c.folder.c_str(), c.archive.c_str(), &options, failure())
                   : parcelkit_unpack(c.archive.c_str(), c.folder.c_str(), &options, failure());
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(reason(), PARCELKIT_REASON_BAD_REQUEST);
        // The path is not checked for the bad-kind row.
        if (c.code != PARCELKIT_BAD_KIND) {
            EXPECT_EQ(parcelkit_failure_path(failure()),
                      c.code == PARCELKIT_FOLDER_MISSING ? c.folder : c.archive);
        }
    }
    // None of the failed unpacks may create its output folder.
    EXPECT_FALSE(test::PathExists(Path("out")));
}

// Unpacks with two threads and a progress callback, then checks that the counts never fall, the
// totals, and the reported names.
TEST_F(ApiTest, PackAndUnpackReportProgressAndRoundTrip) {
    struct Heard {
        uint64_t entries = 0;
        uint64_t bytes = 0;
        std::vector<std::string> names;
    } heard;
    parcelkit_options options = Options();
    options.threads = 2;
    uint32_t threadsUsed = 0;
    options.threads_used = &threadsUsed;
    options.progress_user = &heard;
    // The lambda captures nothing, so it converts to the C callback pointer; its state travels
    // through progress_user.
    options.progress = [](void* user, uint64_t entries, uint64_t bytes, const char* name) {
        Heard& h = *static_cast<Heard*>(user);
        EXPECT_GE(entries, h.entries);
        EXPECT_GE(bytes, h.bytes);
        h.entries = entries;
        h.bytes = bytes;
        // One name can be reported several times while its bytes grow, so a name is added only
        // when it differs from the last one heard.
        if (h.names.empty() || h.names.back() != name)
            h.names.push_back(name);
    };
    ASSERT_EQ(parcelkit_unpack(archive_.c_str(), Path("out").c_str(), &options, failure()),
              PARCELKIT_OK)
        << text();
    EXPECT_EQ(reason(), PARCELKIT_REASON_NONE);
    // threads_used reports the count actually used, which must here equal the two asked for.
    EXPECT_EQ(threadsUsed, 2u);
    // 100005 is the 5 bytes of "alpha" plus the 100000 of b.txt.
    EXPECT_EQ(heard.bytes, 100005u);
    // The final entry count must equal the number of names heard in turn.
    EXPECT_EQ(heard.entries, heard.names.size());
    EXPECT_NE(std::find(heard.names.begin(), heard.names.end(), "sub/b.txt"), heard.names.end());
    EXPECT_EQ(ReadWholeFile(Path("out/sub/b.txt")), std::string(100000, 'b'));
    EXPECT_EQ(parcelkit_failure_held_count(failure()), 0u);
}

// A file dated 1990 still packs successfully, but the record gains one note with code
// DATED_BEFORE_2000 and the entry's name.
TEST_F(ApiTest, APackNotesEntriesStoredOtherwiseThanFound) {
    test::SetWriteTime(Path("tree/a.txt"), test::FileTimeOfUtc(1990, 5, 1, 12, 0, 0));
    ASSERT_EQ(parcelkit_pack(Path("tree").c_str(), Path("old.rel").c_str(), nullptr, failure()),
              PARCELKIT_OK)
        << text();
    ASSERT_EQ(parcelkit_failure_note_count(failure()), 1u);
    const char* noted = nullptr;
    EXPECT_EQ(parcelkit_failure_note(failure(), 0, &noted), PARCELKIT_NOTE_DATED_BEFORE_2000);
    EXPECT_STREQ(noted, "a.txt");
    // Index 1 is past the only note, so the call returns 0.
    EXPECT_EQ(parcelkit_failure_note(failure(), 1, &noted), 0);
    // The next call starts with an empty record.
    ASSERT_EQ(parcelkit_test(Path("old.rel").c_str(), nullptr, failure()), PARCELKIT_OK);
    EXPECT_EQ(parcelkit_failure_note_count(failure()), 0u);
}

// The bad entry's stored CRC disagrees with its data. The unpack must fail naming bad.txt, keep
// the file that was already in out, and leave out good.txt, even though it comes first.
TEST_F(ApiTest, ADamagedArchiveFailsTheUnpackWithTheEntryNamedAndTheFolderKept) {
    test::FixtureEntry good("good.txt", "good data");
    test::FixtureEntry bad("bad.txt", "bad data");
    // Flipping the lowest bit of the stored CRC is enough to make it mismatch the data.
    bad.patchCentral = [](CentralHeader& header) { header.crc32 ^= 1; };
    const std::string archive = Fixture("damaged.rel", {good, bad});
    WriteWholeFile(Path("out/kept.txt"), "kept");
    EXPECT_EQ(parcelkit_unpack(archive.c_str(), Path("out").c_str(), nullptr, failure()),
              PARCELKIT_FAILED);
    EXPECT_EQ(reason(), PARCELKIT_REASON_DAMAGED);
    EXPECT_EQ(entry(), "bad.txt");
    EXPECT_NE(text().find("'bad.txt'"), std::string::npos) << text();
    EXPECT_EQ(ReadWholeFile(Path("out/kept.txt")), "kept");
    EXPECT_FALSE(test::PathExists(Path("out/good.txt")));
}

// The flag is set before any call, so each of the five operations must fail as cancelled. The
// archive, which the pack would rewrite, and out/kept.txt must stay as they were, and no a.txt or
// zip may appear.
TEST_F(ApiTest, ASetCancelFlagStopsEveryOperationWithItsReasonAndLeavesWhatWasThere) {
    parcelkit_cancel* cancel = parcelkit_cancel_new();
    parcelkit_cancel_set(cancel);
    parcelkit_options options = Options();
    options.cancel = cancel;
    WriteWholeFile(Path("out/kept.txt"), "kept");
    const std::string before = ReadWholeFile(archive_);
    const std::string tree = Path("tree");
    const std::string out = Path("out");
    const std::string zip = Path("tree.zip");
    const std::function<int()> calls[] = {
        [&] { return parcelkit_pack(tree.c_str(), archive_.c_str(), &options, failure()); },
        [&] { return parcelkit_unpack(archive_.c_str(), out.c_str(), &options, failure()); },
        [&] {
            return parcelkit_extract(archive_.c_str(), out.c_str(), nullptr, 0, &options,
                                     failure());
        },
        [&] { return parcelkit_convert(archive_.c_str(), zip.c_str(), &options, failure()); },
        [&] { return parcelkit_test(archive_.c_str(), &options, failure()); },
    };
    // sizeof of the array divided by sizeof of one element gives the number of calls, five.
    for (size_t i = 0; i < sizeof calls / sizeof *calls; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[i](), PARCELKIT_FAILED);
        EXPECT_EQ(reason(), PARCELKIT_REASON_CANCELLED) << text();
    }
    EXPECT_EQ(ReadWholeFile(archive_), before);
    EXPECT_EQ(ReadWholeFile(Path("out/kept.txt")), "kept");
    EXPECT_FALSE(test::PathExists(Path("out/a.txt")));
    EXPECT_FALSE(test::PathExists(Path("tree.zip")));
    parcelkit_cancel_free(cancel);
}

TEST_F(ApiTest, AReaderDescribesEntriesAndReadsTheirDataIntoABufferOrACallback) {
    Reader reader = Open(archive_);
    // The folder sub/ is an entry of its own, so two files give three entries.
    ASSERT_EQ(parcelkit_entry_count(reader.get()), 3u); // a.txt, sub/, sub/b.txt
    const size_t b = IndexOf(reader.get(), "sub/b.txt");
    parcelkit_entry entry;
    ASSERT_EQ(parcelkit_describe(reader.get(), b, &entry, failure()), PARCELKIT_OK);
    // 9 is the length of "sub/b.txt".
    EXPECT_EQ(entry.name_length, 9u);
    EXPECT_EQ(entry.size, 100000u);
    // 100000 repeated bytes deflate to far fewer, so the packed size is smaller.
    EXPECT_LT(entry.packed_size, entry.size);
    EXPECT_EQ(entry.method, PARCELKIT_METHOD_DEFLATED);
    EXPECT_EQ(entry.crc32, test::Crc32(std::string(100000, 'b')));
    EXPECT_EQ(entry.attributes & PARCELKIT_ATTR_DIRECTORY, 0u);
    // The tree was written as the fixture was built, so the stored time must lie within an hour of
    // now, counted in seconds like time().
    EXPECT_NEAR(double(entry.modified), double(time(nullptr)), 3600.0);

    // A buffer exactly as large as the entry, which is enough.
    std::string data(100000, '\0');
    size_t length = 0;
    ASSERT_EQ(parcelkit_read(reader.get(), b, &data[0], data.size(), &length, failure()),
              PARCELKIT_OK)
        << text();
    EXPECT_EQ(length, 100000u);
    EXPECT_EQ(data, std::string(100000, 'b'));

    // Too small a buffer: the size is told and nothing is read.
    EXPECT_EQ(parcelkit_read(reader.get(), b, &data[0], 10, &length, failure()), PARCELKIT_FAILED);
    EXPECT_EQ(reason(), PARCELKIT_REASON_BAD_ARGUMENT);
    EXPECT_EQ(length, 100000u);

    std::string streamed;
    // The callback gets the data in blocks, in order; returning 0 asks for the next block.
    const parcelkit_data_fn collect = [](void* user, const void* block, size_t size) {
        static_cast<std::string*>(user)->append(static_cast<const char*>(block), size);
        return 0;
    };
    ASSERT_EQ(parcelkit_read_to(reader.get(), b, collect, &streamed, failure()), PARCELKIT_OK);
    EXPECT_EQ(streamed, std::string(100000, 'b'));

    // A callback that stops ends the read as a cancel.
    const parcelkit_data_fn refuse = [](void*, const void*, size_t) { return 1; };
    EXPECT_EQ(parcelkit_read_to(reader.get(), b, refuse, nullptr, failure()), PARCELKIT_FAILED);
    EXPECT_EQ(reason(), PARCELKIT_REASON_CANCELLED);
    // The reader goes on after a stopped read.
    EXPECT_EQ(parcelkit_test_entry(reader.get(), b, failure()), PARCELKIT_OK);
}

// Reading a damaged entry, testing a damaged archive or one with an unsafe name, and opening files
// that are not whole archives each fail with their own reason.
TEST_F(ApiTest, ReadingFindsDamagedDataUnsafeNamesAndFilesThatAreNoArchive) {
    // Deflated, so that the read decompresses before it compares the CRC.
    test::FixtureEntry bad("bad.txt", "bad data", kMethodDeflated);
    bad.patchCentral = [](CentralHeader& header) { header.crc32 ^= 1; };
    const std::string damaged = Fixture("damaged.rel", {bad});
    const std::string unsafe = Fixture("unsafe.rel", {test::FixtureEntry("../evil.txt", "x")});
    {
        Reader reader = Open(damaged);
        char buffer[64];
        size_t length = 0;
        EXPECT_EQ(parcelkit_read(reader.get(), 0, buffer, sizeof buffer, &length, failure()),
                  PARCELKIT_FAILED);
        EXPECT_EQ(reason(), PARCELKIT_REASON_DAMAGED);
        EXPECT_EQ(entry(), "bad.txt");
    }
    EXPECT_EQ(parcelkit_test(damaged.c_str(), nullptr, failure()), PARCELKIT_FAILED);
    EXPECT_EQ(reason(), PARCELKIT_REASON_DAMAGED);
    EXPECT_EQ(parcelkit_test(unsafe.c_str(), nullptr, failure()), PARCELKIT_FAILED);
    EXPECT_EQ(reason(), PARCELKIT_REASON_UNSAFE_NAME);
    EXPECT_EQ(entry(), "../evil.txt");
    // A good archive passes, and its record is reset to REASON_NONE.
    EXPECT_EQ(parcelkit_test(archive_.c_str(), nullptr, failure()), PARCELKIT_OK);
    EXPECT_EQ(reason(), PARCELKIT_REASON_NONE);

    // An end record that counts one of two entries would hide the second: the archive is
    // damaged, as an unpack finds it, and does not open.
    test::FixtureOptions undercount;
    // Both counts in the end record are set to 1, while two entries are built.
    undercount.patchEnd = [](EndRecord& end) { end.entriesOnDisk = end.entriesTotal = 1; };
    WriteWholeFile(Path("undercount.rel"),
                   test::BuildArchive({{"a.txt", "a"}, {"b.txt", "b"}}, undercount));
    WriteWholeFile(Path("plain.rel"), "not an archive at all");
    const struct {
        const char* file;
        parcelkit_reason reason;
    } unopened[] = {{"undercount.rel", PARCELKIT_REASON_DAMAGED},
                    {"plain.rel", PARCELKIT_REASON_NOT_AN_ARCHIVE}};
    for (const auto& c : unopened) {
        SCOPED_TRACE(c.file);
        // The slot starts as a dummy non-null pointer, the fixture's address, so the checks can
        // see that a failed open writes null into it. The dummy is never dereferenced.
        parcelkit_reader* reader = reinterpret_cast<parcelkit_reader*>(this);
        EXPECT_EQ(parcelkit_open(Path(c.file).c_str(), nullptr, &reader, failure()),
                  PARCELKIT_FAILED);
        EXPECT_EQ(reader, nullptr);
        EXPECT_EQ(reason(), c.reason);
        // The failure path is the archive's path exactly as it was passed in.
        EXPECT_EQ(parcelkit_failure_path(failure()), Path(c.file));
        EXPECT_EQ(parcelkit_test(Path(c.file).c_str(), nullptr, failure()), PARCELKIT_FAILED);
        EXPECT_EQ(reason(), c.reason);
        // The same bytes from memory.
        const std::string bytes = ReadWholeFile(Path(c.file));
        reader = reinterpret_cast<parcelkit_reader*>(this);
        EXPECT_EQ(parcelkit_open_memory(bytes.data(), bytes.size(), nullptr, &reader, failure()),
                  PARCELKIT_FAILED);
        EXPECT_EQ(reader, nullptr);
        EXPECT_EQ(reason(), c.reason);
    }
}

TEST_F(ApiTest, ExtractChoosesByNameOrPatternKeepsOrReplacesAndTellsEachEntry) {
    struct Told {
        std::vector<std::pair<std::string, int>> outcomes;
    } told;
    parcelkit_options options = Options();
    options.extracted_user = &told;
    // The last two callback parameters are not used here.
    options.extracted = [](void* user, const char* name, int outcome, const char*, uint64_t) {
        static_cast<Told*>(user)->outcomes.emplace_back(name, outcome);
    };
    const char* names[] = {"sub/*"};
    ASSERT_EQ(
        parcelkit_extract(archive_.c_str(), Path("out").c_str(), names, 1, &options, failure()),
        PARCELKIT_OK)
        << text();
    EXPECT_EQ(ReadWholeFile(Path("out/sub/b.txt")), std::string(100000, 'b'));
    EXPECT_FALSE(test::PathExists(Path("out/a.txt")));
    EXPECT_EQ(told.outcomes,
              (std::vector<std::pair<std::string, int>>{{"sub/", PARCELKIT_FOLDER_MADE},
                                                        {"sub/b.txt", PARCELKIT_EXTRACTED}}));

    // A file that exists is kept, or replaced with overwrite.
    WriteWholeFile(Path("out/a.txt"), "mine");
    // a.txt already exists in out, so without overwrite it stays "mine" and is reported as KEPT.
    const char* a[] = {"a.txt"};
    told.outcomes.clear();
    ASSERT_EQ(parcelkit_extract(archive_.c_str(), Path("out").c_str(), a, 1, &options, failure()),
              PARCELKIT_OK);
    EXPECT_EQ(ReadWholeFile(Path("out/a.txt")), "mine");
    EXPECT_EQ(told.outcomes, (std::vector<std::pair<std::string, int>>{{"a.txt", PARCELKIT_KEPT}}));
    // told still holds the KEPT outcome, and this run's outcomes are not checked.
    options.overwrite = 1;
    ASSERT_EQ(parcelkit_extract(archive_.c_str(), Path("out").c_str(), a, 1, &options, failure()),
              PARCELKIT_OK);
    EXPECT_EQ(ReadWholeFile(Path("out/a.txt")), "alpha");
}

// Extraction is all or nothing. A pattern that matches no entry fails even though a.txt matches,
// and an unsafe name fails even though fine.txt comes before it. In both cases out is never
// created.
TEST_F(ApiTest, ExtractWritesNothingWhenANameMatchesNoEntryOrLeadsOutside) {
    const char* names[] = {"a.txt", "nothing*"};
    EXPECT_EQ(
        parcelkit_extract(archive_.c_str(), Path("out").c_str(), names, 2, nullptr, failure()),
        PARCELKIT_FAILED);
    EXPECT_EQ(reason(), PARCELKIT_REASON_NO_MATCH);
    EXPECT_EQ(entry(), "nothing*");
    EXPECT_FALSE(test::PathExists(Path("out")));

    const std::string unsafe = Fixture("unsafe.rel", {test::FixtureEntry("fine.txt", "x"),
                                                      test::FixtureEntry("../evil.txt", "x")});
    EXPECT_EQ(
        parcelkit_extract(unsafe.c_str(), Path("out").c_str(), nullptr, 0, nullptr, failure()),
        PARCELKIT_FAILED);
    EXPECT_EQ(reason(), PARCELKIT_REASON_UNSAFE_NAME);
    EXPECT_EQ(entry(), "../evil.txt");
    EXPECT_FALSE(test::PathExists(Path("out")));
    // From out, "../evil.txt" would land at Path("evil.txt").
    EXPECT_FALSE(test::PathExists(Path("evil.txt")));
}

TEST_F(ApiTest, ExtractMakesItsFolderWithTheFoldersAboveOrRefusesAFileInItsPlace) {
    // Named with a trailing separator, missing and then present.
    const char* a[] = {"a.txt"};
    // The first pass creates deep and deep/out despite the trailing separator. The second pass
    // finds a.txt already there and keeps it, so it still reads "alpha".
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(parcelkit_extract(archive_.c_str(), (Path("deep/out") + "/").c_str(), a, 1,
                                    nullptr, failure()),
                  PARCELKIT_OK)
            << text();
        EXPECT_EQ(ReadWholeFile(Path("deep/out/a.txt")), "alpha");
    }
    WriteWholeFile(Path("file"), "mine");
    // The output path is an existing file. The call fails as NOT_A_FOLDER and leaves the file's
    // contents alone.
    EXPECT_EQ(parcelkit_extract(archive_.c_str(), Path("file").c_str(), a, 1, nullptr, failure()),
              PARCELKIT_FAILED);
    EXPECT_EQ(reason(), PARCELKIT_REASON_NOT_A_FOLDER);
    EXPECT_EQ(ReadWholeFile(Path("file")), "mine");
}

TEST_F(ApiTest, ConvertRoundTripsThroughAStandardZipAndRefusesOtherExtensions) {
    const std::string zip = Path("tree.zip");
    const std::string back = Path("back.pkg");
    // Goes from .rel to a standard .zip and then to .pkg; unpacking the .pkg must give the
    // original data.
    ASSERT_EQ(parcelkit_convert(archive_.c_str(), zip.c_str(), nullptr, failure()), PARCELKIT_OK)
        << text();
    ASSERT_EQ(parcelkit_convert(zip.c_str(), back.c_str(), nullptr, failure()), PARCELKIT_OK)
        << text();
    ASSERT_EQ(parcelkit_unpack(back.c_str(), Path("out").c_str(), nullptr, failure()), PARCELKIT_OK)
        << text();
    EXPECT_EQ(ReadWholeFile(Path("out/sub/b.txt")), std::string(100000, 'b'));

    EXPECT_EQ(parcelkit_convert(archive_.c_str(), Path("tree.tar").c_str(), nullptr, failure()),
              PARCELKIT_BAD_EXTENSION);
    EXPECT_EQ(reason(), PARCELKIT_REASON_BAD_REQUEST);
    EXPECT_EQ(parcelkit_convert(Path("missing.rel").c_str(), zip.c_str(), nullptr, failure()),
              PARCELKIT_ARCHIVE_MISSING);
    // A package where a standard ZIP archive is due.
    EXPECT_EQ(parcelkit_convert(archive_.c_str(), Path("again.rel").c_str(), nullptr, failure()),
              PARCELKIT_OK);
    // This .zip holds a package's bytes, so it must be refused as not an archive, and no f.rel may
    // be left behind.
    WriteWholeFile(Path("fake.zip"), ReadWholeFile(archive_));
    EXPECT_EQ(
        parcelkit_convert(Path("fake.zip").c_str(), Path("f.rel").c_str(), nullptr, failure()),
        PARCELKIT_FAILED);
    EXPECT_EQ(reason(), PARCELKIT_REASON_NOT_AN_ARCHIVE);
    EXPECT_FALSE(test::PathExists(Path("f.rel")));
}

// The display form of a text, taken whole with a buffer one byte larger than the length the
// first call gives.
std::string DisplayText(const std::string& text, int form) {
    // With a null buffer and zero capacity, the call only measures.
    const size_t length = parcelkit_display_text(text.data(), text.size(), form, nullptr, 0);
    // The '#' fill shows whether the terminator lands in the last byte, one past the measured
    // length.
    std::string shown(length + 1, '#');
    EXPECT_EQ(parcelkit_display_text(text.data(), text.size(), form, &shown[0], shown.size()),
              length);
    EXPECT_EQ(shown.back(), '\0');
    shown.pop_back();
    return shown;
}

// Kinds are numbered from 0, and each index gives a number, name and extension, with any output
// allowed to be null. The index one past the last returns 0 and leaves its outputs as they were.
TEST(ApiKinds, ListsEveryKindByRisingNumberAndWritesNothingPastTheLast) {
    const struct {
        int number;
        const char* name;
        const char* extension;
    } kinds[] = {{PARCELKIT_KIND_RELEASE, "release", ".rel"},
                 {PARCELKIT_KIND_PACKAGE, "package", ".pkg"},
                 {PARCELKIT_KIND_PATTERN, "pattern", ".pat"}};
    for (size_t i = 0; i < std::size(kinds); ++i) {
        int number = 0;
        const char* name = nullptr;
        const char* extension = nullptr;
        ASSERT_EQ(parcelkit_kind(i, &number, &name, &extension), 1) << i;
        EXPECT_EQ(number, kinds[i].number);
        EXPECT_STREQ(name, kinds[i].name);
        EXPECT_STREQ(extension, kinds[i].extension);
        EXPECT_EQ(parcelkit_kind(i, nullptr, nullptr, nullptr), 1) << i;
    }
    int number = -1;
    const char* name = "untouched";
    EXPECT_EQ(parcelkit_kind(std::size(kinds), &number, &name, nullptr), 0);
    EXPECT_EQ(number, -1);
    EXPECT_STREQ(name, "untouched");
}

TEST(ApiDisplayText, NamesAndPathsShowEveryByteOnOneLine) {
    const struct {
        std::string text;
        std::string name; // PARCELKIT_TEXT_NAME
        std::string path; // PARCELKIT_TEXT_PATH
        std::string json; // PARCELKIT_TEXT_JSON
    } cases[] = {
        {"sub/a.txt", "sub/a.txt", "'sub/a.txt'", "\"sub/a.txt\""},
        {"", "", "''", "\"\""},
        {"tab\there\nline\x7f", "tab\\x09here\\x0aline\\x7f", "'tab\\x09here\\x0aline\\x7f'",
         "\"tab\\u0009here\\u000aline\\u007f\""},
        {"caf\xc3\xa9", "caf\xc3\xa9", "'caf\xc3\xa9'", "\"caf\xc3\xa9\""},
        // Bytes that are no UTF-8: a lone Latin-1 byte, a sequence cut short, an overlong '/'.
        {"caf\xe9.txt", "caf\\xe9.txt", "'caf\xe9.txt'", "\"caf\\u00e9.txt\""},
        {"\xe2\x82", "\\xe2\\x82", "'\xe2\x82'", "\"\\u00e2\\u0082\""},
        {"\xc0\xaf", "\\xc0\\xaf", "'\xc0\xaf'", "\"\\u00c0\\u00af\""},
        // A C1 control character (U+0085) is valid UTF-8 but moves the terminal's cursor.
        {"a\xc2\x85z", "a\\xc2\\x85z", "'a\xc2\x85z'", "\"a\xc2\x85z\""},
        {"back\\slash \"q\"", "back\\\\slash \"q\"", "'back\\slash \"q\"'",
         "\"back\\\\slash \\\"q\\\"\""},
        {std::string("nul\0inside", 10), "nul\\x00inside", "'nul\\x00inside'",
         "\"nul\\u0000inside\""},
    };
    // DisplayText also checks that each form ends with a terminator.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DisplayText(c.text, PARCELKIT_TEXT_NAME), c.name);
        EXPECT_EQ(DisplayText(c.text, PARCELKIT_TEXT_PATH), c.path);
        EXPECT_EQ(DisplayText(c.text, PARCELKIT_TEXT_JSON), c.json);
    }
}

// The return is always the full length, 6, while the buffer gets as much of the form as fits
// before a terminator, and nothing at or past the capacity.
TEST(ApiDisplayText, ASmallBufferGetsTheStartOfTheFormAndTheWholeLength) {
    const std::string text = "a\tb"; // shown as a\x09b: 6 bytes
    char buffer[8];
    for (const size_t capacity : {size_t(1), size_t(4), size_t(6), size_t(7)}) {
        SCOPED_TRACE(capacity);
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(
            parcelkit_display_text(text.data(), text.size(), PARCELKIT_TEXT_NAME, buffer, capacity),
            6u);
        // For example, capacity 4 keeps 3 bytes, "a\x", then the terminator, and capacity 7 keeps
        // all 6.
        const size_t kept = std::min<size_t>(capacity - 1, 6);
        EXPECT_EQ(std::string(buffer, kept), std::string("a\\x09b").substr(0, kept));
        EXPECT_EQ(buffer[kept], '\0');
        EXPECT_EQ(buffer[capacity], '#'); // nothing past the capacity
    }
    buffer[0] = '#';
    // A capacity of 0 writes nothing. The PATH form is the 6 bytes plus two quotes, so 8.
    EXPECT_EQ(parcelkit_display_text(text.data(), text.size(), PARCELKIT_TEXT_PATH, buffer, 0), 8u);
    EXPECT_EQ(buffer[0], '#');
}

TEST(ApiDisplayText, BadArgumentsWriteNothing) {
    char buffer[4] = "##";
    // 7 is not one of the three forms.
    EXPECT_EQ(parcelkit_display_text("a", 1, 7, buffer, sizeof buffer), PARCELKIT_TEXT_FAILED);
    EXPECT_EQ(parcelkit_display_text(nullptr, 1, PARCELKIT_TEXT_NAME, buffer, sizeof buffer),
              PARCELKIT_TEXT_FAILED);
    // A null buffer with a non-zero capacity is refused, unlike the null buffer with zero capacity
    // used for measuring.
    EXPECT_EQ(parcelkit_display_text("a", 1, PARCELKIT_TEXT_NAME, nullptr, 4),
              PARCELKIT_TEXT_FAILED);
    EXPECT_STREQ(buffer, "##");
    // A null text of length 0 is the empty text, which the PATH form shows as two quotes.
    EXPECT_EQ(parcelkit_display_text(nullptr, 0, PARCELKIT_TEXT_PATH, buffer, sizeof buffer), 2u);
    EXPECT_STREQ(buffer, "''");
}

} // namespace
} // namespace parcelkit
