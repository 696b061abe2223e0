/* A caller built against the first version of parcelkit_api.h (v1/, kept as it was released),
 * run against the library of today: its options' size, its entry record, its failure record
 * and the functions it knows must work as they did. */
#define _POSIX_C_SOURCE 200809L /* mkdtemp */

#include "parcelkit_api.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

/* Count of failed checks. Every check runs even after one fails, and main exits with 1 when the
   count is not zero. */
static int failures;

static void Check(int condition, const char* what) {
    if (!condition) {
        printf("FAILED: %s\n", what);
        ++failures;
    }
}

/* A file that cannot be opened is skipped without a message; it shows up later as failed checks
   rather than as a crash. */
static void WriteFile(const char* path, const char* text) {
    FILE* file = fopen(path, "wb");
    if (file) {
        fputs(text, file);
        fclose(file);
    }
}

/* A progress callback with the first version's signature. It keeps only the latest entry count,
   written through the user pointer that the options carry. */
static void CountEntries(void* user, uint64_t entries, uint64_t bytes, const char* name) {
    (void)bytes;
    (void)name;
    *(uint64_t*)user = entries;
}

int main(void) {
    /* mkdtemp overwrites the six X characters in place, so the array must be writable and must
       outlive every path built from it. */
    char root[] = "/tmp/parcelkit-v1-XXXXXX";
    if (!mkdtemp(root))
        return 2;
    char folder[64], file[80], archive[64], out[64];
    snprintf(folder, sizeof folder, "%s/in", root);
    snprintf(file, sizeof file, "%s/in/a.txt", root);
    snprintf(archive, sizeof archive, "%s/a.rel", root);
    snprintf(out, sizeof out, "%s/out", root);
    mkdir(folder, 0755);
    WriteFile(file, "version one\n");

    parcelkit_failure* failure = parcelkit_failure_new();
    parcelkit_options options;
    memset(&options, 0, sizeof options);
    /* Built against the first header, sizeof gives the first version's options size, and today's
       library must still accept it. */
    options.size = sizeof options; /* the first version's size */
    uint64_t entries = 0;
    options.progress = CountEntries;
    options.progress_user = &entries;
    Check(parcelkit_pack(folder, archive, &options, failure) == PARCELKIT_OK,
          "a pack with the first version's options");
    /* The folder holds one file, so the last progress report must count exactly one entry. */
    Check(entries == 1, "its progress counts the one entry");
    Check(parcelkit_unpack(archive, out, &options, failure) == PARCELKIT_OK,
          "an unpack with the first version's options");

    parcelkit_reader* reader = NULL;
    Check(parcelkit_open(archive, &options, &reader, failure) == PARCELKIT_OK, "open");
    Check(parcelkit_entry_count(reader) == 1, "the archive holds one entry");
    parcelkit_entry entry;
    Check(parcelkit_describe(reader, 0, &entry, failure) == PARCELKIT_OK, "describe");
    /* 12 is the length of "version one\n" as written into a.txt above. */
    Check(strcmp(entry.name, "a.txt") == 0 && entry.size == 12, "the entry's name and size");
    char data[32];
    size_t length = 0;
    Check(parcelkit_read(reader, 0, data, sizeof data, &length, failure) == PARCELKIT_OK &&
              length == 12 && memcmp(data, "version one\n", 12) == 0,
          "read");
    parcelkit_close(reader);

    /* One byte below the first version's size must be refused as a bad argument before any work is
       done. */
    options.size = sizeof options - 1;
    Check(parcelkit_test(archive, &options, failure) == PARCELKIT_FAILED &&
              parcelkit_failure_reason(failure) == PARCELKIT_REASON_BAD_ARGUMENT,
          "options shorter than the first version are refused");

    char shown[16];
    /* The tab becomes the four characters \x09, so "a\tb" shows as six bytes, and the return value
       is that length. */
    Check(parcelkit_display_text("a\tb", 3, PARCELKIT_TEXT_NAME, shown, sizeof shown) == 6 &&
              strcmp(shown, "a\\x09b") == 0,
          "display_text");
    parcelkit_failure_free(failure);

    char command[128];
    snprintf(command, sizeof command, "rm -rf '%s'", root);
    Check(system(command) == 0, "the scratch folder is removed");
    if (failures == 0)
        printf("version 1 caller: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
