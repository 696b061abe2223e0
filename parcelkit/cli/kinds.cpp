/*
 * Reads the package kinds by index from parcelkit_kind until it reports none, mapping a name to
 * its kind number and joining the names or extensions into lists for the help and completion
 * texts.
 */
#include "kinds.h"

#include "parcelkit_api.h"

namespace parcelkit::cli {

namespace {

// Kind `index`'s name or extension.
const char* KindText(size_t index, bool extension) {
    const char* name = nullptr;
    const char* suffix = nullptr;
    if (!parcelkit_kind(index, nullptr, &name, &suffix))
        return nullptr;
    return extension ? suffix : name;
}

std::string JoinKinds(bool extension, const char* separator, const char* last) {
    std::string text;
    for (size_t i = 0; const char* item = KindText(i, extension); ++i) {
        // Looking one kind ahead picks the joiner: with three kinds, i=1 finds kind 2 and adds
        // separator, i=2 finds no kind 3 and adds last, giving "a, b or c".
        if (i > 0)
            text += KindText(i + 1, extension) ? separator : last;
        text += item;
    }
    return text;
}

} // namespace

int KindNumber(const std::string& name) {
    int number = 0;
    const char* kindName = nullptr;
    for (size_t i = 0; parcelkit_kind(i, &number, &kindName, nullptr); ++i)
        if (name == kindName)
            return number;
    return 0;
}

std::string KindNames(const char* separator, const char* last) {
    return JoinKinds(false, separator, last);
}

std::string KindExtensions(const char* separator, const char* last) {
    return JoinKinds(true, separator, last);
}

} // namespace parcelkit::cli
