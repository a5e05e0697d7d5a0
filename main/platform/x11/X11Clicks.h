// Global mouse presses on X11: XInput 2 raw button presses on the root, with the pointer
// mapping applied (left and right buttons only) and click counts from the double-click time and
// distance. Presses that land on one of the program's own input-taking windows are left to the
// local monitor, even when the pointer has left the window by the time the press is handled.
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

// Raw presses carry no position, so the pointer is read when one is handled, and by then it may
// have left the window that got the press. A press is therefore the local monitor's when the
// pointer is over one of our input-taking windows at that moment, or when one of our windows got
// a press with the same server time and button (see pressOnOwnWindow). Any other press waits a
// short grace for such a report, which can come before or after the raw press, since each
// arrives on its own connection (and a window manager may hold the press for a while before it
// lets it through to our window); only then does it go to the monitors.
class X11Clicks {
public:
    // `isOwnInputWindow` tells whether a window is one of the program's windows that take clicks
    // (a frozen overlay, the panel); it is asked for each window under the pointer from the root's
    // child down, so a window manager's frame around one of them is seen through.
    // Needs a Qt event loop on the main thread, for the connection and the grace.
    X11Clicks(XcbConnection& connection, std::function<bool(xcb_window_t)> isOwnInputWindow, double doubleClickInterval,
              int doubleClickDistance);
    ~X11Clicks();

    // False when the server has no XInput 2.2: then no global press ever arrives.
    bool available() const;
    std::optional<MonitorToken> addGlobalMonitor(std::uint32_t mask, std::function<void(const ClickEvent&)> handler);

    // One of our windows got a press of `type` (left or right) at server time `time`
    // (milliseconds): the raw press with that time is its own, not a global one.
    void pressOnOwnWindow(EventType type, xcb_timestamp_t time);

    // How long a press that is not plainly on one of our windows waits for pressOnOwnWindow.
    static constexpr int graceMs = 30;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::x11
