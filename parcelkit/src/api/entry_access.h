// What the calls on one entry of an open reader share: the checks of the handle and index,
// and the records of why an entry cannot be read; and the last step of every open.
#pragma once

#include "api/support.h"

#include <cstdint>
#include <memory>
#include <string>

namespace parcelkit::api {

// Hands the caller a reader whose handle is open, with its count of entries: 0.
int Adopt(std::unique_ptr<parcelkit_reader> reader, parcelkit_reader** out);

// Records BAD_ARGUMENT with the text; FAILED.
int BadArgument(parcelkit_failure* failure, const std::string& text);

// Records why entry `index` is bad after `result`, in the words of the look at all records
// or of the reader's result, with the reason of what the reader met (`met`, DAMAGED when
// none). A cancel is recorded as such. FAILED.
int BadEntry(parcelkit_reader& reader, const Failure& met, int32_t index, ArchiveResult result,
             parcelkit_failure* failure);

// Checks the handle and the index: 0, or FAILED with BAD_ARGUMENT recorded.
int CheckEntryArgument(const parcelkit_reader* reader, size_t index, parcelkit_failure* failure);

// Whether an entry's name matters to the call: it does where the name would say where the data
// goes, as in an unpack.
enum class NameCheck { Refuse, Ignore };

// Records why an unpack would refuse entry `at`, whose data reads: a name that would leave the
// destination (unless `names` says to ignore it), or an encryption flag that the look at all
// records finds. 0, or FAILED.
int CheckAsUnpack(parcelkit_reader* reader, int32_t at, parcelkit_failure* failure,
                  NameCheck names);

} // namespace parcelkit::api
