// parcelkit_extract: the extract operation on an archive opened with the caller's options, its
// failures going to the caller's record and each chosen entry's outcome to the caller's callback.
#include "api/support.h"

#include "core/result_codes.h"
#include "ops/extract.h"

#include <memory>
#include <string>
#include <vector>

namespace parcelkit::api {

namespace {

// Extracts the entries matching the caller's names from an archive: Extract opens it through
// parcelkit_open, builds an ExtractRequest from the open reader and hands it to ExtractEntries
// together with a Report. Report carries results back to the caller. Failures go into the caller's
// failure record, and a cancel replaces whatever was recorded. The chosen indexes feed TellTotals,
// and each entry's outcome goes to the options' extracted callback when one is set. The archive
// and the names are checked before the archive is opened, so a null argument fails without
// touching any file. The reader lives in a unique_ptr and is closed on every return.
class Report final : public ExtractReport {
  public:
    Report(parcelkit_reader& reader, parcelkit_failure* failure)
        : reader_(reader), failure_(failure) {}

    void Failed(parcelkit_reason reason, const std::string& text, const std::string& path,
                const std::string& entry, uint32_t systemError, uint64_t value) override {
        Record(failure_, reason, text, path, entry, systemError, value);
    }

    void Cancelled() override {
        // Clearing first leaves the cancel as the only failure in the record, whatever the
        // operation recorded before it stopped.
        Clear(failure_);
        Record(failure_, PARCELKIT_REASON_CANCELLED, "interrupted");
    }

    void Chosen(const std::vector<int32_t>& indexes) override { TellTotals(reader_, &indexes); }

    // Outcomes are dropped when the options carry no extracted callback; the callback gets C
    // strings that are valid only during the call.
    void Told(const std::string& name, int outcome, const std::string& detail,
              uint64_t size) override {
        const parcelkit_options& options = reader_.options;
        if (options.extracted)
            options.extracted(options.extracted_user, name.c_str(), outcome, detail.c_str(), size);
    }

  private:
    parcelkit_reader& reader_;
    parcelkit_failure* failure_;
};

int Extract(const char* archive, const char* folder, const char* const* names, size_t count,
            const parcelkit_options* options, parcelkit_failure* failure) {
    Clear(failure);
    // A null names array is allowed only with a count of 0, which asks for no patterns at all.
    if (!archive || !folder || (count > 0 && !names)) {
        Record(failure, PARCELKIT_REASON_BAD_ARGUMENT, "extract: a path or the names are null");
        return kResultFailed;
    }
    ExtractRequest request;
    for (size_t i = 0; i < count; ++i) {
        if (!names[i]) {
            Record(failure, PARCELKIT_REASON_BAD_ARGUMENT,
                   "extract: name " + std::to_string(i) + " is null");
            return kResultFailed;
        }
        request.patterns.emplace_back(names[i]);
    }
    parcelkit_reader* opened = nullptr;
    // A failed open has already recorded its failure, and its code is returned unchanged.
    if (const int code = parcelkit_open(archive, options, &opened, failure))
        return code;
    const std::unique_ptr<parcelkit_reader> reader(opened);
    request.reader = reader->handle;
    request.archive = archive;
    request.count = reader->count;
    request.folder = folder;
    // Any nonzero overwrite setting counts as true.
    request.overwrite = reader->options.overwrite != 0;
    Report report(*reader, failure);
    return ExtractEntries(request, reader->operation, report);
}

} // namespace

} // namespace parcelkit::api

extern "C" int parcelkit_extract(const char* archive, const char* folder, const char* const* names,
                                 size_t count, const parcelkit_options* options,
                                 parcelkit_failure* failure) {
    using namespace parcelkit::api;
    return Guarded(failure,
                   [&] { return Extract(archive, folder, names, count, options, failure); });
}
