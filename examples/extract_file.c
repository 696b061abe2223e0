/* Writes one entry of an archive to standard output, its data streamed block by block.
 *   extract_file ARCHIVE NAME > FILE */
#include <parcelkit_api.h>
#include <stdio.h>
#include <string.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

static int write_block(void* out, const void* data, size_t length) {
    return fwrite(data, 1, length, (FILE*)out) == length ? 0 : 1;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: extract_file ARCHIVE NAME > FILE\n");
        return 2;
    }
#ifdef _WIN32
    /* The entry's bytes as they are, without the text mode's CR before each LF. */
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    parcelkit_failure* failure = parcelkit_failure_new();
    parcelkit_reader* reader = NULL;
    int result = parcelkit_open(argv[1], NULL, &reader, failure);
    size_t found = (size_t)-1;
    for (size_t i = 0; result == PARCELKIT_OK && i < parcelkit_entry_count(reader); ++i) {
        parcelkit_entry entry;
        result = parcelkit_describe(reader, i, &entry, failure);
        if (result == PARCELKIT_OK && strcmp(entry.name, argv[2]) == 0) {
            found = i;
            break;
        }
    }
    if (result == PARCELKIT_OK && found == (size_t)-1) {
        fprintf(stderr, "extract_file: %s holds no entry named %s\n", argv[1], argv[2]);
        result = PARCELKIT_FAILED;
    } else if (result == PARCELKIT_OK) {
        result = parcelkit_read_to(reader, found, write_block, stdout, failure);
    }
    if (result != PARCELKIT_OK && parcelkit_failure_reason(failure) != PARCELKIT_REASON_NONE)
        fprintf(stderr, "extract_file: %s\n", parcelkit_failure_text(failure));
    parcelkit_close(reader);
    parcelkit_failure_free(failure);
    return result;
}
