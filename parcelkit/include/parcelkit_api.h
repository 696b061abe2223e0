/* Parcelkit's extended API: pack, unpack, extract, convert and test with options (threads,
 * progress, cancel) and a failure record that says why a call failed; and reading an
 * archive entry by entry.
 *
 * DoZipOrUnZip and the two date and time conversions are in parcelkit.h and stay as they are;
 * these functions run the same code. This header does not include parcelkit.h, so that a
 * caller of the extended API gets none of its Windows-named types (FILETIME, DWORD, WORD).
 *
 * Linking: on Linux these functions are in libparcelkit.so with the others. On Windows they
 * are in ParcelkitApi.dll, beside Parcelkit.dll, whose export table holds exactly the three
 * functions of parcelkit.h; link with ParcelkitApi.dll (its import library) to use them.
 *
 * Results: every function that returns an int returns the codes of DoZipOrUnZip where they
 * apply:
 *   PARCELKIT_OK (0)                success;
 *   PARCELKIT_FAILED (1)            the work failed, or an argument is bad; the failure record
 *                                   says why;
 *   PARCELKIT_BAD_KIND (4)          the kind is none of 1, 2, 3;
 *   PARCELKIT_BAD_EXTENSION (5)     the archive's extension is none of .rel, .pkg, .pat (and,
 *                                   for convert, .zip);
 *   PARCELKIT_ARCHIVE_MISSING (6)   there is no archive at the given path;
 *   PARCELKIT_FOLDER_MISSING (7)    pack: there is no folder at the given path;
 *   PARCELKIT_KIND_MISMATCH (8)     the archive's extension does not match the kind.
 * Code 3 (an operation that is neither pack nor unpack) belongs to DoZipOrUnZip alone.
 *
 * Strings are NUL-terminated 8-bit strings in the system's code page; stored entry names are
 * handed out as their raw bytes, with "/" between components.
 *
 * Threads: every call carries its own state. Any number of threads may call these functions
 * at once, each with its own reader handles and failure records; one reader handle or one
 * failure record is used by one thread at a time. Relative paths resolve against the
 * process's current directory as it is when the call starts.
 *
 * No function throws or aborts: a call that cannot have memory fails with PARCELKIT_FAILED
 * and the reason PARCELKIT_REASON_OUT_OF_MEMORY where a record can hold it. */
#ifndef PARCELKIT_API_H
#define PARCELKIT_API_H

#include <stddef.h>
#include <stdint.h>

#ifdef _WIN32
/* The export names come from ParcelkitApi.def. */
#define PARCELKIT_EXTENDED_API
#define PARCELKIT_CALL __cdecl
#else
#define PARCELKIT_EXTENDED_API __attribute__((visibility("default")))
#define PARCELKIT_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The version of this header: major, minor, patch, and the three as one number. A caller
 * compares PARCELKIT_VERSION with parcelkit_version() to learn which library it loaded. */
#define PARCELKIT_VERSION_MAJOR 1
#define PARCELKIT_VERSION_MINOR 0
#define PARCELKIT_VERSION_PATCH 0
#define PARCELKIT_VERSION                                                                          \
    (PARCELKIT_VERSION_MAJOR * 10000 + PARCELKIT_VERSION_MINOR * 100 + PARCELKIT_VERSION_PATCH)

/* The version of the loaded library, as PARCELKIT_VERSION gives it. A library of the same
 * major version runs every program built against an older header of it. */
PARCELKIT_EXTENDED_API uint32_t PARCELKIT_CALL parcelkit_version(void);

/* Package kinds, as parcelkit.h names them (the same definitions: either header may come
 * first). */
#define PARCELKIT_KIND_RELEASE 1 /* .rel */
#define PARCELKIT_KIND_PACKAGE 2 /* .pkg */
#define PARCELKIT_KIND_PATTERN 3 /* .pat */

/* The package kinds by rising number: kind `index` (from 0) gives its number
 * (PARCELKIT_KIND_*), its name ("release") and its archive extension (".rel": lower case, dot
 * included) through each argument that is not null, and returns 1; past the last kind it
 * returns 0 and writes nothing. The strings belong to the library and stay valid while it is
 * loaded. */
PARCELKIT_EXTENDED_API int PARCELKIT_CALL parcelkit_kind(size_t index, int* number,
                                                         const char** name, const char** extension);

