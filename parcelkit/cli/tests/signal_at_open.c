/* Preloaded into the tool by the interrupt tests: sends the process a signal at a point the
 * test chooses, the Nth open of a path that contains a given text, from the opening thread
 * itself, before the file is opened.
 *
 *   PARCELKIT_SIGNAL_AT_OPEN="SIGNAL:N:TEXT"    e.g. "2:1:numbers.txt" (SIGINT at the first)
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static atomic_int opens_seen;

static void signal_if_chosen(const char* path) {
    const char* chosen = getenv("PARCELKIT_SIGNAL_AT_OPEN");
    int signal_number = 0;
    int nth = 0;
    int text_at = 0;
    if (!chosen || !path || sscanf(chosen, "%d:%d:%n", &signal_number, &nth, &text_at) != 2 ||
        !strstr(path, chosen + text_at))
        return;
    if (atomic_fetch_add(&opens_seen, 1) + 1 == nth)
        raise(signal_number);
}

/* The mode argument is there only when a file may be created. */
static mode_t mode_of(int flags, va_list arguments) {
    return (flags & (O_CREAT | O_TMPFILE)) ? va_arg(arguments, mode_t) : 0;
}

#define FORWARD_OPEN(name)                                                                         \
    int name(const char* path, int flags, ...) {                                                   \
        va_list arguments;                                                                         \
        va_start(arguments, flags);                                                                \
        const mode_t mode = mode_of(flags, arguments);                                             \
        va_end(arguments);                                                                         \
        signal_if_chosen(path);                                                                    \
        int (*real)(const char*, int, ...) =                                                       \
            (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, #name);                               \
        return real(path, flags, mode);                                                            \
    }

#define FORWARD_OPENAT(name)                                                                       \
    int name(int folder, const char* path, int flags, ...) {                                       \
        va_list arguments;                                                                         \
        va_start(arguments, flags);                                                                \
        const mode_t mode = mode_of(flags, arguments);                                             \
        va_end(arguments);                                                                         \
        signal_if_chosen(path);                                                                    \
        int (*real)(int, const char*, int, ...) =                                                  \
            (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, #name);                          \
        return real(folder, path, flags, mode);                                                    \
    }

FORWARD_OPEN(open)
FORWARD_OPEN(open64)
FORWARD_OPENAT(openat)
FORWARD_OPENAT(openat64)
