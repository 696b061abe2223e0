/* Packs FOLDER into ARCHIVE.rel, unpacks that into COPY and checks that FILE came back
 * unchanged.   pack_unpack FOLDER ARCHIVE.rel COPY FILE */
#include <parcelkit.h>
#include <stdio.h>
#include <string.h>

/* Reads at most `room` bytes of folder/name; a file that cannot be opened gives 0, the same as an
   empty one. */
static size_t read_file(const char* folder, const char* name, char* bytes, size_t room) {
    char path[1024];
    snprintf(path, sizeof path, "%s/%s", folder, name);
    FILE* file = fopen(path, "rb");
    size_t size = file ? fread(bytes, 1, room, file) : 0;
    if (file)
        fclose(file);
    return size;
}

int main(int argc, char** argv) {
    static char before[65536], after[65536];
    if (argc != 5)
        return 2;
    /* The unpack below runs only if the pack returned 0. */
    int result = DoZipOrUnZip(PARCELKIT_PACK, PARCELKIT_KIND_RELEASE, argv[1], argv[2]);
    if (result == 0)
        result = DoZipOrUnZip(PARCELKIT_UNPACK, PARCELKIT_KIND_RELEASE, argv[3], argv[2]);
    size_t size = read_file(argv[1], argv[4], before, sizeof before);
    /* True only if both calls returned 0, the original is not empty, and the copy has the same
       length and bytes; for a 70000-byte file, only the first 65536 bytes are read and compared. */
    int same = result == 0 && size > 0 &&
               read_file(argv[3], argv[4], after, sizeof after) == size &&
               memcmp(before, after, size) == 0;
    printf("DoZipOrUnZip: %d; %s %s\n", result, argv[4], same ? "unchanged" : "CHANGED or missing");
    return same ? 0 : 1;
}