/* Result codes, the same numbers DoZipOrUnZip returns. */
#define PARCELKIT_OK 0
#define PARCELKIT_FAILED 1
#define PARCELKIT_BAD_KIND 4
#define PARCELKIT_BAD_EXTENSION 5
#define PARCELKIT_ARCHIVE_MISSING 6
#define PARCELKIT_FOLDER_MISSING 7
#define PARCELKIT_KIND_MISMATCH 8

/* ---- The failure record ----------------------------------------------------------------- */

/* Why a call failed. The numbers stay as they are; new reasons get new numbers. */
typedef enum parcelkit_reason {
    PARCELKIT_REASON_NONE = 0,                /* no failure */
    PARCELKIT_REASON_SYSTEM = 1,              /* a call of the system failed: see system_error */
    PARCELKIT_REASON_ENTRY_COUNT = 2,         /* more entries than an archive holds (65,535) */
    PARCELKIT_REASON_FILE_TOO_LARGE = 3,      /* a file of 4 GiB or more */
    PARCELKIT_REASON_ARCHIVE_TOO_LARGE = 4,   /* the archive would reach 4 GiB */
    PARCELKIT_REASON_NAME_TOO_LONG = 5,       /* a stored name reaches 260 bytes, or a path the
                                                 system's limit (260 bytes on Windows,
                                                 PATH_MAX on POSIX) */
    PARCELKIT_REASON_SPECIAL_FILE = 6,        /* a FIFO, socket or device */
    PARCELKIT_REASON_UNSUPPORTED_METHOD = 7,  /* compressed with another method: see value */
    PARCELKIT_REASON_ENCRYPTED = 8,           /* an encrypted entry */
    PARCELKIT_REASON_ZIP64 = 9,               /* ZIP64 records or fields */
    PARCELKIT_REASON_STANDARD_ZIP = 10,       /* a standard ZIP archive where a package was due */
    PARCELKIT_REASON_DAMAGED = 11,            /* damaged records or entry data */
    PARCELKIT_REASON_UNSAFE_NAME = 12,        /* an entry name that leads outside the folder */
    PARCELKIT_REASON_INSIDE_DESTINATION = 13, /* the archive lies in the folder it would clear */
    PARCELKIT_REASON_OUT_OF_MEMORY = 14,      /* memory could not be had */
    PARCELKIT_REASON_NOT_A_FOLDER = 15,       /* a file stands where a folder must be */
    PARCELKIT_REASON_RESERVED_NAME = 16,      /* an entry named like the library's work files */
    PARCELKIT_REASON_CANCELLED = 17,          /* the cancel flag was set, or a callback stopped */
    PARCELKIT_REASON_BAD_ARGUMENT = 18,       /* a null or out-of-range argument */
    PARCELKIT_REASON_BAD_REQUEST = 19,        /* the result code (4 to 8) says what is wrong */
    PARCELKIT_REASON_NOT_AN_ARCHIVE = 20,     /* no archive of its kind is found in the file */
    PARCELKIT_REASON_SYMBOLIC_LINK = 21,      /* an entry stored as a symbolic link */
    PARCELKIT_REASON_NO_MATCH = 22,           /* extract: a name or pattern matches no entry */
    PARCELKIT_REASON_LINK_OUTSIDE = 23,       /* extract: a link leads out of the folder */
    PARCELKIT_REASON_NAME_NOT_HELD = 24,      /* a name this system cannot hold as it stands */
    PARCELKIT_REASON_LINK_LOOP = 25,          /* pack: a link leads back into a folder above */
    PARCELKIT_REASON_NAME_CLASH = 26,         /* two entries land on one file or folder */
    PARCELKIT_REASON_OTHER_KIND = 27,         /* an archive of another kind than its extension */
    PARCELKIT_REASON_FOLDER_BUSY = 28         /* another unpack or extract writes into the folder */
} parcelkit_reason;

/* A failure record: made by parcelkit_failure_new, filled by the call it is passed to, freed
 * by parcelkit_failure_free. Each call that gets a record first empties it, then records the
 * first failure it meets; a call that succeeds leaves it with reason NONE (and, for unpack,
 * the list of held files). A record may be passed as null where the caller wants no detail.
 * The strings it hands out belong to the record and stay valid until the record is passed to
 * another call or freed. */
typedef struct parcelkit_failure parcelkit_failure;

