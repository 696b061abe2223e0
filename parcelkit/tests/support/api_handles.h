// Owners of the extended API's handles, which free them with the API's own calls.
#pragma once

#include "parcelkit_api.h"

#include <memory>

namespace parcelkit::test {

struct FreeFailure {
    void operator()(parcelkit_failure* failure) const { parcelkit_failure_free(failure); }
};
using Failure = std::unique_ptr<parcelkit_failure, FreeFailure>;

struct CloseReader {
    void operator()(parcelkit_reader* reader) const { parcelkit_close(reader); }
};
using Reader = std::unique_ptr<parcelkit_reader, CloseReader>;

struct CloseEntryStream {
    void operator()(parcelkit_entry_stream* stream) const { parcelkit_entry_close(stream); }
};
using EntryStream = std::unique_ptr<parcelkit_entry_stream, CloseEntryStream>;

} // namespace parcelkit::test
