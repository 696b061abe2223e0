/* Lists the entries of an archive: size, packed size, CRC-32, modification time (UTC) and
 * name.   list_archive ARCHIVE */
#include <parcelkit_api.h>
#include <stdio.h>
#include <time.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: list_archive ARCHIVE\n");
        return 2;
    }
    parcelkit_failure* failure = parcelkit_failure_new();
    parcelkit_reader* reader = NULL;
    int result = parcelkit_open(argv[1], NULL, &reader, failure);
    /* The entry count is read again on every pass, and the loop stops at the first failure; if the
       open failed, `result` is already not OK, so no entry is visited. */
    for (size_t i = 0; result == PARCELKIT_OK && i < parcelkit_entry_count(reader); ++i) {
        parcelkit_entry entry;
        result = parcelkit_describe(reader, i, &entry, failure);
        if (result != PARCELKIT_OK)
            break;
        /* The "-" stays in place whenever gmtime returns NULL for a time it cannot convert. */
        char when[32] = "-";
        time_t seconds = (time_t)entry.modified;
        struct tm* utc = gmtime(&seconds);
        if (utc)
            strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", utc);
        /* Sizes print right-aligned in 10 columns and the CRC as 8 zero-padded hex digits, so
           0x1c2a prints as 00001c2a; " (folder)" follows the name only when the directory bit is
           set. */
        printf("%10u %10u %08x %s %s%s\n", (unsigned)entry.size, (unsigned)entry.packed_size,
               (unsigned)entry.crc32, when, entry.name,
               entry.attributes & PARCELKIT_ATTR_DIRECTORY ? " (folder)" : "");
    }
    /* One message covers a failed open and a failed describe, since both leave their text in
       `failure`. */
    if (result != PARCELKIT_OK)
        fprintf(stderr, "list_archive: %s\n", parcelkit_failure_text(failure));
    parcelkit_close(reader);
    parcelkit_failure_free(failure);
    return result;
}
