// The main-thread check: every event, timer and layer change of the program runs on the thread
// that made the platform; anything else is a programming error and stops the process.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/MainThread.h"

namespace platform {

namespace {

std::atomic<std::thread::id> mainThread{std::thread::id()};

}  // namespace

void markMainThread() { mainThread.store(std::this_thread::get_id()); }

void assertMainThread() {
    const std::thread::id self = std::this_thread::get_id();
    std::thread::id expected{};
    // Before a backend has marked its thread, the first thread that asks is taken as the main
    // one, so code that runs without a platform (tools, plain unit tests) still gets the check.
    if (mainThread.compare_exchange_strong(expected, self) || expected == self) return;
    std::fprintf(stderr, "spotlumen: main-thread-only code called from another thread\n");
    std::abort();
}

}  // namespace platform
