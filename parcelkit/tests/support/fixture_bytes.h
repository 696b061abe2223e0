// Byte helpers that need no test framework, shared by the test suites, the fuzz seed
// generator and the benchmarks: whole files, raw deflate as the writer makes it, CRC-32,
// seeded random bytes and little-endian fields.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace parcelkit::test {

// The whole file into *bytes; false when it cannot be read.
bool ReadFileBytes(const std::string& path, std::string* bytes);
// Replaces the file's content with the bytes, creating the parent folders; false on error.
bool WriteFileBytes(const std::string& path, const std::string& bytes);

// Sets up a raw deflate stream (no header or trailer) with the writer's settings: level 8,
// window bits -15, memory level 8, the default strategy. False when zlib refuses.
bool StartRawDeflate(z_stream* stream);
// The bytes compressed by a fresh raw deflate stream with the writer's settings; throws
// std::runtime_error when zlib fails.
std::string DeflateRaw(const std::string& bytes);
// zlib's CRC-32 of the bytes.
uint32_t Crc32(const std::string& bytes);

// `size` bytes that do not compress, the same for the same seed.
std::string RandomBytes(size_t size, unsigned seed);

// A 16-bit or 32-bit value as little-endian bytes.
std::string LittleEndian16(uint16_t value);
std::string LittleEndian32(uint32_t value);

} // namespace parcelkit::test
