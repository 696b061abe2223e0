// Large files deflated in blocks: the archive is the same for every thread count, each
// entry is the one stream its layout promises, and outside readers inflate it.
#include "core/operation.h"
#include "ops/pack.h"
#include "os/os.h"
#include "support/test_support.h"
#include "write/split_deflate.h"

#include <gtest/gtest.h>

#include <string>

namespace parcelkit {
namespace {

using test::ReadWholeFile;
using test::WriteWholeFile;

// Text in lines of words drawn at random, which deflates as text does and repeats itself
// across block boundaries, where the dictionary of a block finds it.
std::string TextBytes(size_t size, uint32_t seed) {
    static const char* const kWords[] = {"label", "printer", "barcode", "field", "template",
                                         "font",  "margin",  "serial",  "batch", "column",
                                         "value", "rotate",  "scale",   "print", "quantity"};
    std::string text;
    text.reserve(size + 64);
    while (text.size() < size) {
        seed = seed * 1664525 + 1013904223;
        text += kWords[(seed >> 16) % 15];
        text += (seed >> 8) % 9 == 0 ? "\n" : " ";
        if ((seed >> 4) % 13 == 0)
            text += std::to_string(seed % 100000);
    }
    text.resize(size);
    return text;
}

// For each split entry: the raw stream equals the blocks deflated one by one as the layout
// says (level 8, raw, each block primed with the 32 KiB before it, a sync flush after every
// block but the last, which finishes the stream); for every entry: Python's zlib inflates
// its stream to the file's bytes and to the end of the stream.
const char* const kLayoutCheck = R"(
import os, sys, zipfile, zlib
archive, root, block, threshold = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
def deflate(data):
    if len(data) <= threshold:
        c = zlib.compressobj(8, zlib.DEFLATED, -15, 8, zlib.Z_DEFAULT_STRATEGY)
        return c.compress(data) + c.flush()
    out = b''
    for start in range(0, len(data), block):
        zdict = data[max(0, start - 32768):start]
        c = zlib.compressobj(8, zlib.DEFLATED, -15, 8, zlib.Z_DEFAULT_STRATEGY,
                             **({'zdict': zdict} if zdict else {}))
        last = start + block >= len(data)
        out += c.compress(data[start:start + block]) + c.flush(zlib.Z_FINISH if last else zlib.Z_SYNC_FLUSH)
    return out
raw = open(archive, 'rb').read()
with zipfile.ZipFile(archive) as z:
    for info in z.infolist():
        data = open(os.path.join(root, info.filename), 'rb').read()
        name, extra = int.from_bytes(raw[info.header_offset + 26:info.header_offset + 28], 'little'), \
                      int.from_bytes(raw[info.header_offset + 28:info.header_offset + 30], 'little')
        start = info.header_offset + 30 + name + extra
        stream = raw[start:start + info.compress_size]
        assert z.read(info) == data, info.filename
        if info.compress_type == zipfile.ZIP_STORED:
            assert stream == data, info.filename
            continue
        inflater = zlib.decompressobj(-15)
        assert inflater.decompress(stream) == data and inflater.eof, info.filename
        assert stream == deflate(data), info.filename + ': not the layout of its size'
print('checked', len(z.infolist()))
)";

class SplitDeflateTest : public testing::Test {
  protected:
    void SetUp() override { os::FreezeClock(test::FileTimeOfUtc(2024, 5, 6, 7, 8, 10)); }
    void TearDown() override { os::FreezeClock(0); }

    std::string Root() const { return folder_.Path("root"); }

    std::string PackBytes(unsigned threads) {
        const std::string archive = folder_.Path("t" + std::to_string(threads) + ".rel");
        Operation operation;
        operation.threads = threads;
        EXPECT_TRUE(PackFolder(operation, archive.c_str(), Root().c_str())) << threads;
        return ReadWholeFile(archive);
    }

    test::TempFolder folder_;
};

TEST_F(SplitDeflateTest, LargeFilesAreTheSameBlockStreamsOnEveryThreadCount) {
    const struct {
        const char* name;
        size_t size;
    } files[] = {
        {"below.txt", kSplitThreshold - 1},  // one stream
        {"at.txt", kSplitThreshold},         // one stream
        {"above.txt", kSplitThreshold + 1},  // split, its last block a single byte
        {"whole.txt", 5 * kSplitBlockSize},  // split, ending on a block's end
        {"stored.zip", kSplitThreshold + 1}, // stored, never split
    };
    uint32_t seed = 1;
    for (const auto& f : files)
        WriteWholeFile(test::JoinPath(Root(), f.name), TextBytes(f.size, seed++));

    PackBytes(1); // reads every file once, so that no later pack changes an access time
    const std::string single = PackBytes(1);
    for (unsigned threads : {2u, 3u, 8u})
        EXPECT_TRUE(PackBytes(threads) == single) << threads << " threads";

    // Our own reading of each stream, then Python's zlib and Info-ZIP's.
    const test::DecodedArchive decoded = test::DecodeArchive(single);
    ASSERT_EQ(decoded.entries.size(), std::size(files));
    for (const auto& entry : decoded.entries) {
        const std::string bytes = ReadWholeFile(test::JoinPath(Root(), entry.centralName));
        EXPECT_EQ(entry.central.method == 0 ? entry.data : test::InflateRaw(entry.data), bytes)
            << entry.centralName;
    }
    if (!test::HaveProgram("python3") || !test::HaveProgram("unzip"))
        GTEST_SKIP() << "python3 and unzip are installed by scripts/install-deps";
    const std::string zip = folder_.Path("standard.zip");
    WriteWholeFile(zip, test::AsStandardZip(single));
    WriteWholeFile(folder_.Path("check.py"), kLayoutCheck);
    std::string output;
    EXPECT_EQ(test::RunCommand("python3 '" + folder_.Path("check.py") + "' '" + zip + "' '" +
                                   Root() + "' " + std::to_string(kSplitBlockSize) + " " +
                                   std::to_string(kSplitThreshold),
                               &output),
              0)
        << output;
    EXPECT_EQ(test::RunCommand("unzip -t -qq '" + zip + "'", &output), 0) << output;
}

TEST_F(SplitDeflateTest, DiskFullAmidTheBlocksStopsThePackOnEveryThreadCount) {
    WriteWholeFile(test::JoinPath(Root(), "large.txt"), TextBytes(6 * kSplitBlockSize + 5, 9));
    WriteWholeFile(test::JoinPath(Root(), "small.txt"), "after the large file");
    const std::string archive = folder_.Path("out.rel");
    for (unsigned threads : {1u, 2u, 8u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        WriteWholeFile(archive, "the old archive");
        Operation operation;
        operation.threads = threads;
        // The disk fills up a few blocks into the stream: the blocks read ahead and
        // handed to other threads are still being compressed.
        os::SetFreeSpaceLimit(int64_t(kSplitBlockSize) / 2);
        const bool packed = PackFolder(operation, archive.c_str(), Root().c_str());
        os::SetFreeSpaceLimit(-1);
        EXPECT_FALSE(packed);
        EXPECT_EQ(operation.failure.reason, PARCELKIT_REASON_SYSTEM);
        EXPECT_EQ(ReadWholeFile(archive), "the old archive");
    }
}

} // namespace
} // namespace parcelkit
