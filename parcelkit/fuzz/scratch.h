// What the fuzz targets share: a private scratch folder that every run of a process reuses,
// whole-file writes, file sizes and removal, and the report of a broken promise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace parcelkit::fuzz {

// A fresh folder of its own for this process, made on first use under /dev/shm where that
// exists (memory-backed, so runs do not wait for a disk) and removed when the process ends.
const std::string& ScratchRoot();

// Replaces the file's content with the bytes; aborts when it cannot.
void WriteBytes(const std::string& path, const uint8_t* data, size_t size);

// The size of the regular file at the path, or -1 when there is none.
long long FileSize(const std::string& path);

// Removes the path and everything below it, read-only items included.
void RemoveTree(const std::string& path);

// Reports a broken promise of the library with the input's context and aborts, so that the
// fuzzer keeps the input as a crash.
[[noreturn]] void Fail(const std::string& what);

} // namespace parcelkit::fuzz
