// Progress of a pack, unpack or test, for tools that show it.
//
// The writer and the reader tell the observer of their operation when they begin an entry
// and each time a block of entry data has passed. An operation has no observer unless its
// caller sets one; with none, each block costs one test of a null pointer.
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

} // namespace parcelkit
