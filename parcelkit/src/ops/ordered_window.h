// Items with sequence numbers that threads take in runs and finish in any order while one
// thread, the caller's, consumes them in order: the bookkeeping that the pack and the unpack
// on several threads share.
//
// Threads and the lock: the window is not locked itself. Every call is made under the lock of
// the threads that share it, with two exceptions: the stop point may be read and lowered
// without the lock, and the item at a sequence number may be reached without it by the thread
// it belongs to (the one that took it or runs it, or the consumer once it is done). Items live
// in a ring of fixed size, so an item stays in its place from Push to Pop while others are
// pushed and popped around it.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace parcelkit {

enum class ItemState {
    Waiting, // no thread works on it yet
    Taken,   // a thread works on it
    Done,    // finished: its outcome is in the item
};

// The items a thread has claimed: the sequence numbers [first, end).
struct ItemRun {
    uint64_t first = 0;
    uint64_t end = 0;
    bool empty() const { return first >= end; }
};

template <typename Item> class OrderedWindow {
  public:
    // A window of at most `capacity` items at once.
    explicit OrderedWindow(size_t capacity) : slots_(std::max<size_t>(capacity, 1)) {}
    OrderedWindow(const OrderedWindow&) = delete;
    OrderedWindow& operator=(const OrderedWindow&) = delete;

    // The sequence number of the oldest item, the next to be consumed, and one past the newest.
    uint64_t first() const { return first_; }
    uint64_t end() const { return end_; }
    bool empty() const { return first_ == end_; }
    bool full() const { return end_ - first_ == slots_.size(); }

    // The item with a sequence number in [first(), end()).
    Item& operator[](uint64_t sequence) { return At(sequence).item; }
    const Item& operator[](uint64_t sequence) const { return At(sequence).item; }
    ItemState state(uint64_t sequence) const { return At(sequence).state; }

    // Appends an item, Waiting, or Done when there is nothing to do for it; the window must
    // not be full.
    void Push(Item item, ItemState state) {
        Slot& slot = At(end_++);
        slot.item = std::move(item);
        slot.state = state;
    }
    // Consumes the oldest item; what it holds goes at once.
    void Pop() { At(first_++).item = Item{}; }

    // Takes a Waiting item for the calling thread; false when another thread has it, it is
    // done, or it was consumed already (its place may hold a newer item).
    bool Take(uint64_t sequence) {
        if (sequence < first_)
            return false;
        Slot& slot = At(sequence);
        if (slot.state != ItemState::Waiting)
            return false;
        slot.state = ItemState::Taken;
        return true;
    }
    // Marks an item Done that the calling thread took or ran as part of its run.
    void Finish(uint64_t sequence) { At(sequence).state = ItemState::Done; }

    // Runs. The items from the one after the last claimed run up to the newest, and before the
    // stop point, are claimed by no thread yet: this many.
    uint64_t Claimable() const {
        const uint64_t from = std::max(next_, first_);
        const uint64_t limit = std::min(end_, stop());
        return limit > from ? limit - from : 0;
    }
    // Claims the next run for the calling thread: it begins at the first claimable item still
    // Waiting and holds at most `most` items, each after the first while `joins(first,
    // sequence)` holds. Empty when nothing is claimable. The items of a run stay Waiting: its
    // thread takes or runs them one by one, and the consumer, whose turn may come first, may
    // take one before it.
    template <typename Joins> ItemRun ClaimRun(uint64_t most, Joins joins) {
        const uint64_t limit = std::min(end_, stop());
        uint64_t from = std::max(next_, first_);
        while (from < limit && state(from) != ItemState::Waiting)
            ++from;
        ItemRun run{from, from};
        if (from < limit) {
            run.end = from + 1;
            while (run.end < limit && run.end - run.first < most && joins(run.first, run.end))
                ++run.end;
        }
        next_ = std::max(next_, run.end);
        return run;
    }
    ItemRun ClaimRun(uint64_t most) {
        return ClaimRun(most, [](uint64_t, uint64_t) { return true; });
    }

    // The stop point: once an item has failed, no item from it on is claimed or started.
    uint64_t stop() const { return stop_.load(); }
    // Lowers the stop point to `sequence`, unless it lies lower already.
    void StopAt(uint64_t sequence) {
        uint64_t stop = stop_.load();
        while (sequence < stop && !stop_.compare_exchange_weak(stop, sequence)) {
        }
    }

  private:
    struct Slot {
        Item item{};
        ItemState state = ItemState::Waiting;
    };
    Slot& At(uint64_t sequence) { return slots_[sequence % slots_.size()]; }
    const Slot& At(uint64_t sequence) const { return slots_[sequence % slots_.size()]; }

    std::vector<Slot> slots_;
    uint64_t first_ = 0;
    uint64_t end_ = 0;
    uint64_t next_ = 0; // the end of the last run claimed
    std::atomic<uint64_t> stop_{UINT64_MAX};
};

} // namespace parcelkit