/* A new, empty record; null when no memory can be had. */
PARCELKIT_EXTENDED_API parcelkit_failure* PARCELKIT_CALL parcelkit_failure_new(void);
/* Frees the record; null is allowed. */
PARCELKIT_EXTENDED_API void PARCELKIT_CALL parcelkit_failure_free(parcelkit_failure* failure);

/* The reason; PARCELKIT_REASON_NONE for a null record. */
PARCELKIT_EXTENDED_API parcelkit_reason PARCELKIT_CALL
parcelkit_failure_reason(const parcelkit_failure* failure);
/* The stored name of the entry concerned, "" when none. */
PARCELKIT_EXTENDED_API const char* PARCELKIT_CALL
parcelkit_failure_entry(const parcelkit_failure* failure);
/* The file or folder concerned, "" when none. */
PARCELKIT_EXTENDED_API const char* PARCELKIT_CALL
parcelkit_failure_path(const parcelkit_failure* failure);
/* The system's error number (errno on POSIX, GetLastError() on Windows), 0 when none. */
PARCELKIT_EXTENDED_API uint32_t PARCELKIT_CALL
parcelkit_failure_system_error(const parcelkit_failure* failure);
/* A number the reason concerns: the method of UNSUPPORTED_METHOD and ENCRYPTED, the entry
 * count of ENTRY_COUNT, for NAME_TOO_LONG the length in bytes of the stored name or of the
 * path (made absolute) that reaches the system's limit (260 bytes on Windows, PATH_MAX on
 * POSIX); else 0. */
PARCELKIT_EXTENDED_API uint64_t PARCELKIT_CALL
parcelkit_failure_value(const parcelkit_failure* failure);
/* One line in English that says what failed and why, naming the path or entry; "" when the
 * reason is NONE. */
PARCELKIT_EXTENDED_API const char* PARCELKIT_CALL
parcelkit_failure_text(const parcelkit_failure* failure);
/* Unpack: the files of the destination that another program held open, so that they kept
 * their old contents while the unpack succeeded (Windows; POSIX has no such hold, and the
 * file is replaced). Their count, and each path (null past the count). */
PARCELKIT_EXTENDED_API size_t PARCELKIT_CALL
parcelkit_failure_held_count(const parcelkit_failure* failure);
PARCELKIT_EXTENDED_API const char* PARCELKIT_CALL
parcelkit_failure_held_file(const parcelkit_failure* failure, size_t index);

/* What an archive stores other than its source gave it: the notes of a successful pack,
 * unpack or convert, for the caller to pass on. */
#define PARCELKIT_NOTE_DATED_BEFORE_2000 1 /* stored as 2000-01-01 */
#define PARCELKIT_NOTE_DATED_AFTER_2067 2  /* stored as 2067-12-31 */
#define PARCELKIT_NOTE_SIZE_CHANGED 3      /* the file changed size while read; stored as read */

/* The number of notes, and note `index`: its kind (0 past the count) and, through `entry`
 * when not null, the stored name it concerns. */
PARCELKIT_EXTENDED_API size_t PARCELKIT_CALL
parcelkit_failure_note_count(const parcelkit_failure* failure);
PARCELKIT_EXTENDED_API int PARCELKIT_CALL parcelkit_failure_note(const parcelkit_failure* failure,
                                                                 size_t index, const char** entry);

/* ---- Names and paths as messages show them ------------------------------------------------ */

/* The forms of parcelkit_display_text.
 * NAME: a stored name. Valid UTF-8 passes through; control characters (below 0x20, 0x7F,
 *       U+0080 to U+009F) and bytes that are no UTF-8 become \xNN, one for each byte, and a
 *       backslash becomes \\.
 * PATH: a path in single quotes. Bytes below 0x20 and 0x7F become \xNN; every other byte is
 *       kept.
 * JSON: a JSON string literal, quotes included. Valid UTF-8 passes through; " and \ are
 *       escaped, bytes below 0x20 and 0x7F become \u00NN, and a byte that is no UTF-8 becomes
 *       the \u escape of its own value, so that a name in a single-byte code page reads as
 *       that code page's Latin-1 range would show it. */
#define PARCELKIT_TEXT_NAME 0
#define PARCELKIT_TEXT_PATH 1
#define PARCELKIT_TEXT_JSON 2

/* The result of parcelkit_display_text when it cannot give the display form. */
#ifdef __cplusplus
#define PARCELKIT_TEXT_FAILED static_cast<size_t>(-1)
#else
#define PARCELKIT_TEXT_FAILED ((size_t)-1)
#endif

