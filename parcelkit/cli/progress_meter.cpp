#include "progress_meter.h"

#include "text.h"

#include <cstdio>

namespace parcelkit::cli {

namespace {

// The line is redrawn at most this often, and fits a terminal of 80 columns.
constexpr std::chrono::milliseconds kDrawInterval(200);
constexpr size_t kLineWidth = 79;

} // namespace

ProgressMeter::ProgressMeter(bool draw, uint64_t totalEntries, uint64_t totalBytes)
    : draw_(draw), start_(Clock::now()), nextDraw_(start_ + kDrawInterval),
      totalEntries_(totalEntries), totalBytes_(totalBytes) {}

void ProgressMeter::EntryStarted(const char* name) {
    ++entries_;
    name_ = name;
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
    if (totalEntries_)
        line += " of " + HumanBytes(double(totalBytes_));
    line += "  " + HumanBytes(seconds > 0 ? double(bytes_) / seconds : 0) + "/s  ";
    // The name's end tells most: a long one keeps its last characters.
    const size_t room = line.size() < kLineWidth ? kLineWidth - line.size() : 0;
    if (name_.size() <= room)
        line += name_;
    else if (room > 3)
        line += "..." + name_.substr(name_.size() - (room - 3));
    line.resize(kLineWidth, ' ');
    std::fprintf(stderr, "\r%s", line.c_str());
    std::fflush(stderr);
    drawn_ = true;
}

void ProgressMeter::Clear() {
    if (!drawn_)
        return;
    std::fprintf(stderr, "\r%s\r", std::string(kLineWidth, ' ').c_str());
    std::fflush(stderr);
    drawn_ = false;
}

} // namespace parcelkit::cli
