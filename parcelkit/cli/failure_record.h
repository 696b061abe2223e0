// A failure record of the library, owned: made with the object and freed with it.
#pragma once

#include "parcelkit_api.h"

#include <memory>
#include <new>

namespace parcelkit::cli {

class FailureRecord {
  public:
    FailureRecord() : record_(parcelkit_failure_new()) {
        if (!record_)
            throw std::bad_alloc();
    }
    parcelkit_failure* get() const { return record_.get(); }

  private:
    struct Free {
        void operator()(parcelkit_failure* record) const { parcelkit_failure_free(record); }
    };
    std::unique_ptr<parcelkit_failure, Free> record_;
};

} // namespace parcelkit::cli
