// Progress of a pack, unpack or test, for tools that show it.
//
// The writer and the reader tell the installed observer when they begin an entry and each
// time a block of entry data has passed. No observer is installed unless a tool installs one
// for the length of a call (ProgressScope); with none, each block costs one test of a null
// pointer. Like the signature set, the observer is process-wide: calls into the library do
// not overlap.
#pragma once

#include <cstdint>

namespace parcelkit {

class ProgressObserver {
  public:
    // Work on an entry begins: the writer adds it, or the reader extracts or tests it. `name`
    // is the stored name, with "/" between components.
    virtual void EntryStarted(const char* name) = 0;
    // Another block of the entry's file data has passed: `bytes` read from the source file
    // (packing) or produced from the archive (unpacking, testing).
    virtual void DataProcessed(uint32_t bytes) = 0;

  protected:
    ~ProgressObserver() = default;
};

// The observer of the call that runs now, or null.
inline ProgressObserver* gProgressObserver = nullptr;

// Installs an observer for the lifetime of the scope.
class ProgressScope {
  public:
    explicit ProgressScope(ProgressObserver* observer) : previous_(gProgressObserver) {
        gProgressObserver = observer;
    }
    ~ProgressScope() { gProgressObserver = previous_; }
    ProgressScope(const ProgressScope&) = delete;
    ProgressScope& operator=(const ProgressScope&) = delete;

  private:
    ProgressObserver* previous_;
};

} // namespace parcelkit
