// Whether a compositing manager runs on the display (someone owns the _NET_WM_CM_S<screen>
// selection), followed live: without one, transparent pixels of a 32-bit window show black, so the
// panels shape themselves to what they draw.
#pragma once

#include <functional>
#include <vector>

#include "platform/x11/XcbConnection.h"

namespace platform::x11 {

class CompositingWatch {
public:
    explicit CompositingWatch(XcbConnection& connection);
    ~CompositingWatch();
    CompositingWatch(const CompositingWatch&) = delete;
    CompositingWatch& operator=(const CompositingWatch&) = delete;

    bool active() const { return active_; }
    // Runs on the main thread whenever `active` changes.
    void observe(std::function<void(bool active)> observer);

private:
    void set(bool active);

    XcbConnection& connection_;
    xcb_atom_t selection_ = XCB_ATOM_NONE;
    int filter_ = 0;
    bool active_ = false;
    std::vector<std::function<void(bool)>> observers_;
};

}  // namespace platform::x11