/* Writes the `length` bytes at `text` (NULs among them are bytes like any other) in the
 * display form `form` into `buffer`, which holds `capacity` bytes: the form the failure texts
 * use, one line that tells every byte. Works like snprintf: returns the length of the whole
 * display form without its terminating NUL, writes as much of it as fits in capacity - 1 bytes
 * and ends it with a NUL; when the return value is capacity or more the form was cut short,
 * and a buffer of the return value + 1 bytes holds it whole. With capacity 0 nothing is written
 * and `buffer` may be null: the size query reads the text once and copies nothing. The form
 * is made as it is written, so the call takes no memory of its own. The caller owns the
 * buffer; the function keeps nothing and may be called from any thread. PARCELKIT_TEXT_FAILED,
 * writing nothing, for an unknown form, a null text with a nonzero length, a null buffer with
 * a nonzero capacity, or a length above (SIZE_MAX - 2) / 6, whose form's length a size_t
 * might not hold. */
PARCELKIT_EXTENDED_API size_t PARCELKIT_CALL parcelkit_display_text(const char* text, size_t length,
                                                                    int form, char* buffer,
                                                                    size_t capacity);

/* ---- Options ----------------------------------------------------------------------------- */

/* A cancel flag: made by parcelkit_cancel_new (clear), set by parcelkit_cancel_set, freed by
 * parcelkit_cancel_free once no call uses it any more. Calls given it in their options look at
 * it between entries, between blocks of data and, for pack and unpack, once more before the
 * result takes the old one's place; once it is set, they stop, leave what was there and fail
 * with PARCELKIT_REASON_CANCELLED. A cancel that comes after that last look is too late: an
 * unpack's moves of the old and the new tree, once begun, run to their end, and the call
 * returns as they did (PARCELKIT_OK with the new tree in place), so that the folder never
 * holds half of each. Setting it is one lock-free atomic store:
 * any thread may do it, and so may a signal handler. It stays set. */
typedef struct parcelkit_cancel parcelkit_cancel;

/* A new, clear flag; null when no memory can be had. */
PARCELKIT_EXTENDED_API parcelkit_cancel* PARCELKIT_CALL parcelkit_cancel_new(void);
/* Sets the flag; null is allowed and does nothing. */
PARCELKIT_EXTENDED_API void PARCELKIT_CALL parcelkit_cancel_set(parcelkit_cancel* cancel);
/* Frees the flag; null is allowed. */
PARCELKIT_EXTENDED_API void PARCELKIT_CALL parcelkit_cancel_free(parcelkit_cancel* cancel);

/* Told of the work as it goes: the entries begun and the bytes of entry data done so far, and
 * the stored name of the entry under way. Called on the calling thread, also when worker
 * threads do the work; `name` is valid during the call only. The counts mean the same in
 * every call: every entry, files and folders, counts once when it is begun, and the bytes are
 * those of the entries' files as the archive's sizes give them, whether they are written,
 * read, tested, copied by convert, or skipped (an extract that keeps an existing file). Once
 * the call's cancel flag is set, no further progress call comes: a flag set from within this
 * callback makes it the last one, and one set on another thread stops the calls as soon as
 * the calling thread sees the store. The work itself stops at its next look at the flag
 * (see parcelkit_cancel). */
typedef void(PARCELKIT_CALL* parcelkit_progress_fn)(void* user, uint64_t entries_done,
                                                    uint64_t bytes_done, const char* name);

/* Told once, before the first progress call, of the totals the progress counts will reach,
 * where the archive's central directory tells them up front: unpack, extract (the chosen
 * entries), convert and test. A pack learns its entries as it walks and does not call it. */
typedef void(PARCELKIT_CALL* parcelkit_totals_fn)(void* user, uint64_t entries_total,
                                                  uint64_t bytes_total);

/* Extract: what became of one chosen entry. */
#define PARCELKIT_EXTRACTED 1    /* its file was written; detail: the file's path */
#define PARCELKIT_FOLDER_MADE 2  /* a folder entry; detail: the folder's path */
#define PARCELKIT_KEPT 3         /* its file exists and was kept; detail: the file's path */
#define PARCELKIT_ENTRY_FAILED 4 /* detail: why, as parcelkit_failure_text would say it */

