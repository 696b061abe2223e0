// Preloaded into the tool by the memory tests: one allocation of operator new fails, as it
// would where memory runs out; every other one is served. The count starts at the first open
// of a path that holds a given text, so that the tool's start-up is left alone.
//
//   PARCELKIT_FAIL_NEW="N:TEXT"    e.g. "3:a.rel": the third allocation after a.rel is opened
//   PARCELKIT_FAIL_NEW_TOLD=FILE   made when that allocation is refused, so that a run that
//                                  never came to it can be told from one that coped with it
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

std::atomic<bool> gCounting{false};
std::atomic<long> gSeen{0};

struct Choice {
    long nth = 0;
    const char* text = nullptr;
};

const Choice& Chosen() {
    static const Choice choice = [] {
        Choice c;
        const char* value = std::getenv("PARCELKIT_FAIL_NEW");
        int textAt = 0;
        if (value && std::sscanf(value, "%ld:%n", &c.nth, &textAt) == 1 && textAt > 0)
            c.text = value + textAt;
        return c;
    }();
    return choice;
}

void StartIfChosen(const char* path) {
    const Choice& choice = Chosen();
    if (choice.text && path && std::strstr(path, choice.text))
        gCounting.store(true);
}

void* Allocate(std::size_t size) {
    if (gCounting.load() && gSeen.fetch_add(1) + 1 == Chosen().nth) {
        if (const char* told = std::getenv("PARCELKIT_FAIL_NEW_TOLD"))
            ::close(::creat(told, 0600));
        return nullptr;
    }
    return std::malloc(size ? size : 1);
}

mode_t ModeOf(int flags, va_list arguments) {
    return (flags & (O_CREAT | O_TMPFILE)) ? va_arg(arguments, mode_t) : 0;
}

} // namespace

extern "C" int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeOf(flags, arguments);
    va_end(arguments);
    StartIfChosen(path);
    using Open = int (*)(const char*, int, ...);
    return reinterpret_cast<Open>(dlsym(RTLD_NEXT, "open"))(path, flags, mode);
}

void* operator new(std::size_t size) {
    if (void* memory = Allocate(size))
        return memory;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete[](void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}
