/* Entry names by class, as archives packed on another system carry them: the table that the
 * end-to-end suites (on Linux and under wine64) and the 32-bit DLL caller (in C, under wine32)
 * each unpack. On Windows every row is refused before the destination is touched; on POSIX,
 * whose file systems hold all of these names, every row unpacks. Folder entries end in "/";
 * every other entry is a file whose content is its own name. */
#ifndef PARCELKIT_TESTS_NAME_ROWS_H
#define PARCELKIT_TESTS_NAME_ROWS_H

#define NAME_ROW_MAX_ENTRIES 8

struct NameRow {
    const char* what;
    const char* names[NAME_ROW_MAX_ENTRIES]; /* ends at the first null */
};

static const struct NameRow kNameRows[] = {
    {"characters Windows cannot hold",
     {"keep.txt", "why?.txt", "a*b", "a<b", "a>b", "a\"b", "a|b", 0}},
    {"a control character", {"keep.txt", "tab\there", 0}},
    {"a colon", {"keep.txt", "report 10:30.txt", 0}},
    {"a serial port", {"keep.txt", "COM1", 0}},
    {"a device name with an extension", {"keep.txt", "con.txt", 0}},
    {"a device name as a file in a folder", {"keep.txt", "sub/aux", 0}},
    {"a device name as a folder", {"keep.txt", "NUL/x", 0}},
    {"a trailing dot", {"keep.txt", "a.", 0}},
    {"a trailing space", {"keep.txt", "b ", 0}},
    {"names equal without regard to case", {"A.txt", "a.txt", 0}},
    {"a file and a folder equal without regard to case", {"X", "x/", "x/y", 0}},
    {"names equal once a trailing dot goes", {"a", "a.", 0}},
};

#endif
