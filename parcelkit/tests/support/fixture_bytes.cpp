/*
 * DeflateRaw builds its stream with StartRawDeflate, so its output uses the same settings. It
 * sizes the output with deflateBound so that one Z_FINISH call can complete the stream, then trims
 * the output to total_out. The file helpers pass every path through FsPath, and LittleEndian32 is
 * two LittleEndian16 calls, low half first.
 */
#include "support/fixture_bytes.h"

#include "support/test_support.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace parcelkit::test {

bool ReadFileBytes(const std::string& path, std::string* bytes) {
    std::ifstream in(FsPath(path), std::ios::binary);
    if (!in)
        return false;
    std::ostringstream all;
    all << in.rdbuf();
    *bytes = all.str();
    // Only badbit counts as failure; reaching the end of the file is the normal way the copy
    // stops, and an empty file gives an empty string and true.
    return !in.bad();
}

bool WriteFileBytes(const std::string& path, const std::string& bytes) {
    const fs::path parent = FsPath(path).parent_path();
    std::error_code error;
    // A failure to create the parent is ignored here; it shows up when the stream cannot open,
    // which leaves out.good() false.
    if (!parent.empty())
        fs::create_directories(parent, error);
    std::ofstream out(FsPath(path), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    out.close();
    // close() flushes the buffer, so checking good() after it also catches errors from that last
    // write.
    return out.good();
}

bool StartRawDeflate(z_stream* stream) {
    *stream = z_stream{};
    // A negative window-bits value selects raw deflate, with no zlib header or Adler-32 trailer.
    return deflateInit2(stream, 8, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
}

std::string DeflateRaw(const std::string& bytes) {
    z_stream stream;
    if (!StartRawDeflate(&stream))
        throw std::runtime_error("cannot set up a deflate stream");
    std::string out(deflateBound(&stream, uLong(bytes.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = uInt(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    const int status = deflate(&stream, Z_FINISH);
    // total_out is read before deflateEnd releases the stream's state.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (status != Z_STREAM_END)
        throw std::runtime_error("deflate did not finish its stream");
    return out;
}

uint32_t Crc32(const std::string& bytes) {
    // A start value of 0 gives the standard CRC-32; the size is cast to uInt.
    return uint32_t(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size())));
}

std::string RandomBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = char(random());
    return bytes;
}

std::string LittleEndian16(uint16_t value) {
    return {char(value & 0xFF), char(value >> 8)};
}

std::string LittleEndian32(uint32_t value) {
    return LittleEndian16(uint16_t(value & 0xFFFF)) + LittleEndian16(uint16_t(value >> 16));
}

} // namespace parcelkit::test
