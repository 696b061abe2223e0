// The checks of a pack or unpack request, shared by DoZipOrUnZip and the tool: the paths are
// resolved against the current directory and the request is checked in a fixed order.
#pragma once

#include "format/format.h"
#include "os/os.h"

#include <cstdint>

namespace parcelkit {

struct Request {
    // The current directory with the separator appended, as it was when the request was
    // checked; empty when it could not be had or does not fit.
    char base[os::kMaxHostPath] = {};
    char archive[os::kMaxHostPath] = {}; // the resolved archive path
    char folder[os::kMaxHostPath] = {};  // the resolved folder path
    const KindInfo* kind = nullptr;
};

// Resolves both paths (a relative one after the current directory, both made absolute as the
// system reads them: see os::AbsolutePath) and checks, in this order: the direction, 1 pack or 2
// unpack (3), the kind (4), that neither path is empty (an empty archive path 5, an empty folder
// 7 for a pack and 1 for an unpack), that both paths resolve and fit in a path of the system (1),
// the archive's extension (5), that the archive exists for an unpack (6) or that the folder of a
// pack is one (7), and that the extension is the kind's (8). 0 when the request may go ahead, with
// `request` filled in, else the result code of the first problem.
int32_t CheckRequest(int direction, int kind, const char* folderPath, const char* archivePath,
                     Request* request);

} // namespace parcelkit