/* Told by extract of each chosen entry once it is done with: its stored name, one of the
 * outcomes above, their detail, and the bytes of the entry's file (for KEPT too, whatever the
 * kept file holds; 0 for a folder and for ENTRY_FAILED). Called on the calling thread; `name`
 * and `detail` are valid during the call only. */
typedef void(PARCELKIT_CALL* parcelkit_extracted_fn)(void* user, const char* name, int outcome,
                                                     const char* detail, uint64_t size);

/* Pack: whether an item of the folder goes into the archive. `name` is the name it would be
 * stored under ("/" between components, no "/" after a folder's name), `folder` is nonzero
 * for a folder. Returns nonzero to pack the item, 0 to leave it out; a folder left out is left
 * out with everything below it, which the filter is not asked about. Called on the calling
 * thread, in the walk's order (a folder before what it holds), before the item is opened;
 * `name` is valid during the call only. */
typedef int(PARCELKIT_CALL* parcelkit_filter_fn)(void* user, const char* name, int folder);

/* The options of a call; a null pointer means all defaults. Set `size` to
 * sizeof(parcelkit_options) and every field you do not use to 0 (memset): a library that
 * knows more fields than the caller's `size` covers takes the defaults for them, and one that
 * knows fewer ignores the rest. Fields are only ever added at the end. The first version ends
 * with `extracted_user`: a size below PARCELKIT_OPTIONS_SIZE_1 is refused with BAD_ARGUMENT. */
typedef struct parcelkit_options {
    uint32_t size;    /* sizeof(parcelkit_options), at least PARCELKIT_OPTIONS_SIZE_1 */
    int kind;         /* PARCELKIT_KIND_*, or 0: the kind of the archive's extension */
    uint32_t threads; /* threads to pack or unpack with, the calling one among them; 0: one
                         per processor */
    int overwrite;    /* extract: nonzero replaces files that exist; 0 keeps them */
    parcelkit_progress_fn progress;   /* null: no progress */
    void* progress_user;              /* handed to `progress` */
    parcelkit_cancel* cancel;         /* null: the call is not cancelled */
    parcelkit_extracted_fn extracted; /* extract: null, or told of each chosen entry */
    void* extracted_user;             /* handed to `extracted` */
    /* Added after the options' first version: */
    parcelkit_totals_fn totals; /* null, or told the totals; handed `progress_user` */
    parcelkit_filter_fn filter; /* pack: null packs every item; else chooses them */
    void* filter_user;          /* handed to `filter` */
    /* Pack, unpack: null, or receives the threads the work ran on, the calling one among them:
     * fewer than `threads` asked for where the system would start no more (the call succeeds
     * all the same), and 1 for an unpack whose entries must be written in order (two of them
     * land on one path); 0 where the call failed before it could tell. */
    uint32_t* threads_used;
} parcelkit_options;

/* The size of the options' first version, the least `size` that any library accepts. */
#define PARCELKIT_OPTIONS_SIZE_1 (offsetof(parcelkit_options, extracted_user) + sizeof(void*))

/* ---- Operations -------------------------------------------------------------------------- */

/* Packs the folder into the archive, as DoZipOrUnZip(1, ...) does: the archive is replaced
 * only once the new one is complete. The kind comes from the options or the extension. */
PARCELKIT_EXTENDED_API int PARCELKIT_CALL parcelkit_pack(const char* folder, const char* archive,
                                                         const parcelkit_options* options,
                                                         parcelkit_failure* failure);

/* Unpacks the archive into the folder, replacing everything the folder holds, as
 * DoZipOrUnZip(2, ...) does. Files that another program holds keep their old contents: the
 * call succeeds and lists them in the failure record. */
PARCELKIT_EXTENDED_API int PARCELKIT_CALL parcelkit_unpack(const char* archive, const char* folder,
                                                           const parcelkit_options* options,
                                                           parcelkit_failure* failure);

/* Extracts entries into the folder without clearing it; the folder is made when missing.
 * `names` holds `count` stored names or shell patterns (* ? [...]; "/" is an ordinary
 * character); count 0 chooses every entry. Every name must choose an entry, and no chosen
 * entry may lead outside the folder, or nothing is written. Each file arrives whole or not
 * at all: it is written into a staging folder and renamed into place. A file that exists is
 * kept unless options->overwrite is set. Folders are made one level at a time, never through
 * a link out of the folder. options->extracted hears of each chosen entry. An entry that
 * fails does not stop the others, and the entries extracted before it stay: the call then
 * fails, and the record names the first failure. */
