// The failure record: the first failure recorded stays, and its one text function speaks of
// what the operations met or of what the whole-archive look found, as the record says.
#include "core/failure.h"
#include "ops/diagnosis.h"

#include <gtest/gtest.h>

#include <string>

namespace parcelkit {
namespace {

// Keep answers true only when it stores the failure: an empty record is refused, and once one is
// held every later one is refused too.
TEST(Failure, TheFirstFailureStaysAndAnEmptyRecordChangesNothing) {
    Failure record;
    EXPECT_FALSE(record.Keep(Failure{}));
    EXPECT_FALSE(record.failed());
    // The arguments land as reason, path, entry, systemError and value, in that order, as the
    // checks below show.
    EXPECT_TRUE(record.Keep(MakeFailure(PARCELKIT_REASON_SYSTEM, "/a", "e", 5, 7)));
    // A null entry is accepted; the refused failure changes none of the stored fields.
    EXPECT_FALSE(record.Keep(MakeFailure(PARCELKIT_REASON_CANCELLED, "/b", nullptr)));
    EXPECT_EQ(record.reason, PARCELKIT_REASON_SYSTEM);
    EXPECT_EQ(record.path, "/a");
    EXPECT_EQ(record.entry, "e");
    EXPECT_EQ(record.systemError, 5u);
    EXPECT_EQ(record.value, 7u);
}

// One reason gives different text for a failure from MakeFailure and for a finding from
// MakeFinding, and a damaged failure without an entry speaks of the end record or central
// directory.
TEST(Failure, TheTextFollowsTheReasonAndTheFinerIssue) {
    Failure nameClash = MakeFailure(PARCELKIT_REASON_NAME_NOT_HELD, nullptr, "B.txt");
    // These fields are set after construction; nameProblem SameName gives the text about landing
    // on the same file.
    nameClash.nameProblem = NameProblem::SameName;
    nameClash.otherEntry = "b.txt";
    const struct {
        const char* what;
        Failure failure;
        const char* text; // the beginning of the text
    } cases[] = {
        {"no failure", Failure{}, "no failure recorded"},
        {"a count the writer met", MakeFailure(PARCELKIT_REASON_ENTRY_COUNT, nullptr, "x"),
         "an archive holds at most 65,535 entries (entry 'x')"},
        {"a count the look found",
         MakeFinding(PARCELKIT_REASON_ENTRY_COUNT, ArchiveIssue::EntryCount, {}, 70000),
         "it holds 70000 entries"},
        {"damaged data the reader met", MakeFailure(PARCELKIT_REASON_DAMAGED, nullptr, "d"),
         "entry 'd': its data is damaged"},
        {"damaged records the reader met", MakeFailure(PARCELKIT_REASON_DAMAGED, nullptr, nullptr),
         "its end record or central directory is damaged"},
        {"a bad local header the look found",
         MakeFinding(PARCELKIT_REASON_DAMAGED, ArchiveIssue::Damaged, "d"),
         "entry 'd': its local header does not match"},
        {"a data descriptor",
         MakeFinding(PARCELKIT_REASON_DAMAGED, ArchiveIssue::DataDescriptor, "d"),
         "entry 'd': its data descriptor does not match"},
        {"a method the reader met",
         MakeFailure(PARCELKIT_REASON_UNSUPPORTED_METHOD, nullptr, "m", 0, 12),
         "entry 'm' is compressed with bzip2"},
        {"a name that lands on another", nameClash, "entry 'B.txt': it lands on the same file"},
        {"a duplicate", MakeFinding(PARCELKIT_REASON_NAME_CLASH, ArchiveIssue::DuplicateName, "n"),
         "entry 'n' is there twice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = FailureText(c.failure);
        // rfind from position 0 can match only at the start, so this checks that the text begins
        // with the expected words.
        EXPECT_EQ(text.rfind(c.text, 0), 0u) << text;
    }
}

} // namespace
} // namespace parcelkit
