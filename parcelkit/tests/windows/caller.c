/* An outside caller of Parcelkit.dll, written in C as such callers are: it loads the library
 * at run time, looks the three exports up by name, calls them through pointers typed with
 * their calling conventions (DoZipOrUnZip cdecl, the two conversions stdcall), checks their
 * results on a small folder tree, and checks that every call leaves the stack as its
 * convention says: a cdecl function leaves its arguments to the caller, a stdcall function
 * removes them itself.
 *
 * Run it in an environment with TZ=Europe/Berlin: the conversion of DOS date and time to
 * FILETIME is checked with that zone's bias of -60 minutes. */
#include <windows.h>

#include "support/name_rows.h"

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

typedef int(__cdecl* DoZipOrUnZipFn)(int operation, int kind, const char* folderPath,
                                     const char* archivePath);
typedef int(__stdcall* DosDateTimeToFileTimeFn)(DWORD dosDate, DWORD dosTime, FILETIME* fileTime);
typedef int(__stdcall* FileTimeToDosDateTimeFn)(const FILETIME* fileTime, WORD* dosDate,
                                                WORD* dosTime);

static int passed;
static int failed;

static void Check(int condition, const char* format, ...) {
    if (condition) {
        ++passed;
        return;
    }
    ++failed;
    va_list arguments;
    va_start(arguments, format);
    printf("FAILED: ");
    vprintf(format, arguments);
    printf("\n");
    va_end(arguments);
}

/* Calls `function` with `count` 32-bit arguments, pushed from the last to the first as both
 * conventions do, and returns its result. *removed receives the number of argument bytes the
 * function took off the stack itself: 0 for cdecl, 4 * count for stdcall. The stack pointer
 * is kept in edi and ebx, which both conventions oblige the function to preserve. */
static int CallCounted(void* function, const uint32_t* arguments, int count, int* removed) {
    int result;
    int bytes = count;
    __asm__ volatile("movl %%esp, %%edi\n\t"
                     "1:\n\t"
                     "testl %%ecx, %%ecx\n\t"
                     "jz 2f\n\t"
                     "pushl -4(%%esi,%%ecx,4)\n\t"
                     "decl %%ecx\n\t"
                     "jmp 1b\n\t"
                     "2:\n\t"
                     "movl %%esp, %%ebx\n\t"
                     "call *%%eax\n\t"
                     "movl %%esp, %%ecx\n\t"
                     "subl %%ebx, %%ecx\n\t"
                     "movl %%edi, %%esp\n\t"
                     : "=a"(result), "+c"(bytes)
                     : "0"(function), "S"(arguments)
                     : "ebx", "edx", "edi", "memory", "cc");
    *removed = bytes;
    return result;
}

static uint64_t FileTimeValue(const FILETIME* time) {
    return ((uint64_t)time->dwHighDateTime << 32) | time->dwLowDateTime;
}

static FILETIME FileTimeOf(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second) {
    SYSTEMTIME calendar = {year, month, 0, day, hour, minute, second, 0};
    FILETIME result;
    SystemTimeToFileTime(&calendar, &result);
    return result;
}

