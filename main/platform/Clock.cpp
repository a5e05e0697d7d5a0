// The media clock: a monotonic real clock unless a backend or a test installs its own.
#include "platform/Clock.h"

#include <atomic>
#include <chrono>

namespace platform {

namespace {

std::atomic<const Clock*> installed{nullptr};

double steadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

double mediaTime() {
    const Clock* clock = installed.load(std::memory_order_acquire);
    return clock ? clock->now() : steadySeconds();
}

void setMediaClock(const Clock* clock) { installed.store(clock, std::memory_order_release); }

}  // namespace platform
