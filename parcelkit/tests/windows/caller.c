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

/* ---- Packing and unpacking through DoZipOrUnZip ----------------------------------------- */

static void CheckRequestCodes(DoZipOrUnZipFn run) {
    static const struct {
        int operation, kind;
        const char *folder, *archive;
        int code;
    } cases[] = {
        {0, 9, "src", "x.rel", 3},       /* the operation is checked first */
        {1, 4, "src", "x.rel", 4},       /* unknown kind */
        {1, 1, "src", "x.zip", 5},       /* unknown extension */
        {2, 1, "dst", "missing.rel", 6}, /* nothing to unpack */
        {1, 1, "missing", "x.rel", 7},   /* nothing to pack */
        {1, 1, "src\\", "x.rel", 7},     /* a trailing backslash finds nothing */
        {1, 1, "src", "x.pat", 8},       /* extension of another kind */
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

/* A file of more than 4 MiB is deflated in blocks; it comes back whole, the block of one
 * byte at its end included. */
static void CheckLargeFile(DoZipOrUnZipFn run) {
    const DWORD size = (4u << 20) + 1;
    char* data = (char*)HeapAlloc(GetProcessHeap(), 0, size);
    Check(data != NULL, "no memory for the large file");
    if (!data)
        return;
    for (DWORD i = 0; i < size; ++i)
        data[i] = (char)(i % 4093 < 3000 ? 'a' + (i / 4093 + i) % 19 : i * 131);
    CreateDirectoryA("large", NULL);
    WriteBytes("large\\big.txt", data, size);
    Check(run(1, 1, "large", "large.rel") == 0, "packing large.rel failed");
    Check(run(2, 1, "large-out", "large.rel") == 0, "unpacking large.rel failed");
    Check(SameContent("large-out\\big.txt", data, size), "big.txt differs after the round trip");
    HeapFree(GetProcessHeap(), 0, data);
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
    CheckLargeFile(run);
    CheckRequestCodes(run);
    CheckWrappedPackage(run);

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
