// The exported date and time conversions. On Windows kernel32 owns their plain names, and
// parcelkit.def exports the internal functions under the decorated ones; elsewhere they are
// exported under the plain names too.
#include "api/exports.h"

#include "os/os.h"

namespace parcelkit {

extern "C" int PARCELKIT_STDCALL ConvertDosDateTimeToFileTime(uint32_t dosDate, uint32_t dosTime,
                                                              FileTimeParts* fileTime) noexcept {
    if (!fileTime)
        return 1;
    *fileTime = FileTimeOf(LocalDosTimeToFileTime(dosDate, dosTime, os::TimeZoneBiasMinutes()));
    return 1;
}

} // namespace parcelkit

#ifndef _WIN32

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
