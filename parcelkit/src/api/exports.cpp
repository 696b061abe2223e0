// The exported date and time conversions under their plain names. On Windows kernel32 owns
// those names, and parcelkit.def exports the internal functions under the decorated ones.
#ifndef _WIN32

#include "parcelkit.h"

#include "format/dostime.h"

extern "C" {

PARCELKIT_API int DosDateTimeToFileTime(uint32_t dosDate, uint32_t dosTime, FILETIME* fileTime) {
    if (!fileTime)
        return 1;
    parcelkit::FileTimeParts parts{};
    parcelkit::ConvertDosDateTimeToFileTime(dosDate, dosTime, &parts);
    fileTime->dwLowDateTime = parts.low;
    fileTime->dwHighDateTime = parts.high;
    return 1;
}

PARCELKIT_API int FileTimeToDosDateTime(const FILETIME* fileTime, uint16_t* dosDate,
                                        uint16_t* dosTime) {
    if (!fileTime)
        return 1;
    const parcelkit::FileTimeParts parts{fileTime->dwLowDateTime, fileTime->dwHighDateTime};
    return parcelkit::ConvertFileTimeToDosDateTime(&parts, dosDate, dosTime);
}
}

#endif
