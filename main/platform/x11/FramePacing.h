// The pace of the backend's frames: the usual display rate, for the pointer's motion and for the
// panels' painting alike.
#pragma once

#include <algorithm>

namespace platform::x11 {

constexpr double frameInterval = 1.0 / 60.0;

// How long to wait, from `now`, before the frame that follows one shown at `last` (negative: none
// yet). A frame due within a tenth of an interval is due now: input that comes at the display
// rate, a little early or late, is then shown as it comes rather than a whole frame later.
inline double frameWait(double last, double now) {
    if (last < 0) return 0;
    const double wait = last + frameInterval - now;
    return wait < frameInterval / 10 ? 0.0 : wait;
}

}  // namespace platform::x11
