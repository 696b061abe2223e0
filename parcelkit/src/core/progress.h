// Progress of a pack, unpack or test, for tools that show it.
//
// The writer and the reader tell the observer of their operation when they begin an entry
// and each time a block of entry data has passed. The counts mean the same in every
// operation: every entry, files and folders, is begun once, and the bytes are those of the
// entries' files (as the archive's sizes give them), whether the data is written, tested,
// copied or skipped. Operations that know the totals before they begin tell them first. An
// operation has no observer unless its caller sets one; with none, each block costs one test of a
// null pointer.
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
    // The entries and bytes that the operation will count up to, told before its first
    // entry; an operation that learns them only as it goes (pack) does not call it. An
    // observer that shows no fraction may leave it as it is.
    virtual void TotalsKnown(uint64_t /*entries*/, uint64_t /*bytes*/) {}

  protected:
    ~ProgressObserver() = default;
};

} // namespace parcelkit
