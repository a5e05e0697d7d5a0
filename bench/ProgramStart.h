// The start-up that the benchmarks' helper programs share: a stop request on SIGTERM or SIGINT,
// the connection to $DISPLAY (with a line naming the program when there is none), and the "ready"
// line that tools/bench.sh waits for.
#pragma once

#include <signal.h>

#include <cstdio>

#include "platform/x11/Xcb.h"

namespace bench {

// Set once SIGTERM or SIGINT has arrived, after stopOnSignals(): the programs' loops end on it.
inline volatile sig_atomic_t stopRequested = 0;

// SIGTERM and SIGINT ask the program to stop rather than end it, so that it can finish its report.
inline void stopOnSignals() {
    struct sigaction action {};
    action.sa_handler = [](int) { stopRequested = 1; };
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

// The display $DISPLAY names; without one, a line on stderr that names `program`, and a Display
// that tests false.
inline platform::x11::Display openDisplay(const char* program) {
    platform::x11::Display display = platform::x11::connectDisplay(nullptr);
    if (!display) std::fprintf(stderr, "%s: cannot connect to $DISPLAY\n", program);
    return display;
}

// Tells the caller that the program's window is on screen.
inline void sayReady() {
    std::printf("ready\n");
    std::fflush(stdout);
}

}  // namespace bench
