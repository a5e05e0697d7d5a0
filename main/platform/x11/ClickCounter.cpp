// Click counting: a run continues while presses of one button come soon enough and near enough.
#include "platform/x11/ClickCounter.h"

#include <cstdlib>

namespace platform::x11 {

int ClickCounter::press(int button, double time, int x, int y) {
    // Each press continues the run if it follows the previous one soon enough and stays near the
    // run's first press; the interval counts from the previous press, so a triple click needs no
    // more than two short gaps.
    const bool continues = count_ > 0 && button == lastButton_ && time - lastTime_ < interval_ &&
                           std::abs(x - firstX_) <= distance_ && std::abs(y - firstY_) <= distance_;
    if (continues) {
        ++count_;
    } else {
        count_ = 1;
        firstX_ = x;
        firstY_ = y;
    }
    lastButton_ = button;
    lastTime_ = time;
    return count_;
}

}  // namespace platform::x11
