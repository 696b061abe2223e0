/* Writes the named entries of an archive to standard output one after another, each found by
 * its name and its data pulled piece by piece.
 *   cat_entries ARCHIVE NAME... > FILE */
#include <parcelkit_api.h>
#include <stdio.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

/* Copies the data of entry `index` to `out`: PARCELKIT_OK once all of it has arrived sound. */
static int copy_entry(parcelkit_reader* reader, size_t index, FILE* out,
                      parcelkit_failure* failure) {
    parcelkit_entry_stream* stream = NULL;
    int result = parcelkit_entry_open(reader, index, &stream, failure);
    char piece[16384];
    size_t length = 1;
    while (result == PARCELKIT_OK && length > 0) {
        result = parcelkit_entry_read(stream, piece, sizeof piece, &length, failure);
        if (result == PARCELKIT_OK && fwrite(piece, 1, length, out) != length) {
            fprintf(stderr, "cat_entries: cannot write the output\n");
            result = PARCELKIT_FAILED;
        }
    }
    parcelkit_entry_close(stream);
    return result;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: cat_entries ARCHIVE NAME... > FILE\n");
        return 2;
    }
#ifdef _WIN32
    /* The entries' bytes as they are, without the text mode's CR before each LF. */
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    parcelkit_failure* failure = parcelkit_failure_new();
    parcelkit_reader* reader = NULL;
    int result = parcelkit_open(argv[1], NULL, &reader, failure);
    for (int i = 2; result == PARCELKIT_OK && i < argc; ++i) {
        size_t index = 0;
        result = parcelkit_locate(reader, argv[i], &index, failure);
        if (result == PARCELKIT_OK)
            result = copy_entry(reader, index, stdout, failure);
    }
    if (result != PARCELKIT_OK && parcelkit_failure_reason(failure) != PARCELKIT_REASON_NONE)
        fprintf(stderr, "cat_entries: %s\n", parcelkit_failure_text(failure));
    parcelkit_close(reader);
    parcelkit_failure_free(failure);
    return result;
}
