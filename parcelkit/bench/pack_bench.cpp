// Pack benchmark: packs a folder with the library, or runs the floor over it, and prints the
// CPU time (user + system) the work took.
//
//   pack_bench pack <folder> <archive>   PackFolder
//   pack_bench floor <folder>            the least work any pack of the folder must do
//   pack_bench fresh <folder>            the floor with a fresh compressor for every file
//
// The floor walks the tree with readdir, reads every file through a 16 KiB buffer with
// CRC-32, and deflates it (raw, level 8, window bits -15, one compressor reset per file)
// unless its name has one of the suffixes that are stored, exactly as a pack compresses.
// It writes nothing and keeps no archive records.
#include "core/operation.h"
#include "cpu_time.h"
#include "ops/pack.h"
#include "support/fixture_bytes.h"
#include "write/writer.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

struct Floor {
    z_stream stream{};
    unsigned char input[16384];
    unsigned char output[16384];
    unsigned long long bytesIn = 0;
    unsigned long long bytesOut = 0;
    unsigned long checksum = 0; // keeps the CRC work observable

    bool fresh; // set up and release a compressor per file instead of resetting one

    explicit Floor(bool freshPerFile) : fresh(freshPerFile) { Start(); }
    ~Floor() { deflateEnd(&stream); }
    void Start() { parcelkit::test::StartRawDeflate(&stream); }

    bool File(const std::string& path, const char* name) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        const bool deflating = !parcelkit::HasStoredSuffix(name);
        if (deflating && fresh) {
            deflateEnd(&stream);
            Start();
        } else if (deflating) {
            deflateReset(&stream);
        }
        unsigned long crc = 0;
        for (;;) {
            const ssize_t n = read(fd, input, sizeof input);
            if (n < 0) {
                close(fd);
                return false;
            }
            crc = crc32(crc, input, unsigned(n));
            bytesIn += size_t(n);
            if (deflating) {
                stream.next_in = input;
                stream.avail_in = unsigned(n);
                const int flush = size_t(n) < sizeof input ? Z_FINISH : Z_NO_FLUSH;
                int status;
                do {
                    stream.next_out = output;
                    stream.avail_out = sizeof output;
                    status = deflate(&stream, flush);
                    bytesOut += sizeof output - stream.avail_out;
                } while (stream.avail_out == 0 && status != Z_STREAM_END);
            } else {
                bytesOut += size_t(n);
            }
            if (size_t(n) < sizeof input) // a regular file reads short only at its end
                break;
        }
        checksum ^= crc;
        close(fd);
        return true;
    }

    bool Folder(const std::string& path) {
        DIR* dir = opendir(path.c_str());
        if (!dir)
            return false;
        bool ok = true;
        while (dirent* item = readdir(dir)) {
            if (!std::strcmp(item->d_name, ".") || !std::strcmp(item->d_name, ".."))
                continue;
            const std::string child = path + "/" + item->d_name;
            ok = item->d_type == DT_DIR ? Folder(child) : File(child, item->d_name);
            if (!ok)
                break;
        }
        closedir(dir);
        return ok;
    }
};

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "pack" && argc == 4) {
        const double start = CpuSeconds();
        const double writerStart = ThreadCpuSeconds();
        parcelkit::Operation operation;
        const bool ok = parcelkit::PackFolder(operation, argv[3], argv[2]);
        // The caller's thread walks and writes: with worker threads, the pack's wall time on
        // idle cores is at least its CPU time.
        std::printf("cpu %.4f writer_cpu %.4f ok %d peak_kib %ld\n", CpuSeconds() - start,
                    ThreadCpuSeconds() - writerStart, ok ? 1 : 0, PeakMemoryKib());
        return ok ? 0 : 1;
    }
    if ((mode == "floor" || mode == "fresh") && argc == 3) {
        const double start = CpuSeconds();
        Floor floor(mode == "fresh");
        const bool ok = floor.Folder(argv[2]);
        std::printf("cpu %.4f ok %d in %llu out %llu crc %lx peak_kib %ld\n", CpuSeconds() - start,
                    ok ? 1 : 0, floor.bytesIn, floor.bytesOut, floor.checksum, PeakMemoryKib());
        return ok ? 0 : 1;
    }
    std::fprintf(stderr, "usage: pack_bench pack <folder> <archive> | floor|fresh <folder>\n");
    return 2;
}
