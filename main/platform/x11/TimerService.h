// Timers and main-queue blocks on Qt's event loop.
#pragma once

#include <functional>
#include <map>
#include <memory>

#include "platform/Timer.h"

namespace platform::x11 {

// Keeps every scheduled timer alive until it is invalidated (or, for a one-shot timer, until it
// has fired), whether or not its caller still holds the reference.
class TimerService {
public:
    TimerService();
    ~TimerService();
    TimerService(const TimerService&) = delete;
    TimerService& operator=(const TimerService&) = delete;

    // Fires on the main thread every `interval` seconds (once when not repeating).
    TimerRef schedule(double interval, bool repeats, std::function<void()> block);
    // How many timers are alive.
    std::size_t liveCount() const;

    struct Live;

private:
    std::shared_ptr<Live> live_;
};

// Runs `block` on the main thread when the event loop turns next; callable from any thread.
void postToMain(std::function<void()> block);
// Runs `block` once on the main thread after `delay` seconds; callable from any thread.
void postToMainAfter(double delay, std::function<void()> block);

}  // namespace platform::x11