PARCELKIT_EXTENDED_API int PARCELKIT_CALL parcelkit_extract(const char* archive, const char* folder,
                                                            const char* const* names, size_t count,
                                                            const parcelkit_options* options,
                                                            parcelkit_failure* failure);

/* Converts a package (.rel, .pkg, .pat; wrapped or not) into a standard ZIP archive (.zip) or
 * back, or a package into a package of another kind; the format of each side comes from its
 * extension. Every entry's data and name is copied unchanged. The output is written into a
 * staging folder beside it, read back and checked, and only then takes the output's place. */
PARCELKIT_EXTENDED_API int PARCELKIT_CALL parcelkit_convert(const char* input, const char* output,
                                                            const parcelkit_options* options,
                                                            parcelkit_failure* failure);

/* Reads every entry of the archive as an unpack would, inflates it and checks its CRC-32,
 * writing nothing. 0 when every entry is good; the record names the first bad one. */
PARCELKIT_EXTENDED_API int PARCELKIT_CALL parcelkit_test(const char* archive,
                                                         const parcelkit_options* options,
                                                         parcelkit_failure* failure);

/* ---- Reading ----------------------------------------------------------------------------- */

/* An archive open for reading: made by parcelkit_open, freed by parcelkit_close. */
typedef struct parcelkit_reader parcelkit_reader;

/* Entry attribute bits (Windows file attributes). */
#define PARCELKIT_ATTR_READONLY 0x01
#define PARCELKIT_ATTR_HIDDEN 0x02
#define PARCELKIT_ATTR_SYSTEM 0x04
#define PARCELKIT_ATTR_DIRECTORY 0x10
#define PARCELKIT_ATTR_ARCHIVE 0x20
#define PARCELKIT_ATTR_NORMAL 0x80 /* a file with none of the bits above, as Windows marks it */

/* Compression methods. */
#define PARCELKIT_METHOD_STORED 0
#define PARCELKIT_METHOD_DEFLATED 8

/* The description of one entry. Its layout stays as it is for good: what later versions tell
 * of an entry comes through functions that take the reader and the entry's index, such as
 * parcelkit_entry_executable below, never through new fields of this record. */
typedef struct parcelkit_entry {
    char name[260];       /* the stored name's raw bytes, NUL-terminated */
    uint32_t name_length; /* in bytes, without the NUL */
    uint32_t packed_size; /* bytes of stored data */
    uint32_t size;        /* bytes of the entry's file */
    uint16_t method;      /* PARCELKIT_METHOD_* */
    uint32_t crc32;       /* of the file's bytes */
    uint32_t attributes;  /* PARCELKIT_ATTR_* */
    int64_t modified;     /* seconds since 1970-01-01 00:00:00 UTC */
    int64_t accessed;     /* the same */
    int64_t created;      /* the same */
    /* The name as this system reads it, in UTF-8: on Windows through the ANSI code page, the
     * name an unpack here creates; elsewhere the bytes as they are when they are UTF-8, with
     * each byte that is no UTF-8 replaced by U+FFFD (and foreign_name set): the name an
     * unpack creates is then `name`'s bytes. */
    char system_name[1040];
    /* Nonzero when the bytes are no text of this system's code page, or read as UTF-8 text of
     * another system: the entry arrives here under other letters. */
    int foreign_name;
} parcelkit_entry;

/* Opens the archive for reading as an unpack of it reads it, writing nothing: a wrapped
 * package with the signatures of its payload, any other archive with the signatures of its kind
 * (options->kind, else its extension's) and then with the pattern signatures. The checks of an
 * unpack request come first (codes 4, 5, 6, 8). On success *reader holds the handle; else it is set
 * to null. The options' progress and cancel apply to the reads through the handle, and must stay
 * valid until it is closed. */
PARCELKIT_EXTENDED_API int PARCELKIT_CALL parcelkit_open(const char* archive,
                                                         const parcelkit_options* options,
                                                         parcelkit_reader** reader,
                                                         parcelkit_failure* failure);

/* The number of entries; 0 for a null handle. */
PARCELKIT_EXTENDED_API size_t PARCELKIT_CALL parcelkit_entry_count(const parcelkit_reader* reader);

