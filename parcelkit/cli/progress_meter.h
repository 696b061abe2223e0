// Counts the entries and bytes of a pack, unpack or test as the library reports them, and on
// a terminal keeps a progress line on stderr up to date.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace parcelkit::cli {

class ProgressMeter final {
  public:
    // With `draw` the meter shows the progress line, at the first entry and then a few times
    // a second at most, against the work to expect (0 entries when unknown); the line fits
    // the terminal's width. With a `verb` each entry gets a line "VERB NAME" on stdout. The
    // meter's clock starts now.
    ProgressMeter(bool draw, uint64_t totalEntries, uint64_t totalBytes,
                  const char* verb = nullptr);

    // A progress callback of the library's options, with the meter as its user pointer: the
    // running totals it hears become entries begun and blocks of data.
    static void Hear(void* meter, uint64_t entriesDone, uint64_t bytesDone, const char* name);
    // A totals callback of the library's options, with the meter as its user pointer: the
    // work to expect, which the library tells where the archive gives it up front.
    static void HearTotals(void* meter, uint64_t totalEntries, uint64_t totalBytes) {
        static_cast<ProgressMeter*>(meter)->Expect(totalEntries, totalBytes);
    }

    // Work on an entry begins; another block of its data has passed.
    void EntryStarted(const char* name);
    void DataProcessed(uint32_t bytes);

    // The work to expect, when it is known only after the meter was made.
    void Expect(uint64_t totalEntries, uint64_t totalBytes) {
        totalEntries_ = totalEntries;
        totalBytes_ = totalBytes;
    }

    // Takes the progress line off the terminal; call before printing anything else.
    void Clear();

    uint64_t entries() const { return entries_; }
    uint64_t bytes() const { return bytes_; }
    // The stored name of the entry begun last; empty before the first.
    const std::string& lastEntry() const { return name_; }
    double elapsedSeconds() const;

  private:
    void DrawWhenDue();

    using Clock = std::chrono::steady_clock;
    const bool draw_;
    const Clock::time_point start_;
    Clock::time_point nextDraw_;
    bool drawn_ = false;
    uint64_t entries_ = 0;
    uint64_t bytes_ = 0;
    uint64_t totalEntries_;
    uint64_t totalBytes_;
    const char* const verb_;
    size_t drawnWidth_ = 0;
    std::string name_;
};

} // namespace parcelkit::cli
