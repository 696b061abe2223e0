// The exported date and time conversion that needs the system's time zone, under its internal
// name (parcelkit.def exports it on Windows, where kernel32 owns the plain name).
#pragma once

#include "format/dostime.h"
#include "parcelkit.h" // PARCELKIT_STDCALL

#include <cstdint>

namespace parcelkit {

extern "C" {

// The library's DosDateTimeToFileTime. The DOS words are read as local standard time; the
// time zone's standard bias is read on every call. Returns 1; does nothing with a null
// FILETIME pointer.
int PARCELKIT_STDCALL ConvertDosDateTimeToFileTime(uint32_t dosDate, uint32_t dosTime,
                                                   FileTimeParts* fileTime) noexcept;
}

} // namespace parcelkit
