// parcelkit_open_memory and parcelkit_open_source: an archive read from the caller's memory
// or through the caller's read callback, as an unpack would read a file of its kind.
#include "api/entry_access.h"

#include "core/result_codes.h"
#include "format/read_window.h"
#include "ops/diagnosis.h"
#include "ops/open_as_unpacked.h"
#include "read/reader.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace parcelkit::api {

namespace {

// Opens an archive that is no file: bytes in the caller's memory or bytes fetched through the
// caller's read callback, each wrapped as a ByteSource. OpenMemory and OpenCallback check their
// own arguments and null *out first. OpenSource then checks the options and the kind, builds a
// parcelkit_reader that owns the source, and asks OpenSourceAsUnpacked for a handle over the given
// size. A reader made this way holds a source, which the reading functions test to choose how an
// entry is checked. On success Adopt hands the reader to the caller; on failure the reader and its
// source are freed with the unique_ptr.
class MemorySource final : public ByteSource {
  public:
    MemorySource(const void* data, uint64_t size)
        : data_(static_cast<const uint8_t*>(data)), size_(size) {}
    // A read starting at or past the end gives zero bytes and still succeeds. A read over the end
    // is cut to what remains: size 100, position 90 and count 32 give 10 bytes.
    bool ReadAt(uint64_t position, uint8_t* out, uint32_t count, uint32_t* done) override {
        *done = position < size_ ? uint32_t(std::min<uint64_t>(count, size_ - position)) : 0;
        if (*done > 0)
            std::memcpy(out, data_ + position, *done);
        return true;
    }

  private:
    const uint8_t* data_;
    uint64_t size_;
};

class CallbackSource final : public ByteSource {
  public:
    CallbackSource(parcelkit_source_fn read, void* user) : read_(read), user_(user) {}
    bool ReadAt(uint64_t position, uint8_t* out, uint32_t count, uint32_t* done) override {
        size_t got = 0;
        *done = 0;
        // A nonzero return from the callback, or a claim of more bytes than were asked for, fails
        // the read with done left at 0.
        if (read_(user_, position, out, count, &got) != 0 || got > count)
            return false;
        *done = uint32_t(got);
        return true;
    }

  private:
    parcelkit_source_fn read_;
    void* user_;
};

// Opens the archive in the source's `size` bytes; `name` names it in texts.
int OpenSource(std::unique_ptr<ByteSource> source, uint64_t size, const char* name,
               const parcelkit_options* options, parcelkit_reader** out,
               parcelkit_failure* failure) {
    parcelkit_options settings;
    if (!ReadOptions(options, &settings))
        return BadArgument(failure, "open: the options' size is too small");
    // Kind 0 passes this check too; it later leads to the plain "holds no readable archive" text,
    // without " of its kind".
    if (settings.kind < 0 || settings.kind > PARCELKIT_KIND_PATTERN) {
        Record(failure, PARCELKIT_REASON_BAD_REQUEST,
               std::string(name) + ": the kind " + std::to_string(settings.kind) +
                   " is none of 1, 2, 3");
        return PARCELKIT_BAD_KIND;
    }
    auto reader = std::make_unique<parcelkit_reader>(settings);
    reader->path = name;
    reader->source = std::move(source);
    // Configure works on the options stored in the reader, so it runs after the reader is built
    // and before the open.
    Configure(reader->operation, reader->options, reader->bridge);
    // The source was moved into the reader first: the handle reads through *reader->source, which
    // lives exactly as long as the reader.
    reader->handle = OpenSourceAsUnpacked(reader->operation, *reader->source, size, settings.kind);
    if (!reader->handle) {
        // An archive that opened but whose directory does not bear out its end record.
        if (const Failure& found = reader->operation.failure; found.failed()) {
            Record(failure, found.reason, std::string(name) + ": " + FailureText(found));
            return kResultFailed;
        }
        // With no failure recorded by the operation, the open simply found nothing it could read
        // as an archive.
        Record(failure, PARCELKIT_REASON_NOT_AN_ARCHIVE,
               std::string(name) + " holds no readable archive" +
                   (settings.kind ? " of its kind" : ""));
        return kResultFailed;
    }
    // Adopt sets the entry count and passes ownership to *out.
    return Adopt(std::move(reader), out);
}

int OpenMemory(const void* data, size_t size, const parcelkit_options* options,
               parcelkit_reader** out, parcelkit_failure* failure) {
    Clear(failure);
    if (!out)
        return BadArgument(failure, "open: the place for the reader is null");
    *out = nullptr;
    // A null pointer is allowed with size 0, which makes an empty source.
    if (!data && size > 0)
        return BadArgument(failure, "open: the memory is null");
    return OpenSource(std::make_unique<MemorySource>(data, size), size, "the archive in memory",
                      options, out, failure);
}

int OpenCallback(parcelkit_source_fn read, void* user, uint64_t size,
                 const parcelkit_options* options, parcelkit_reader** out,
                 parcelkit_failure* failure) {
    Clear(failure);
    if (!out)
        return BadArgument(failure, "open: the place for the reader is null");
    *out = nullptr;
    // Only the function is checked; user is handed back to it as given, null or not.
    if (!read)
        return BadArgument(failure, "open: the read callback is null");
    return OpenSource(std::make_unique<CallbackSource>(read, user), size,
                      "the archive read through the callback", options, out, failure);
}

} // namespace

} // namespace parcelkit::api

extern "C" {

int parcelkit_open_memory(const void* data, size_t size, const parcelkit_options* options,
                          parcelkit_reader** reader, parcelkit_failure* failure) {
    using namespace parcelkit::api;
    return Guarded(failure, [&] { return OpenMemory(data, size, options, reader, failure); });
}

int parcelkit_open_source(parcelkit_source_fn read, void* user, uint64_t size,
                          const parcelkit_options* options, parcelkit_reader** reader,
                          parcelkit_failure* failure) {
    using namespace parcelkit::api;
    return Guarded(failure,
                   [&] { return OpenCallback(read, user, size, options, reader, failure); });
}
}
