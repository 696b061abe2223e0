// Packing a selection through the extended C API: the options' filter chooses the items of
// the folder by name, with one thread and with several.
#include "parcelkit_api.h"
#include "support/api_handles.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace parcelkit {
namespace {

// Leaves out files ending in ".log" and the folder "cache" wherever it is, and hears every
// name it is asked about.
struct Selection {
    std::vector<std::string> asked;

    // user is the Selection given as filter_user. The name is relative to the packed folder, and
    // folder is nonzero for folders. Folders are recorded with a trailing "/" to match the sets in
    // the test. A nonzero return keeps the item.
    static int Filter(void* user, const char* name, int folder) {
        Selection& self = *static_cast<Selection*>(user);
        const std::string text = name;
        self.asked.push_back(text + (folder ? "/" : ""));
        // Only folders are tested against "cache". The file "other/cache.txt" is kept, while the
        // folders "cache" and "sub/cache" are dropped.
        const bool cache = folder && (text == "cache" || EndsWith(text, "/cache"));
        return !EndsWith(text, ".log") && !cache;
    }

    static bool EndsWith(const std::string& text, const std::string& end) {
        return text.size() >= end.size() &&
               text.compare(text.size() - end.size(), end.size(), end) == 0;
    }
};

TEST(ApiSelection, AFilterLeavesOutItemsByNameAndAFolderWithAllBelowIt) {
    test::TempFolder work;
    for (const char* file : {"keep.txt", "drop.log", "sub/keep.c", "sub/drop.log",
                             "sub/cache/inside.txt", "cache/x.txt", "other/cache.txt"})
        test::WriteWholeFile(work.Path(std::string("tree/") + file), file);
    // The asked set lists "sub/cache/" and "cache/" but nothing below them. Once a folder is left
    // out, the filter is never asked about its contents, and they are not packed.
    const std::set<std::string> packed = {"keep.txt", "sub/", "sub/keep.c", "other/",
                                          "other/cache.txt"};
    const std::set<std::string> asked = {"keep.txt",   "drop.log",     "sub/",
                                         "sub/keep.c", "sub/drop.log", "sub/cache/",
                                         "cache/",     "other/",       "other/cache.txt"};
    for (const uint32_t threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        // A new Selection for each thread count, so that asked starts empty every time.
        Selection selection;
        parcelkit_options options;
        // Zeroing leaves every field this test does not set at zero. size tells the library how
        // large the struct it receives is.
        std::memset(&options, 0, sizeof options);
        options.size = sizeof options;
        options.threads = threads;
        options.filter = &Selection::Filter;
        options.filter_user = &selection;
        const test::Failure failure(parcelkit_failure_new());
        const std::string archive = work.Path("selected" + std::to_string(threads) + ".rel");
        ASSERT_EQ(
            parcelkit_pack(work.Path("tree").c_str(), archive.c_str(), &options, failure.get()),
            PARCELKIT_OK)
            << parcelkit_failure_text(failure.get());
        // Comparing as sets ignores the order in which names were asked, which can vary with four
        // threads. The size check below then rules out any name being asked twice.
        EXPECT_EQ(std::set<std::string>(selection.asked.begin(), selection.asked.end()), asked);
        EXPECT_EQ(selection.asked.size(), asked.size()); // each item once

        parcelkit_reader* opened = nullptr;
        ASSERT_EQ(parcelkit_open(archive.c_str(), nullptr, &opened, failure.get()), PARCELKIT_OK);
        const test::Reader reader(opened);
        std::set<std::string> names;
        for (size_t i = 0; i < parcelkit_entry_count(reader.get()); ++i) {
            parcelkit_entry entry;
            ASSERT_EQ(parcelkit_describe(reader.get(), i, &entry, failure.get()), PARCELKIT_OK);
            // Folder entries carry a trailing "/", as "sub/" and "other/" in the packed set show.
            names.insert(entry.name);
        }
        EXPECT_EQ(names, packed);
    }
}

} // namespace
} // namespace parcelkit
