// The scripted desktop's clock and main queue: one queue of due callbacks, ordered by due time and
// then by the order in which they were scheduled.
#include "platform/scripted/VirtualTime.h"

#include <algorithm>
#include <stdexcept>

namespace platform::scripted {

namespace {

// Sums of many small steps drift from products by a few units in the last place: a callback due
// this close after the end of an advance still belongs to it.
constexpr double kSlack = 1e-7;
// A repeating timer needs a positive interval, or it would fire forever at one instant.
constexpr double kMinInterval = 1e-4;
// More callbacks than this in one advance is a block that keeps posting itself.
constexpr int kRunaway = 5'000'000;

}  // namespace

struct VirtualTime::TimerState : platform::Timer {
    double begin = 0;
    double interval = 0;
    bool repeats = false;
    bool valid = true;
    std::shared_ptr<std::function<void()>> block;

    void invalidate() override {
        valid = false;
        block.reset();  // drops what the callback holds
    }
    bool isValid() const override { return valid; }
};

platform::TimerRef VirtualTime::scheduleTimer(double interval, bool repeats, std::function<void()> block) {
    auto timer = std::make_shared<TimerState>();
    timer->begin = now_;
    timer->interval = repeats ? std::max(interval, kMinInterval) : std::max(interval, 0.0);
    timer->repeats = repeats;
    timer->block = std::make_shared<std::function<void()>>(std::move(block));
    timers_.push_back(timer);
    push(timer->begin + timer->interval, timer, nullptr, 1);
    return timer;
}

void VirtualTime::async(std::function<void()> block) {
    push(now_, nullptr, std::make_shared<std::function<void()>>(std::move(block)), 0);
}

void VirtualTime::after(double delay, std::function<void()> block) {
    push(now_ + std::max(delay, 0.0), nullptr, std::make_shared<std::function<void()>>(std::move(block)), 0);
}

void VirtualTime::push(double due, std::shared_ptr<TimerState> timer, std::shared_ptr<std::function<void()>> block,
                       std::uint64_t tick) {
    due_.push(Entry{due, nextSeq_++, std::move(timer), std::move(block), tick});
}

int VirtualTime::advanceTo(double end) {
    if (running_) throw std::logic_error("the virtual clock was advanced from inside one of its callbacks");
    running_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{running_};

    end = std::max(end, now_);
    int ran = 0;
    while (!due_.empty() && due_.top().due <= end + kSlack) {
        Entry entry = due_.top();
        due_.pop();
        std::shared_ptr<std::function<void()>> block = entry.block;
        if (entry.timer) {
            TimerState& timer = *entry.timer;
            if (!timer.valid) continue;
            block = timer.block;  // held here: the callback may invalidate its own timer
            if (timer.repeats) {
                std::uint64_t next = entry.tick + 1;
                push(timer.begin + double(next) * timer.interval, entry.timer, nullptr, next);
            } else {
                timer.invalidate();
            }
        }
        now_ = std::clamp(entry.due, now_, end);
        if (stepHook_) stepHook_(now_);
        if (block && *block) (*block)();
        if (++ran > kRunaway) throw std::logic_error("a main-queue callback keeps scheduling itself at one instant");
    }
    now_ = end;
    pruneTimers();
    if (stepHook_) stepHook_(now_);
    return ran;
}

void VirtualTime::pruneTimers() {
    std::erase_if(timers_, [](const std::shared_ptr<TimerState>& t) { return !t->valid; });
}

int VirtualTime::activeTimers() const {
    return int(std::count_if(timers_.begin(), timers_.end(), [](const auto& t) { return t->valid; }));
}

int VirtualTime::pendingBlocks() const {
    // The queue cannot be walked; a copy of it is small.
    auto copy = due_;
    int n = 0;
    for (; !copy.empty(); copy.pop()) n += copy.top().block ? 1 : 0;
    return n;
}

std::optional<double> VirtualTime::nextDueTime() const {
    auto copy = due_;
    for (; !copy.empty(); copy.pop()) {
        const Entry& e = copy.top();
        if (!e.timer || e.timer->valid) return e.due;
    }
    return std::nullopt;
}

}  // namespace platform::scripted
