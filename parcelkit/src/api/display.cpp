// Names and paths in the form the failure texts show them, for callers' own messages, or
// as JSON strings.
#include "format/display_text.h"
#include "parcelkit_api.h"

#include <cstring>
#include <new>
#include <string>

extern "C" {

size_t parcelkit_display_text(const char* text, size_t length, int form, char* buffer,
                              size_t capacity) {
    if ((form != PARCELKIT_TEXT_NAME && form != PARCELKIT_TEXT_PATH &&
         form != PARCELKIT_TEXT_JSON) ||
        (!text && length > 0) || (!buffer && capacity > 0))
        return PARCELKIT_TEXT_FAILED;
    try {
        const std::string raw(text ? text : "", length);
        const std::string shown = form == PARCELKIT_TEXT_NAME   ? parcelkit::DisplayName(raw)
                                  : form == PARCELKIT_TEXT_PATH ? parcelkit::Quoted(raw)
                                                                : parcelkit::JsonQuoted(raw);
        if (capacity > 0) {
            const size_t copied = shown.size() < capacity ? shown.size() : capacity - 1;
            std::memcpy(buffer, shown.data(), copied);
            buffer[copied] = '\0';
        }
        return shown.size();
    } catch (const std::bad_alloc&) {
        return PARCELKIT_TEXT_FAILED;
    }
}

} // extern "C"