static void CheckFileTimeToDosDateTime(FileTimeToDosDateTimeFn convert) {
    static const struct {
        WORD year, month, day, hour, minute, second;
        WORD date, time;
    } cases[] = {
        {2019, 4, 2, 6, 22, 34, 0x4E82, 0x32D1},
        {2019, 4, 2, 6, 22, 35, 0x4E82, 0x32D1}, /* odd seconds round down */
        {1999, 12, 31, 23, 59, 59, 0x2821, 0},   /* before 2000: 2000-01-01 00:00:00 */
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const FILETIME time = FileTimeOf(cases[i].year, cases[i].month, cases[i].day, cases[i].hour,
                                         cases[i].minute, cases[i].second);
        WORD date = 0xFFFF, dosTime = 0xFFFF;
        const int result = convert(&time, &date, &dosTime);
        Check(result == 1 && date == cases[i].date && dosTime == cases[i].time,
              "FileTimeToDosDateTime(%04u-%02u-%02u %02u:%02u:%02u) gave %d, %04X %04X",
              cases[i].year, cases[i].month, cases[i].day, cases[i].hour, cases[i].minute,
              cases[i].second, result, date, dosTime);
    }

    const FILETIME time = FileTimeOf(2019, 4, 2, 6, 22, 34);
    WORD date = 0xFFFF, dosTime = 0xFFFF;
    convert(&time, NULL, &dosTime);
    convert(&time, &date, NULL);
    Check(date == 0x4E82 && dosTime == 0x32D1, "a null word pointer skips only its word");

    const uint32_t arguments[3] = {(uint32_t)(uintptr_t)&time, (uint32_t)(uintptr_t)&date,
                                   (uint32_t)(uintptr_t)&dosTime};
    int removed = -1;
    const int result = CallCounted((void*)convert, arguments, 3, &removed);
    Check(result == 1 && removed == 12,
          "FileTimeToDosDateTime must remove its 12 bytes of arguments: removed %d", removed);
}

static void CheckDosDateTimeToFileTime(DosDateTimeToFileTimeFn convert) {
    TIME_ZONE_INFORMATION zone;
    GetTimeZoneInformation(&zone);
    Check(zone.Bias == -60, "this check needs TZ=Europe/Berlin (bias -60), the bias is %ld",
          (long)zone.Bias);

    /* 2000-01-01 01:00:00 local standard time is 2000-01-01 00:00:00 UTC. The slots carry
     * junk in their high halves, which the conversion must not read. */
    const FILETIME expected = FileTimeOf(2000, 1, 1, 0, 0, 0);
    FILETIME time = {0, 0};
    const int result = convert(0xABCD0000u | 0x2821, 0x12340000u | 0x0800, &time);
    Check(result == 1 && FileTimeValue(&time) == FileTimeValue(&expected),
          "DosDateTimeToFileTime(2000-01-01 01:00:00) gave %d, %llu", result,
          (unsigned long long)FileTimeValue(&time));

    const uint32_t arguments[3] = {0x2821, 0x0800, (uint32_t)(uintptr_t)&time};
    int removed = -1;
    CallCounted((void*)convert, arguments, 3, &removed);
    Check(removed == 12, "DosDateTimeToFileTime must remove its 12 bytes of arguments: removed %d",
          removed);
}

/* ---- Files of the end-to-end checks ---------------------------------------------------- */

static void WriteBytes(const char* path, const void* bytes, DWORD size) {
    HANDLE file =
        CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    DWORD done = 0;
    Check(file != INVALID_HANDLE_VALUE && WriteFile(file, bytes, size, &done, NULL) && done == size,
          "cannot write %s", path);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
}

/* The file's bytes in a buffer the caller frees; NULL when it cannot be read. */
static char* ReadBytes(const char* path, DWORD* size) {
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return NULL;
    *size = GetFileSize(file, NULL);
    char* bytes = (char*)HeapAlloc(GetProcessHeap(), 0, *size + 1);
    DWORD done = 0;
    ReadFile(file, bytes, *size, &done, NULL);
    CloseHandle(file);
    if (done != *size) {
        HeapFree(GetProcessHeap(), 0, bytes);
        return NULL;
    }
    return bytes;
}

static int SameContent(const char* path, const void* bytes, DWORD size) {
    DWORD actual = 0;
    char* content = ReadBytes(path, &actual);
    const int same = content && actual == size && memcmp(content, bytes, size) == 0;
    if (content)
        HeapFree(GetProcessHeap(), 0, content);
    return same;
}

static void RemoveTree(const char* path) {
    char pattern[MAX_PATH];
    snprintf(pattern, sizeof pattern, "%s\\*", path);
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(pattern, &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (!strcmp(found.cFileName, ".") || !strcmp(found.cFileName, ".."))
                continue;
            char item[MAX_PATH];
            snprintf(item, sizeof item, "%s\\%s", path, found.cFileName);
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(item);
            } else {
                SetFileAttributesA(item, FILE_ATTRIBUTE_NORMAL);
                DeleteFileA(item);
            }
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    RemoveDirectoryA(path);
}

