/* Parcelkit: packs a folder tree into a package archive and unpacks it again, and converts
 * between Windows file times and the DOS date and time words of archive records.
 *
 * Every call carries its own state: any number of threads may call DoZipOrUnZip at once,
 * each with its own archive and folder. Strings are NUL-terminated 8-bit strings in the
 * system's code page. */
#ifndef PARCELKIT_H
#define PARCELKIT_H

#if defined(_WIN32) && !defined(_WIN64)
#define PARCELKIT_STDCALL __stdcall
#else
#define PARCELKIT_STDCALL
#endif

#ifdef _WIN32
/* DWORD, WORD and FILETIME only: <windows.h> would turn names such as DeleteFile into
 * macros in every file that includes this header. */
#include <windef.h>
/* The export names come from parcelkit.def. */
#define PARCELKIT_API
#else
#include <stdint.h>
#define PARCELKIT_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Package kinds and their archive extensions. */
#define PARCELKIT_KIND_RELEASE 1 /* .rel */
#define PARCELKIT_KIND_PACKAGE 2 /* .pkg */
#define PARCELKIT_KIND_PATTERN 3 /* .pat */

/* Operations. */
#define PARCELKIT_PACK 1
#define PARCELKIT_UNPACK 2

/* Packs (operation 1) the folder into the archive or unpacks (operation 2) the archive into
 * the folder. Returns:
 *   0  success;
 *   1  the pack or unpack failed, or a path is null or does not fit the system's limit once
 *      made absolute (260 bytes on Windows, PATH_MAX on POSIX);
 *   3  the operation is neither 1 nor 2;
 *   4  the kind is none of 1, 2, 3;
 *   5  the archive's extension is none of .rel, .pkg, .pat;
 *   6  unpack: there is no archive at the given path;
 *   7  pack: there is no folder at the given path;
 *   8  the archive's extension does not match the kind.
 * The request is checked in that order and the first failed check answers; 2 is never
 * returned.
 *
 * A pack writes the new archive into a staging folder beside the archive (".~pk" and two hex
 * digits) and replaces the old archive only when the new one is complete. An unpack replaces
 * everything the folder holds: it checks the whole archive, writes the new tree into a hidden
 * staging folder inside the destination, and only once every entry has arrived and been
 * checked moves the old contents out and the new tree in. It therefore needs free space for
 * both trees at once. On Windows a file that another program holds open keeps its old
 * contents (its new version is dropped) and the unpack still returns 0; POSIX knows no such
 * hold: the file is replaced, and a program that had it open goes on with the old, deleted
 * file. After any failure the archive or the folder's contents are as they were. A process
 * killed while an unpack moves the trees leaves a commit record in its staging folder: the
 * next unpack, extract or pack of that folder first finishes the moves, so that the folder
 * holds the new tree whole; killed at any other time, a run leaves the folder as it was and
 * at most its staging items, which the next call into that folder removes. Only folders that
 * carry the library's marker are ever taken for its staging folders.
 *
 * An unpack of a package with a wrapper header (kind 2) copies the archive behind the header
 * into a scratch file, "TempPackage.rel" in the current directory ("TempPackage-1.rel" and so
 * on when that is taken, the system's temporary folder when the current directory cannot be
 * written), and removes it before returning. DoZipOrUnZip alone does so: parcelkit_unpack and
 * the rest of parcelkit_api.h read the archive in place and write nothing outside the paths
 * they are given.
 *
 * Relative paths resolve against the process's current directory as it is when the call
 * starts. That directory is one for the whole process, shared by all its threads: a thread
 * that changes it changes it for every call that starts afterwards, so callers on several
 * threads pass absolute paths or leave the current directory alone.
 *
 * Calls may run at the same time on any number of threads. One unpack or extract at a time
 * writes into a folder, in one process or several: a second one waits up to two seconds for
 * the first to finish, then fails (1) and leaves the folder to the first. Two calls that
 * write the same archive at once get in each other's way like any two programs doing so;
 * everything else they use (signatures, buffers, the scratch copy of a wrapped package)
 * belongs to each call. */
#ifdef _WIN32
PARCELKIT_API int __cdecl DoZipOrUnZip(int operation, int kind, const char* folderPath,
                                       const char* archivePath);
#else
PARCELKIT_API int DoZipOrUnZip(int operation, int kind, const char* folderPath,
                               const char* archivePath);
#endif

#ifdef _WIN32
/* On Windows the two conversions are exported as "_DosDateTimeToFileTime@12" and
 * "_FileTimeToDosDateTime@12"; kernel32 owns the plain names, so callers look them up with
 * GetProcAddress and call them through these types. */
typedef int(__stdcall* ParcelkitDosDateTimeToFileTimeFn)(DWORD dosDate, DWORD dosTime,
                                                         FILETIME* fileTime);
typedef int(__stdcall* ParcelkitFileTimeToDosDateTimeFn)(const FILETIME* fileTime, WORD* dosDate,
                                                         WORD* dosTime);
#else
/* The layout of the Windows FILETIME: 100-nanosecond intervals since 1601-01-01 00:00:00,
 * low half first. */
typedef struct FILETIME {
    uint32_t dwLowDateTime;
    uint32_t dwHighDateTime;
} FILETIME;

/* Reads the DOS date and time (low 16 bits of each) as local standard time and stores the
 * matching FILETIME in UTC. Returns 1. */
PARCELKIT_API int DosDateTimeToFileTime(uint32_t dosDate, uint32_t dosTime, FILETIME* fileTime);

/* Stores the DOS date and time of the FILETIME's calendar fields, without any time zone
 * conversion; instants before 2000-01-01 00:00:00 give that instant. A null date or time
 * pointer skips that word. Returns 1. */
PARCELKIT_API int FileTimeToDosDateTime(const FILETIME* fileTime, uint16_t* dosDate,
                                        uint16_t* dosTime);
#endif

#ifdef __cplusplus
}
#endif

#endif /* PARCELKIT_H */