/* Describes entry `index` (0 to count - 1) into *entry. FAILED with BAD_ARGUMENT for a null
 * pointer or an index out of range, DAMAGED when its headers cannot be read or disagree. A
 * DAMAGED record without an entry name means that the central directory cannot be read as
 * far as this entry: no entry after it can be reached either. */
PARCELKIT_EXTENDED_API int PARCELKIT_CALL parcelkit_describe(parcelkit_reader* reader, size_t index,
                                                             parcelkit_entry* entry,
                                                             parcelkit_failure* failure);

/* Reads entry `index`'s file data into `buffer`, which holds `capacity` bytes; *length gets
 * the entry's size. FAILED with BAD_ARGUMENT when the buffer is smaller than the entry (call
 * parcelkit_describe for its size); DAMAGED when the data does not inflate or does not match
 * its size or CRC-32 (the buffer's contents are then not the entry's). A folder entry reads as
 * 0 bytes. */
PARCELKIT_EXTENDED_API int PARCELKIT_CALL parcelkit_read(parcelkit_reader* reader, size_t index,
                                                         void* buffer, size_t capacity,
                                                         size_t* length,
                                                         parcelkit_failure* failure);

/* Gets one block of an entry's data: returns 0 to go on, nonzero to stop (the read then fails
 * with CANCELLED). `data` is valid during the call only. */
typedef int(PARCELKIT_CALL* parcelkit_data_fn)(void* user, const void* data, size_t length);

/* Reads entry `index`'s file data and hands it to `sink` block by block, in order. The data
 * is sound only when 0 is returned: the CRC-32 is checked after the last block. The sink may
 * describe, read and stream other entries through the same reader (each inner call fills the
 * failure record it is given); the outer read goes on where it stood. */
PARCELKIT_EXTENDED_API int PARCELKIT_CALL parcelkit_read_to(parcelkit_reader* reader, size_t index,
                                                            parcelkit_data_fn sink, void* user,
                                                            parcelkit_failure* failure);

/* Reads entry `index`'s data as an unpack would, inflates it and checks it against its size
 * and CRC-32, writing nothing. FAILED when the data is damaged, or when the entry's name leads
 * outside the folder it would be unpacked into, or when it is encrypted (UNSAFE_NAME,
 * ENCRYPTED): an unpack refuses such an archive. */
PARCELKIT_EXTENDED_API int PARCELKIT_CALL parcelkit_test_entry(parcelkit_reader* reader,
                                                               size_t index,
                                                               parcelkit_failure* failure);

/* Closes the archive and frees the handle; null is allowed. */
PARCELKIT_EXTENDED_API void PARCELKIT_CALL parcelkit_close(parcelkit_reader* reader);

/* Reads `length` bytes of the archive at `offset` into `buffer` (offset + length never passes
 * the size the open was given): returns 0 with the number read in *done, which is less than
 * `length` only at the end of the archive, or nonzero when the read fails. Called on the
 * thread that uses the reader, during the calls through it. */
typedef int(PARCELKIT_CALL* parcelkit_source_fn)(void* user, uint64_t offset, void* buffer,
                                                 size_t length, size_t* done);

/* Opens an archive that is no file, as parcelkit_open opens one: its `size` bytes at `data`,
 * which stay valid and unchanged until the reader is closed; or read through `read` with
 * `user`, which stay usable until then. The signatures tried are those of options->kind, and
 * for kind 0 those of a release, a package and a pattern in turn; a package that begins with a
 * wrapper header is read behind it, and the pattern signatures come last, as for a file.
 * FAILED with NOT_AN_ARCHIVE when none reads it, BAD_ARGUMENT for a null pointer;
 * PARCELKIT_BAD_KIND for a kind other than 0 to 3. A read of the callback that fails fails the
 * call that made it: the open with NOT_AN_ARCHIVE, a later call with DAMAGED or SYSTEM. Without
 * a file there is no look at all its records: an entry's encryption is seen in its own
 * header. Nothing is written anywhere; texts name the archive "the archive in memory" or "the
 * archive read through the callback". */
PARCELKIT_EXTENDED_API int PARCELKIT_CALL parcelkit_open_memory(const void* data, size_t size,
                                                                const parcelkit_options* options,
                                                                parcelkit_reader** reader,
                                                                parcelkit_failure* failure);
PARCELKIT_EXTENDED_API int PARCELKIT_CALL parcelkit_open_source(parcelkit_source_fn read,
                                                                void* user, uint64_t size,
                                                                const parcelkit_options* options,
                                                                parcelkit_reader** reader,
                                                                parcelkit_failure* failure);