static int IsFolder(const char* path) {
    const DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

/* Appends to `out` (of `size` bytes) one line per item below `path`: its path relative to the
 * destination, and for a file its size and content, so that two snapshots of a tree compare as
 * strings. */
static void SnapshotTree(const char* path, const char* relative, char* out, size_t size) {
    char pattern[MAX_PATH];
    snprintf(pattern, sizeof pattern, "%s\\*", path);
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(pattern, &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        if (!strcmp(found.cFileName, ".") || !strcmp(found.cFileName, ".."))
            continue;
        char item[MAX_PATH], name[MAX_PATH];
        snprintf(item, sizeof item, "%s\\%s", path, found.cFileName);
        snprintf(name, sizeof name, "%s%s", relative, found.cFileName);
        const size_t used = strlen(out);
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            snprintf(out + used, size - used, "%s\\\n", name);
            strncat(name, "\\", sizeof name - strlen(name) - 1);
            SnapshotTree(item, name, out, size);
        } else {
            DWORD length = 0;
            char* content = ReadBytes(item, &length);
            snprintf(out + used, size - used, "%s %lu %.*s\n", name, (unsigned long)length,
                     content ? (int)length : 0, content ? content : "");
            if (content)
                HeapFree(GetProcessHeap(), 0, content);
        }
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

/* ---- Archives with names of other systems ------------------------------------------------ */

static uint32_t Crc32(const char* data, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= (unsigned char)data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

static char* Put16(char* at, unsigned value) {
    at[0] = (char)value;
    at[1] = (char)(value >> 8);
    return at + 2;
}

static char* Put32(char* at, uint32_t value) {
    return Put16(Put16(at, value & 0xFFFF), value >> 16);
}

/* Writes a release archive of stored entries, as another system's packer would: each name
 * ending in "/" a folder entry, every other a file holding its own name. */
static void WriteNamesArchive(const char* path, const char* const* names) {
    static char archive[16384];
    static char central[8192];
    char* at = archive;
    char* c = central;
    unsigned count = 0;
    for (; count < NAME_ROW_MAX_ENTRIES && names[count]; ++count) {
        const char* name = names[count];
        const size_t length = strlen(name);
        const int folder = name[length - 1] == '/';
        const uint32_t size = folder ? 0 : (uint32_t)length;
        const uint32_t crc = Crc32(name, size);
        const uint32_t offset = (uint32_t)(at - archive);
        /* Local header: version 3.0, no flags, stored, 2019-04-02 06:22:34. */
        memcpy(at, "QXRL", 4);
        at = Put16(Put16(Put16(Put16(Put16(at + 4, 30), 0), 0), 0x32D1), 0x4E82);
        at = Put16(Put16(Put32(Put32(Put32(at, crc), size), size), (unsigned)length), 0);
        memcpy(at, name, length);
        memcpy(at + length, name, size);
        at += length + size;
        /* Central header: made on NTFS, Unix and DOS attributes of a folder or a plain file. */
        memcpy(c, "QXRL", 4);
        c = Put16(Put16(Put16(Put16(Put16(Put16(c + 4, 0x0A10), 30), 0), 0), 0x32D1), 0x4E82);
        c = Put16(Put16(Put32(Put32(Put32(c, crc), size), size), (unsigned)length), 0);
        c = Put32(Put16(Put16(Put16(c, 0), 0), 0), folder ? 0x41C00010u : 0x81800020u);
        c = Put32(c, offset);
        memcpy(c, name, length);
        c += length;
    }
    const uint32_t directoryOffset = (uint32_t)(at - archive);
    const uint32_t directorySize = (uint32_t)(c - central);
    memcpy(at, central, directorySize);
    at += directorySize;
    memcpy(at, "QXRL", 4);
    at = Put16(Put16(Put16(Put16(at + 4, 0), 0), count), count);
    at = Put16(Put32(Put32(at, directorySize), directoryOffset), 0);
    WriteBytes(path, archive, (DWORD)(at - archive));
}

/* Names that Windows cannot hold, or that land on one file there, are refused before the
 * destination is touched: the data never reaches a device, and nothing of the destination
 * goes. */
static void CheckNamesOfOtherSystems(DoZipOrUnZipFn run) {
    static char before[65536], after[65536];
    for (size_t i = 0; i < sizeof kNameRows / sizeof kNameRows[0]; ++i) {
        const struct NameRow* row = &kNameRows[i];
        RemoveTree("names-dst");
        CreateDirectoryA("names-dst", NULL);
        WriteBytes("names-dst\\old.txt", "old", 3);
        WriteNamesArchive("names.rel", row->names);
        before[0] = after[0] = '\0';
        SnapshotTree("names-dst", "", before, sizeof before);
        const int code = run(2, 1, "names-dst", "names.rel");
        SnapshotTree("names-dst", "", after, sizeof after);
        Check(code == 1, "%s: unpacking gave %d, expected 1", row->what, code);
        Check(strcmp(before, after) == 0, "%s: the destination changed:\n%s-- became --\n%s",
              row->what, before, after);
    }
}

/* Paths as Windows reads them: a leading separator is the current drive's root, a UNC path is
 * absolute, a trailing separator names the folder itself, and "." and ".." are collapsed
 * before the path must fit in 260 bytes. */
static void CheckPathsAsWindowsReadsThem(DoZipOrUnZipFn run) {
    char here[MAX_PATH], rooted[MAX_PATH], rootedArchive[MAX_PATH], deep[MAX_PATH + 100];
    GetCurrentDirectoryA(sizeof here, here);
    snprintf(rooted, sizeof rooted, "%s\\src", here + 2); /* without the drive letter */
    snprintf(rootedArchive, sizeof rootedArchive, "%s\\rooted.rel", here + 2);
    Check(run(1, 1, rooted, rootedArchive) == 0, "packing %s into %s failed", rooted,
          rootedArchive);
    Check(GetFileAttributesA("rooted.rel") != INVALID_FILE_ATTRIBUTES,
          "%s did not land in the current folder", rootedArchive);

    /* A UNC path is not a folder below the current one. */
    CreateDirectoryA("server", NULL);
    CreateDirectoryA("server\\share", NULL);
    CreateDirectoryA("server\\share\\src", NULL);
    Check(run(1, 1, "\\\\server\\share\\src", "unc.rel") == 7,
          "a UNC path was read as a folder below the current one");

    static const struct {
        int operation;
        const char *folder, *archive, *check;
    } trailing[] = {
        {1, "src\\", "trailing.rel", "trailing.rel"},
        {1, "src/", "slash.rel", "slash.rel"},
        {2, "dst-trailing\\", "trailing.rel", "dst-trailing\\a.txt"},
        {2, "dst-slash/", "slash.rel", "dst-slash\\a.txt"},
    };
    for (size_t i = 0; i < sizeof trailing / sizeof trailing[0]; ++i) {
        const int code = run(trailing[i].operation, 1, trailing[i].folder, trailing[i].archive);
        Check(code == 0 && GetFileAttributesA(trailing[i].check) != INVALID_FILE_ATTRIBUTES,
              "%s %s with a trailing separator gave %d", trailing[i].folder, trailing[i].archive,
              code);
    }
    char absolute[MAX_PATH];
    snprintf(absolute, sizeof absolute, "%s/src/", here);
    Check(run(1, 1, absolute, "absolute.rel") == 0, "packing %s failed", absolute);

    /* From a deep current folder, a path that climbs back is short once collapsed. */
    char middle[MAX_PATH];
    snprintf(middle, sizeof middle, "%s\\%0100d", here, 1);
    snprintf(deep, sizeof deep, "%s\\%060d", middle, 2);
    CreateDirectoryA(middle, NULL);
    CreateDirectoryA(deep, NULL);
    char climbing[MAX_PATH * 2] = "";
    while (strlen(here) + strlen(climbing) < MAX_PATH + 40)
        strcat(climbing, ".\\");
    strcat(climbing, "..\\..\\dst-climbed");
    SetCurrentDirectoryA(deep);
    const int code = run(2, 1, climbing, "..\\..\\out.rel");
    SetCurrentDirectoryA(here);
    Check(code == 0 && GetFileAttributesA("dst-climbed\\a.txt") != INVALID_FILE_ATTRIBUTES,
          "unpacking into %s from a deep folder gave %d", climbing, code);
}

/* ---- Packing and unpacking through DoZipOrUnZip ----------------------------------------- */

static void CheckRequestCodes(DoZipOrUnZipFn run) {
    static const struct {
        int operation, kind;
        const char *folder, *archive;
        int code;
    } cases[] = {
        {0, 9, "src", "x.rel", 3},        /* the operation is checked first */
        {1, 4, "src", "x.rel", 4},        /* unknown kind */
        {1, 1, "src", "x.zip", 5},        /* unknown extension */
        {2, 1, "dst", "missing.rel", 6},  /* nothing to unpack */
        {1, 1, "missing", "x.rel", 7},    /* nothing to pack */
        {1, 1, "src\\a.txt", "x.rel", 7}, /* a file is no folder to pack */
        {1, 1, "src", "x.pat", 8},        /* extension of another kind */
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const int code = run(cases[i].operation, cases[i].kind, cases[i].folder, cases[i].archive);
        Check(code == cases[i].code, "DoZipOrUnZip(%d, %d, %s, %s) gave %d, expected %d",
              cases[i].operation, cases[i].kind, cases[i].folder, cases[i].archive, code,
              cases[i].code);
    }

    const uint32_t arguments[4] = {0, 9, (uint32_t)(uintptr_t) "src",
                                   (uint32_t)(uintptr_t) "x.rel"};
    int removed = -1;
    const int code = CallCounted((void*)run, arguments, 4, &removed);
    Check(code == 3 && removed == 0,
          "DoZipOrUnZip must leave its arguments to the caller: gave %d, removed %d", code,
          removed);
}

static void CheckRoundTrip(DoZipOrUnZipFn run) {
    static const char text[] = "alpha, a small text file";
    static char data[100000];
    for (size_t i = 0; i < sizeof data; ++i)
        data[i] = (char)(i % 251 < 200 ? 'a' + i % 7 : i * 31);
    CreateDirectoryA("src", NULL);
    CreateDirectoryA("src\\sub", NULL);
    CreateDirectoryA("src\\empty", NULL);
    WriteBytes("src\\a.txt", text, sizeof text - 1);
    WriteBytes("src\\sub\\data.bin", data, sizeof data);
    WriteBytes("src\\locked.txt", text, 5);
    SetFileAttributesA("src\\locked.txt", FILE_ATTRIBUTE_READONLY);

    static const struct {
        int kind;
        const char *archive, *folder;
    } kinds[] = {{1, "out.rel", "dst-rel"}, {2, "out.pkg", "dst-pkg"}, {3, "out.pat", "dst-pat"}};
    for (size_t i = 0; i < sizeof kinds / sizeof kinds[0]; ++i) {
        const char* folder = kinds[i].folder;
        Check(run(1, kinds[i].kind, "src", kinds[i].archive) == 0, "packing %s failed",
              kinds[i].archive);
        Check(run(2, kinds[i].kind, folder, kinds[i].archive) == 0, "unpacking %s failed",
              kinds[i].archive);
        char path[MAX_PATH];
        snprintf(path, sizeof path, "%s\\a.txt", folder);
        Check(SameContent(path, text, sizeof text - 1), "%s differs after the round trip", path);
        snprintf(path, sizeof path, "%s\\sub\\data.bin", folder);
        Check(SameContent(path, data, sizeof data), "%s differs after the round trip", path);
        snprintf(path, sizeof path, "%s\\empty", folder);
        Check(IsFolder(path), "the empty folder %s was not restored", path);
        snprintf(path, sizeof path, "%s\\locked.txt", folder);
        const DWORD attributes = GetFileAttributesA(path);
        Check(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY),
              "%s lost its read-only attribute", path);
    }
}

/* A package behind the 512-byte wrapper header is unwrapped into the scratch file, unpacked
 * and the scratch file removed. */
static void CheckWrappedPackage(DoZipOrUnZipFn run) {
    DWORD size = 0;
    char* archive = ReadBytes("out.rel", &size);
    Check(archive != NULL, "out.rel is missing");
    if (!archive)
        return;
    static char wrapped[512 + 1000000];
    memset(wrapped, 0, 512);
    memcpy(wrapped, "zelKOR", 6);
    Check(size <= sizeof wrapped - 512, "out.rel is unexpectedly large");
    if (size <= sizeof wrapped - 512) {
        memcpy(wrapped + 512, archive, size);
        WriteBytes("wrapped.pkg", wrapped, 512 + size);
        Check(run(2, 2, "dst-wrapped", "wrapped.pkg") == 0, "unpacking wrapped.pkg failed");
        Check(SameContent("dst-wrapped\\a.txt", "alpha, a small text file", 24),
              "the wrapped package's a.txt differs");
        Check(GetFileAttributesA("TempPackage.rel") == INVALID_FILE_ATTRIBUTES,
              "the scratch file TempPackage.rel was left behind");
    }
    HeapFree(GetProcessHeap(), 0, archive);
}

static void CheckDoZipOrUnZip(DoZipOrUnZipFn run) {
    char base[MAX_PATH], work[MAX_PATH], previous[MAX_PATH];
    GetTempPathA(sizeof base, base);
    snprintf(work, sizeof work, "%sparcelkit-caller-%lu-%lu", base, GetCurrentProcessId(),
             GetTickCount());
    GetCurrentDirectoryA(sizeof previous, previous);
    Check(CreateDirectoryA(work, NULL) && SetCurrentDirectoryA(work),
          "cannot make the work folder %s", work);

    /* Every path below is relative to the current directory. */
    CheckRoundTrip(run);
    CheckRequestCodes(run);
    CheckWrappedPackage(run);
    CheckNamesOfOtherSystems(run);
    CheckPathsAsWindowsReadsThem(run);

    SetCurrentDirectoryA(previous);
    RemoveTree(work);
}

int main(int argc, char** argv) {
    const char* library = argc > 1 ? argv[1] : "Parcelkit.dll";
    HMODULE module = LoadLibraryA(library);
    if (!module) {
        printf("FAILED: cannot load %s (error %lu)\n", library, GetLastError());
        return 1;
    }
    /* GetProcAddress gives a FARPROC; each goes through an integer to its real type. */
    DoZipOrUnZipFn run = (DoZipOrUnZipFn)(uintptr_t)GetProcAddress(module, "DoZipOrUnZip");
    DosDateTimeToFileTimeFn toFileTime =
        (DosDateTimeToFileTimeFn)(uintptr_t)GetProcAddress(module, "_DosDateTimeToFileTime@12");
    FileTimeToDosDateTimeFn toDosDateTime =
        (FileTimeToDosDateTimeFn)(uintptr_t)GetProcAddress(module, "_FileTimeToDosDateTime@12");
    Check(run != NULL, "DoZipOrUnZip is not exported");
    Check(toFileTime != NULL, "_DosDateTimeToFileTime@12 is not exported");
    Check(toDosDateTime != NULL, "_FileTimeToDosDateTime@12 is not exported");

    if (toDosDateTime)
        CheckFileTimeToDosDateTime(toDosDateTime);
    if (toFileTime)
        CheckDosDateTimeToFileTime(toFileTime);
    if (run)
        CheckDoZipOrUnZip(run);

    Check(FreeLibrary(module), "FreeLibrary failed");
    printf("%d passed, %d failed\n", passed, failed);
    return failed ? 1 : 0;
}
