// parcelkit_kind: the package kinds of the library's kind table, for callers that list them.
#include "format/format.h"
#include "parcelkit_api.h"

extern "C" int parcelkit_kind(size_t index, int* number, const char** name,
                              const char** extension) {
    const parcelkit::KindInfo* kind = parcelkit::KindInNumberOrder(index);
    if (!kind)
        return 0;
    if (number)
        *number = int(kind->kind);
    if (name)
        *name = kind->name;
    if (extension)
        *extension = kind->extension;
    return 1;
}
