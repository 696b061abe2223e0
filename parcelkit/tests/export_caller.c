/* An outside caller of libparcelkit.so, written in C: it links against the shared library
 * alone, so the three exports must be there under their plain names with C linkage. It
 * packs and unpacks a folder that holds nothing and checks the result codes of rejected
 * requests and the two time conversions (run it with TZ=UTC). */
#include "parcelkit.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static int failures;

static void Check(int condition, const char* what) {
    if (!condition) {
        printf("FAILED: %s\n", what);
        ++failures;
    }
}

int main(void) {
    char folder[] = "/tmp/parcelkit-export-XXXXXX";
    if (!mkdtemp(folder))
        return 2;
    char archive[64];
    char out[64];
    snprintf(archive, sizeof archive, "%s.rel", folder);
    snprintf(out, sizeof out, "%s-out", folder);

    Check(DoZipOrUnZip(0, 9, folder, archive) == 3, "operation 0 gives 3");
    Check(DoZipOrUnZip(1, 0, folder, archive) == 4, "kind 0 gives 4");
    Check(DoZipOrUnZip(1, 2, folder, archive) == 8, "a .rel with kind 2 gives 8");
    Check(DoZipOrUnZip(1, 1, folder, archive) == 0, "packing an empty folder");
    Check(DoZipOrUnZip(2, 1, out, archive) == 0, "unpacking it");

    FILETIME time = {0, 0};
    uint16_t date = 0;
    uint16_t dosTime = 0;
    Check(DosDateTimeToFileTime(0x4E82, 0x32D1, &time) == 1, "DosDateTimeToFileTime gives 1");
    Check(FileTimeToDosDateTime(&time, &date, &dosTime) == 1, "FileTimeToDosDateTime gives 1");
    Check(date == 0x4E82 && dosTime == 0x32D1, "the DOS date and time come back in UTC");

    remove(archive);
    rmdir(out);
    rmdir(folder);
    return failures == 0 ? 0 : 1;
}
