/*
 * Turns the library's progress reports into counts and keeps one line on stderr current. Hear
 * compares running totals with the meter's counters and passes a rise on as EntryStarted or
 * DataProcessed. Each of these updates the counters and, when drawing, calls DrawWhenDue, which
 * redraws no more than once per 200 ms. Clear blanks as many columns as the last draw wrote, so it
 * must come before any other output, as EntryStarted does for its verb line.
 */
#include "progress_meter.h"

#include "terminal.h"
#include "text.h"

#include <cstdio>

namespace parcelkit::cli {

namespace {

// The line is redrawn at most this often.
constexpr std::chrono::milliseconds kDrawInterval(200);

} // namespace

ProgressMeter::ProgressMeter(bool draw, uint64_t totalEntries, uint64_t totalBytes,
                             const char* verb)
    : draw_(draw), start_(Clock::now()), nextDraw_(start_), totalEntries_(totalEntries),
      totalBytes_(totalBytes), verb_(verb) {}

void ProgressMeter::Hear(void* user, uint64_t entriesDone, uint64_t bytesDone, const char* name) {
    ProgressMeter& meter = *static_cast<ProgressMeter*>(user);
    // Only a rise counts, so a report that repeats the totals changes nothing.
    if (entriesDone > meter.entries_)
        meter.EntryStarted(name);
    if (bytesDone > meter.bytes_)
        meter.DataProcessed(uint32_t(bytesDone - meter.bytes_));
}

void ProgressMeter::EntryStarted(const char* name) {
    ++entries_;
    name_ = name;
    if (verb_) {
        // The progress line is cleared first, so that the verb line does not land in the middle of
        // it.
        Clear();
        std::printf("%s %s\n", verb_, DisplayName(name_).c_str());
        std::fflush(stdout);
    }
    if (draw_)
        DrawWhenDue();
}

void ProgressMeter::DataProcessed(uint32_t bytes) {
    bytes_ += bytes;
    if (draw_)
        DrawWhenDue();
}

double ProgressMeter::elapsedSeconds() const {
    return std::chrono::duration<double>(Clock::now() - start_).count();
}

void ProgressMeter::DrawWhenDue() {
    const Clock::time_point now = Clock::now();
    if (now < nextDraw_)
        return;
    nextDraw_ = now + kDrawInterval;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    std::string line = std::to_string(entries_);
    if (totalEntries_)
        line += "/" + std::to_string(totalEntries_);
    line += " entries  " + HumanBytes(double(bytes_));
    if (totalBytes_)
        line += " of " + HumanBytes(double(totalBytes_));
    // The rate is taken over the whole run: 10 MB after 2 s shows 5 MB/s, and at zero seconds it
    // shows 0 rather than dividing.
    line += "  " + HumanBytes(seconds > 0 ? double(bytes_) / seconds : 0) + "/s  ";
    // The line stays one column short of the terminal's width, so that it never wraps; the
    // name's end tells most, so a long one keeps its last characters.
    const size_t width = TerminalColumns() - 1;
    if (DisplayWidth(line) > width)
        line = DisplayTail(line, width);
    line += DisplayTail(DisplayName(name_), width - DisplayWidth(line));
    line += std::string(width - DisplayWidth(line), ' ');
    std::fprintf(stderr, "\r%s", line.c_str());
    std::fflush(stderr);
    drawn_ = true;
    drawnWidth_ = width;
}

void ProgressMeter::Clear() {
    if (!drawn_)
        return;
    std::fprintf(stderr, "\r%s\r", std::string(drawnWidth_, ' ').c_str());
    std::fflush(stderr);
    drawn_ = false;
}

} // namespace parcelkit::cli
