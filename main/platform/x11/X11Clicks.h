// Global mouse presses on X11: XInput 2 raw button presses on the root, with the pointer
// mapping applied (left and right buttons only) and click counts from the double-click time and
// distance. Presses that land on one of the program's own input-taking windows are left to the
// local monitor.
#pragma once

#include <xcb/xcb.h>

#include <functional>
#include <memory>
#include <optional>

#include "platform/Platform.h"
#include "platform/x11/XcbConnection.h"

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

class X11Clicks {
public:
    // `isOwnInputWindow` tells whether a window is one of the program's windows that take clicks
    // (a frozen overlay, the panel); it is asked for each window under the pointer from the root's
    // child down, so a window manager's frame around one of them is seen through.
    X11Clicks(XcbConnection& connection, std::function<bool(xcb_window_t)> isOwnInputWindow, double doubleClickInterval,
              int doubleClickDistance);
    ~X11Clicks();

    // False when the server has no XInput 2.2: then no global press ever arrives.
    bool available() const;
    std::optional<MonitorToken> addGlobalMonitor(std::uint32_t mask, std::function<void(const ClickEvent&)> handler);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::x11
