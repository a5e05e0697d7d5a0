// Click counts for presses that carry none: runs of one button within the double-click time and
// distance.
#pragma once

namespace platform::x11 {

// Counts the presses of one button that follow each other by less than `interval` seconds and
// stay within `distance` pixels (on each axis) of the run's first press.
class ClickCounter {
public:
    ClickCounter(double interval, int distance) : interval_(interval), distance_(distance) {}
    int press(int button, double time, int x, int y);

private:
    double interval_;
    int distance_;
    int lastButton_ = 0;
    double lastTime_ = -1e9;
    int firstX_ = 0, firstY_ = 0;
    int count_ = 0;
};

}  // namespace platform::x11
