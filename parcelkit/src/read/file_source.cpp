/*
 * Reads an archive file at given positions, seeking only when the position differs from where the
 * last read ended.
 */
#include "read/file_source.h"

namespace parcelkit {

bool FileSource::ReadAt(uint64_t position, uint8_t* out, uint32_t count, uint32_t* done) {
    if (!positionKnown_ || position_ != position) {
        positionKnown_ = os::SeekFile(file_.get(), position);
        if (!positionKnown_)
            return false;
        position_ = position;
    }
    if (!os::ReadFile(file_.get(), out, count, done)) {
        // After a failed read the position is unknown, so the next read seeks.
        positionKnown_ = false;
        return false;
    }
    position_ += *done;
    return true;
}

} // namespace parcelkit
