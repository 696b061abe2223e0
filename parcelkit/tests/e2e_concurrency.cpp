// Calls of DoZipOrUnZip are independent of each other: nothing one call chooses is seen by
// the next, and calls on several threads at once, with one current directory, each get
// their own kind's archive and their own tree.
#include "format/format.h"
#include "parcelkit.h"
#include "support/test_support.h"
#include "support/tree_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace parcelkit {
namespace {

using test::ReadWholeFile;
using test::Tree;
using test::WriteWholeFile;

constexpr int kPack = PARCELKIT_PACK;
constexpr int kUnpack = PARCELKIT_UNPACK;

// A kind of the library's table, as the calls take it.
struct Kind {
    int number;
    std::string extension;
    std::string code; // the signature of its records
};

Kind KindOf(const KindInfo& info) {
    return {int(info.kind), info.extension, std::string(info.code, 4)};
}

std::vector<Kind> AllKinds() {
    std::vector<Kind> kinds;
    for (const KindInfo& info : kKinds)
        kinds.push_back(KindOf(info));
    return kinds;
}

// A kind other than the fallback kind: an archive named for it is tried as the fallback kind
// when it is not of its own.
const KindInfo& NotTheFallback() {
    const KindInfo* kind = kKinds;
    while (kind->fallback)
        ++kind;
    return *kind;
}

uint32_t U32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | uint8_t(bytes[at + size_t(i)]);
    return value;
}
uint16_t U16(const std::string& bytes, size_t at) {
    return uint16_t(uint8_t(bytes[at]) | (uint8_t(bytes[at + 1]) << 8));
}

// Empty when every record of the archive (the end record, each central header and the local
// header it points at) carries `code`; else what is wrong. Safe to call on any thread.
std::string SignatureProblem(const std::string& bytes, const std::string& code) {
    if (bytes.size() < 22)
        return "shorter than an end record";
    const size_t end = bytes.size() - 22;
    auto wrong = [&](size_t at) {
        return at + 4 > bytes.size() || bytes.compare(at, 4, code) != 0;
    };
    if (wrong(end))
        return "end record signature " + bytes.substr(end, 4);
    size_t central = U32(bytes, end + 16);
    for (uint16_t i = 0, count = U16(bytes, end + 10); i < count; ++i) {
        if (central + 46 > bytes.size() || wrong(central))
            return "central header " + std::to_string(i);
        if (wrong(U32(bytes, central + 42)))
            return "local header " + std::to_string(i);
        central +=
            46 + U16(bytes, central + 28) + U16(bytes, central + 30) + U16(bytes, central + 32);
    }
    return "";
}

// The 512-byte wrapper header in front of an archive.
std::string Wrapped(const std::string& archive) {
    std::string header("ZELKOR", 7);
    header.resize(512, '\0');
    return header + archive;
}

// Every call runs with one temporary folder as the current directory; paths are relative.
class IndependentCalls : public ::testing::Test {
  protected:
    IndependentCalls() : current_(work_.path()) {}

    std::string Path(const std::string& relative) const { return work_.Path(relative); }

    // A sample tree that differs for each name.
    Tree WriteSource(const std::string& folder) {
        test::WriteSampleTree(Path(folder));
        WriteWholeFile(Path(folder + "/which.txt"), folder);
        return test::SnapshotTree(Path(folder));
    }

    test::TempFolder work_;
    test::ScopedCurrentFolder current_;
};

// Each kind packed or unpacked after each kind, and after an unpack that needed the pattern
// fallback: the later call gets its own kind's signatures whatever the earlier one chose.
TEST_F(IndependentCalls, EachKindAfterEachOtherKindAndAfterThePatternFallback) {
    const Tree source = WriteSource("src");
    // Archives to unpack: one of each kind, and one of the fallback kind named for another.
    for (const Kind& kind : AllKinds())
        ASSERT_EQ(DoZipOrUnZip(kPack, kind.number, "src", ("in" + kind.extension).c_str()), 0);
    const Kind named = KindOf(NotTheFallback());
    const std::string fallback = "fallback" + named.extension;
    fs::copy_file(test::FsPath(Path("in" + KindOf(FallbackKind()).extension)),
                  test::FsPath(Path(fallback)));

    struct Call {
        std::string what;
        std::function<std::string()> run; // empty on success, else what went wrong
    };
    std::vector<Call> calls;
    for (const Kind& kind : AllKinds()) {
        const std::string archive = "out" + kind.extension;
        calls.push_back({"pack " + kind.extension, [this, kind, archive] {
                             if (DoZipOrUnZip(kPack, kind.number, "src", archive.c_str()) != 0)
                                 return std::string("pack failed");
                             return SignatureProblem(ReadWholeFile(Path(archive)), kind.code);
                         }});
        const std::string input = "in" + kind.extension;
        calls.push_back({"unpack " + kind.extension, [this, kind, input, &source] {
                             if (DoZipOrUnZip(kUnpack, kind.number, "dest", input.c_str()) != 0)
                                 return std::string("unpack failed");
                             return test::SnapshotTree(Path("dest")) == source
                                        ? std::string()
                                        : std::string("unpacked tree differs");
                         }});
    }
    calls.push_back({"unpack with the pattern fallback", [this, named, fallback, &source] {
                         if (DoZipOrUnZip(kUnpack, named.number, "dest", fallback.c_str()) != 0)
                             return std::string("unpack failed");
                         return test::SnapshotTree(Path("dest")) == source
                                    ? std::string()
                                    : std::string("unpacked tree differs");
                     }});

    for (const Call& earlier : calls) {
        for (const Call& later : calls) {
            SCOPED_TRACE(later.what + " after " + earlier.what);
            EXPECT_EQ(earlier.run(), "");
            EXPECT_EQ(later.run(), "");
        }
    }
}

