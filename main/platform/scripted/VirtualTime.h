// The scripted desktop's clock and main queue: time stands still until a test moves it, and every
// timer tick and main-queue block then runs at its own due time, in a fixed order.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <queue>
#include <vector>

#include "platform/Clock.h"
#include "platform/Timer.h"

namespace platform::scripted {

class VirtualTime : public platform::Clock {
public:
    explicit VirtualTime(double start) : now_(start) {}
    VirtualTime(const VirtualTime&) = delete;
    VirtualTime& operator=(const VirtualTime&) = delete;

    double now() const override { return now_; }

    // A repeating timer fires at begin + k·interval (k = 1, 2, …), begin being the time it was
    // scheduled; a one-shot timer fires once at begin + interval and is then no longer valid.
    // Timers are kept until invalidated, whether or not their owner still holds them.
    platform::TimerRef scheduleTimer(double interval, bool repeats, std::function<void()> block);
    void async(std::function<void()> block);                // due now
    void after(double delay, std::function<void()> block);  // due now + delay (negative: now)

    // Moves the clock to `end`, running every callback due up to then in order of due time (equal
    // times: in the order they were scheduled). Before each callback the clock is set to its due
    // time, so that work scheduled by a callback and due before `end` runs too. The clock ends at
    // `end`. Returns how many callbacks ran. A time before now moves nothing.
    int advanceTo(double end);
    int advance(double seconds) { return advanceTo(now_ + seconds); }
    // Runs what is due now, including blocks posted meanwhile.
    int runPending() { return advanceTo(now_); }

    int activeTimers() const;
    // Main-queue blocks (async and after) not yet run.
    int pendingBlocks() const;
    // The earliest time at which something will run, if anything is scheduled.
    std::optional<double> nextDueTime() const;

    // Called with the time before each callback and once at the end of every advance.
    void setStepHook(std::function<void(double now)> hook) { stepHook_ = std::move(hook); }

private:
    struct TimerState;
    struct Entry {
        double due;
        std::uint64_t seq;
        std::shared_ptr<TimerState> timer;             // a timer tick, or
        std::shared_ptr<std::function<void()>> block;  // a main-queue block
        std::uint64_t tick = 0;                        // k of a repeating timer's tick
    };
    struct Later {
        bool operator()(const Entry& a, const Entry& b) const { return a.due != b.due ? a.due > b.due : a.seq > b.seq; }
    };

    void push(double due, std::shared_ptr<TimerState> timer, std::shared_ptr<std::function<void()>> block,
              std::uint64_t tick);
    void pruneTimers();

    double now_;
    std::uint64_t nextSeq_ = 0;
    bool running_ = false;
    std::priority_queue<Entry, std::vector<Entry>, Later> due_;
    std::vector<std::shared_ptr<TimerState>> timers_;  // every timer not yet seen invalid
    std::function<void(double)> stepHook_;
};

}  // namespace platform::scripted
