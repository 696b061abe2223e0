// Unpack benchmark: unpacks an archive with the library, or runs the floor over it, and
// prints the CPU time (user + system) the work took.
//
//   unpack_bench unpack <archive> <folder>           UnpackArchive
//   unpack_bench floor <archive> <folder> [buffer]   the least work any unpack must do
//
// The floor reads the central directory in one piece, then for every entry its local
// header, and inflates the data (raw, window bits -15) through input and output buffers of
// `buffer` bytes (16 KiB unless given), with CRC-32; it creates the folders of folder
// entries, writes every file and sets its access and modification times. It checks nothing
// that an unpack must check beyond the CRC and clears no destination.
#include "core/operation.h"
#include "cpu_time.h"
#include "format/format.h"
#include "ops/unpack.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace parcelkit;

bool ReadAt(int fd, uint64_t offset, void* out, size_t count) {
    return pread(fd, out, count, off_t(offset)) == ssize_t(count);
}

struct Floor {
    explicit Floor(size_t buffer) : input(buffer), output(buffer) {
        inflateInit2(&stream, -MAX_WBITS);
    }
    ~Floor() { inflateEnd(&stream); }

    // Inflates or copies one entry's data into the file; false on damaged data.
    bool Copy(int archive, uint64_t at, const CentralHeader& entry, int out) {
        uint32_t inputLeft = entry.compressedSize;
        uint32_t crc = 0;
        if (entry.method == kMethodDeflated)
            inflateReset(&stream);
        int status = Z_OK;
        while (inputLeft > 0 && status != Z_STREAM_END) {
            const uint32_t piece = std::min<uint32_t>(inputLeft, uint32_t(input.size()));
            if (!ReadAt(archive, at, input.data(), piece))
                return false;
            at += piece;
            inputLeft -= piece;
            if (entry.method == kMethodStored) {
                crc = crc32(crc, input.data(), piece);
                if (write(out, input.data(), piece) != ssize_t(piece))
                    return false;
                continue;
            }
            stream.next_in = input.data();
            stream.avail_in = piece;
            do {
                stream.next_out = output.data();
                stream.avail_out = uInt(output.size());
                status = inflate(&stream, Z_SYNC_FLUSH);
                if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
                    return false;
                const size_t made = output.size() - stream.avail_out;
                crc = crc32(crc, output.data(), uInt(made));
                if (made && write(out, output.data(), made) != ssize_t(made))
                    return false;
            } while (stream.avail_out == 0 && status != Z_STREAM_END);
        }
        checksum ^= crc;
        return crc == entry.crc32;
    }

    bool Unpack(const char* path, const std::string& folder) {
        const int archive = open(path, O_RDONLY);
        if (archive < 0)
            return false;
        struct stat st {};
        fstat(archive, &st);
        uint8_t bytes[kEndRecordSize];
        EndRecord end{};
        if (!ReadAt(archive, uint64_t(st.st_size) - kEndRecordSize, bytes, sizeof bytes))
            return false;
        DecodeEndRecord(bytes, &end);
        std::vector<uint8_t> directory(end.centralDirectorySize);
        if (!ReadAt(archive, end.centralDirectoryOffset, directory.data(), directory.size()))
            return false;
        mkdir(folder.c_str(), 0777);
        bool ok = true;
        size_t at = 0;
        for (uint32_t i = 0; ok && i < end.entriesTotal; ++i) {
            CentralHeader entry{};
            DecodeCentralHeader(directory.data() + at, &entry);
            const std::string name(
                reinterpret_cast<const char*>(directory.data() + at + kCentralHeaderSize),
                entry.nameLength);
            at += kCentralHeaderSize + entry.nameLength + entry.extraLength + entry.commentLength;
            const std::string target = folder + "/" + name;
            if (name.back() == '/') {
                mkdir(target.c_str(), 0777);
                continue;
            }
            uint8_t local[kLocalHeaderSize];
            LocalHeader header{};
            ok = ReadAt(archive, entry.localHeaderOffset, local, sizeof local);
            DecodeLocalHeader(local, &header);
            const int out = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            ok = ok && out >= 0 &&
                 Copy(archive,
                      uint64_t(entry.localHeaderOffset) + kLocalHeaderSize + header.nameLength +
                          header.extraLength,
                      entry, out);
            const timespec times[2] = {{1555000000, 0}, {1555000000, 0}};
            ok = ok && futimens(out, times) == 0;
            close(out);
        }
        close(archive);
        return ok;
    }

    z_stream stream{};
    std::vector<uint8_t> input;
    std::vector<uint8_t> output;
    unsigned long checksum = 0; // keeps the CRC work observable
};

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "unpack" && argc == 4) {
        const double start = CpuSeconds();
        Operation operation;
        const bool ok = UnpackArchive(operation, argv[2], argv[3]);
        std::printf("cpu %.4f ok %d peak_kib %ld\n", CpuSeconds() - start, ok ? 1 : 0,
                    PeakMemoryKib());
        return ok ? 0 : 1;
    }
    if (mode == "floor" && (argc == 4 || argc == 5)) {
        const double start = CpuSeconds();
        Floor floor(argc == 5 ? size_t(std::atol(argv[4])) : 16384);
        const bool ok = floor.Unpack(argv[2], argv[3]);
        std::printf("cpu %.4f ok %d crc %lx peak_kib %ld\n", CpuSeconds() - start, ok ? 1 : 0,
                    floor.checksum, PeakMemoryKib());
        return ok ? 0 : 1;
    }
    std::fprintf(stderr, "usage: unpack_bench unpack <archive> <folder> | floor <archive> <folder> "
                         "[buffer]\n");
    return 2;
}