/* ---- Finding and pulling entries ------------------------------------------------------------
 * Entries are reached by index at the same cost in any order: the reader keeps where each
 * central header it has read lies. */

/* Sets *index to the first entry whose stored name is exactly `name` (its raw bytes, "/"
 * between components). The first call makes a table of all names; later calls look them up
 * without a walk. FAILED with NO_MATCH when no entry has the name, DAMAGED when the central
 * directory cannot be read as far as its last entry and the name is not among those before. */
PARCELKIT_EXTENDED_API int PARCELKIT_CALL parcelkit_locate(parcelkit_reader* reader,
                                                           const char* name, size_t* index,
                                                           parcelkit_failure* failure);

/* One entry's data, read piece by piece: made by parcelkit_entry_open, freed by
 * parcelkit_entry_close, which comes before the reader's parcelkit_close. A stream has its own
 * inflater: several may be open on one reader, and other reads through the reader may come
 * between their pieces; all of them are used by one thread at a time. */
typedef struct parcelkit_entry_stream parcelkit_entry_stream;

/* Opens entry `index`'s data. FAILED as parcelkit_read_to fails for what it finds before
 * the data (BAD_ARGUMENT, DAMAGED headers, UNSAFE_NAME, ENCRYPTED, CANCELLED); on success
 * *stream holds the stream, else it is set to null. */
PARCELKIT_EXTENDED_API int PARCELKIT_CALL parcelkit_entry_open(parcelkit_reader* reader,
                                                               size_t index,
                                                               parcelkit_entry_stream** stream,
                                                               parcelkit_failure* failure);

/* Reads the next bytes of the entry's data into `buffer`, up to `capacity`; *length gets their
 * number. *length 0 with PARCELKIT_OK is the end of the data, reached only once its size and
 * CRC-32 have been checked; a folder entry ends at once. FAILED with DAMAGED when the data does
 * not inflate or does not match its size or CRC-32, with CANCELLED when the options' cancel
 * flag is set: the bytes handed out before are then not the entry's, and every later read
 * fails alike. */
PARCELKIT_EXTENDED_API int PARCELKIT_CALL parcelkit_entry_read(parcelkit_entry_stream* stream,
                                                               void* buffer, size_t capacity,
                                                               size_t* length,
                                                               parcelkit_failure* failure);

/* Frees the stream, wherever its reading stands; null is allowed. */
PARCELKIT_EXTENDED_API void PARCELKIT_CALL parcelkit_entry_close(parcelkit_entry_stream* stream);

/* Writes entry `index`'s file to `path`, a file path the caller chooses, whatever the entry's
 * name: the data is written into a staging folder beside `path` and renamed into its place
 * once whole and checked, replacing a file there; a failure leaves what was at `path`. The
 * file gets the entry's times and attributes (and on POSIX its execute permission, see
 * parcelkit_entry_executable). The folder that `path` names must exist. FAILED with
 * BAD_ARGUMENT for a folder entry, NAME_TOO_LONG for a path that reaches the system's limit
 * (260 bytes on Windows, PATH_MAX on POSIX), SYSTEM when
 * the file cannot be written or put in place, and as parcelkit_read_to fails for the entry's
 * data (a name that leads outside a folder is no reason here). The reader's progress and
 * cancel apply. */
PARCELKIT_EXTENDED_API int PARCELKIT_CALL parcelkit_extract_to(parcelkit_reader* reader,
                                                               size_t index, const char* path,
                                                               parcelkit_failure* failure);

/* ---- More of an entry --------------------------------------------------------------------- */

/* Sets *executable to 1 when entry `index` records that its owner may execute it (a pack on
 * POSIX records the owner's execute permission), else 0. Unpack and extract on POSIX create
 * such a file with mode 0777 less the process's umask (0755 under umask 022), any other file
 * with 0666 less the umask; a read-only entry loses the write bits. On Windows the flag
 * changes nothing. FAILED as parcelkit_describe fails. */
PARCELKIT_EXTENDED_API int PARCELKIT_CALL parcelkit_entry_executable(parcelkit_reader* reader,
                                                                     size_t index, int* executable,
                                                                     parcelkit_failure* failure);

#ifdef __cplusplus
}
#endif

#endif /* PARCELKIT_API_H */