// Threads pack every kind and unpack plain and wrapped archives at once, each with its
// own archive and destination: every archive carries only its own kind's signatures, every
// unpacked tree is its source, and no scratch file stays behind.
TEST_F(IndependentCalls, ThreadsPackAndUnpackAtOnce) {
    constexpr int kRounds = 6;
    struct Job {
        std::string name;
        std::function<std::string()> round; // empty on success, else what went wrong
        std::string problem;
    };
    std::deque<Tree> sources; // the jobs hold references to its trees
    std::vector<Job> jobs;

    const std::vector<Kind> kinds = AllKinds();
    for (const Kind& kind : kinds) {
        const std::string folder = "pack-src" + kind.extension;
        const std::string archive = "packed" + kind.extension;
        sources.push_back(WriteSource(folder));
        jobs.push_back({"pack " + archive,
                        [this, kind, folder, archive] {
                            if (DoZipOrUnZip(kPack, kind.number, folder.c_str(), archive.c_str()))
                                return std::string("pack failed");
                            return SignatureProblem(ReadWholeFile(Path(archive)), kind.code);
                        },
                        ""});
    }

    // Each kind plain, and each kind that may be wrapped twice wrapped around its payload.
    struct Unpack {
        std::string archive;
        Kind kind;
        const KindInfo* payload; // null for a plain archive
    };
    std::vector<Unpack> unpacks;
    for (const KindInfo& info : kKinds) {
        unpacks.push_back({"plain" + std::string(info.extension), KindOf(info), nullptr});
        if (info.wrapped)
            for (const char* name : {"wrapped-a", "wrapped-b"})
                unpacks.push_back(
                    {name + std::string(info.extension), KindOf(info), &PayloadKind(info)});
    }
    for (const Unpack& u : unpacks) {
        const std::string folder = std::string("unpack-src-") + u.archive;
        const Tree& source = sources.emplace_back(WriteSource(folder));
        if (u.payload) {
            // A wrapped file holds an archive of its payload kind behind its header.
            const std::string staging = "staging" + std::string(u.payload->extension);
            ASSERT_EQ(DoZipOrUnZip(kPack, int(u.payload->kind), folder.c_str(), staging.c_str()),
                      0);
            WriteWholeFile(Path(u.archive), Wrapped(ReadWholeFile(Path(staging))));
        } else {
            ASSERT_EQ(DoZipOrUnZip(kPack, u.kind.number, folder.c_str(), u.archive.c_str()), 0);
        }
        const std::string destination = std::string("dest-") + u.archive;
        jobs.push_back(
            {std::string("unpack ") + u.archive,
             [this, u, destination, &source] {
                 if (DoZipOrUnZip(kUnpack, u.kind.number, destination.c_str(), u.archive.c_str()))
                     return std::string("unpack failed");
                 return test::SnapshotTree(Path(destination)) == source
                            ? std::string()
                            : std::string("unpacked tree differs");
             },
             ""});
    }

    std::vector<std::thread> threads;
    for (Job& job : jobs) {
        threads.emplace_back([&job] {
            for (int round = 0; round < kRounds && job.problem.empty(); ++round)
                job.problem = job.round();
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (const Job& job : jobs)
        EXPECT_EQ(job.problem, "") << job.name;

    // The packed archives hold their own trees.
    for (size_t i = 0; i < kinds.size(); ++i) {
        const Kind& kind = kinds[i];
        const std::string archive = "packed" + kind.extension;
        ASSERT_EQ(DoZipOrUnZip(kUnpack, kind.number, "check", archive.c_str()), 0) << archive;
        EXPECT_EQ(test::SnapshotTree(Path("check")), sources[i]) << archive;
    }
    for (const auto& item : fs::directory_iterator(test::FsPath(work_.path())))
        EXPECT_NE(test::NarrowPath(item.path().filename()).rfind("TempPackage", 0), 0u)
            << item.path();
}

} // namespace
} // namespace parcelkit
