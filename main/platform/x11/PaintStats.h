// The paint log of the process benchmarks: when SPOTLUMEN_PAINT_STATS names a file, every painted
// frame of every panel appends one line to it, so that a probe outside the process can count
// frames and painted pixels per window.
#pragma once

#include <xcb/xcb.h>

#include <QRegion>
#include <QSize>
#include <cstdio>

namespace platform::x11 {

// One line per frame:
//     <monotonic seconds> <window id> <painted pixels> <window pixels>
// the painted pixels being the summed areas of the region's rectangles, both counts in device
// pixels. The file is opened once per process; without the variable a recorder holds nothing
// and a frame costs one test.
class PaintStats {
public:
    PaintStats();
    bool enabled() const { return file_ != nullptr; }
    // A frame of `window` (of `windowSize` device pixels) that painted `region` (device pixels).
    void record(xcb_window_t window, const QRegion& region, QSize windowSize) const;

private:
    std::FILE* file_;
};

}  // namespace platform::x11
