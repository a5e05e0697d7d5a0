// The paint log, opened once per process from SPOTLUMEN_PAINT_STATS.
#include "platform/x11/PaintStats.h"

#include <cstdlib>
#include <ctime>

namespace platform::x11 {

namespace {

// The static initialiser runs once, at the first call, and its result is kept even when null, so a
// later change to the variable has no effect. Every recorder shares the one stream, which none of
// them closes.
std::FILE* sharedFile() {
    static std::FILE* const file = []() -> std::FILE* {
        const char* path = std::getenv("SPOTLUMEN_PAINT_STATS");
        if (!path || !*path) return nullptr;
        std::FILE* f = std::fopen(path, "a");
        if (f) std::setvbuf(f, nullptr, _IOLBF, 0);  // whole lines, readable while the program runs
        return f;
    }();
    return file;
}

}  // namespace

PaintStats::PaintStats() : file_(sharedFile()) {}

void PaintStats::record(xcb_window_t window, const QRegion& region, QSize windowSize) const {
    if (!file_) return;
    long long painted = 0;
    // The rectangles of a QRegion don't overlap, so no pixel counts twice: 10x5 and 4x5 give 70.
    for (const QRect& r : region) painted += 1LL * r.width() * r.height();
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Nanoseconds become microseconds, zero-padded to six digits: 5000000 prints as .005000, not
    // .5000.
    std::fprintf(file_, "%lld.%06ld 0x%x %lld %lld\n", static_cast<long long>(now.tv_sec), now.tv_nsec / 1000,
                 static_cast<unsigned>(window), painted, 1LL * windowSize.width() * windowSize.height());
}

}  // namespace platform::x11
