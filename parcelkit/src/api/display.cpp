// Names and paths in the form the failure texts show them, for callers' own messages, or
// as JSON strings.
#include "format/display_text.h"
#include "parcelkit_api.h"

#include <cstdint>
#include <cstring>

namespace {

// Counts the whole form and keeps what fits of it in the caller's buffer, less the NUL.
class BufferSink : public parcelkit::TextSink {
  public:
    BufferSink(char* buffer, size_t capacity)
        : buffer_(buffer), room_(capacity ? capacity - 1 : 0) {}

    void Append(const char* data, size_t size) override {
        const size_t copied = size < room_ - kept_ ? size : room_ - kept_;
        if (copied > 0)
            std::memcpy(buffer_ + kept_, data, copied);
        kept_ += copied;
        total_ += size;
    }

    size_t total() const { return total_; }
    size_t kept() const { return kept_; }

  private:
    char* buffer_;
    size_t room_;
    size_t kept_ = 0;
    size_t total_ = 0;
};

} // namespace

extern "C" size_t parcelkit_display_text(const char* text, size_t length, int form, char* buffer,
                                         size_t capacity) {
    using WriteForm = void (*)(const char*, size_t, parcelkit::TextSink&);
    const WriteForm write = form == PARCELKIT_TEXT_NAME   ? parcelkit::WriteDisplayName
                            : form == PARCELKIT_TEXT_PATH ? parcelkit::WriteQuoted
                            : form == PARCELKIT_TEXT_JSON ? parcelkit::WriteJsonQuoted
                                                          : nullptr;
    // The form's length must be one that the result can tell.
    const size_t longest = (SIZE_MAX - 2) / parcelkit::kMaxDisplayBytesPerByte;
    if (!write || (!text && length > 0) || (!buffer && capacity > 0) || length > longest)
        return PARCELKIT_TEXT_FAILED;
    BufferSink sink(buffer, capacity);
    write(text ? text : "", length, sink);
    if (capacity > 0)
        buffer[sink.kept()] = '\0';
    return sink.total();
}
