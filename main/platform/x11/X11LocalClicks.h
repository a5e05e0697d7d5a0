// The local click monitor on X11: left and right presses on the program's own windows (panels and
// widget windows), seen before Qt dispatches them; a monitor that answers false swallows the press.
// It reports each press to the global monitor, so that its raw twin is not taken for a press
// elsewhere.
#pragma once

#include <xcb/xcb.h>

#include <QObject>
#include <functional>
#include <optional>
#include <vector>

#include "platform/Platform.h"
#include "platform/x11/X11Clicks.h"
#include "platform/x11/X11Panel.h"

namespace platform::x11 {

class LocalClicks : public QObject {
public:
    // `interval` seconds and `distance` pixels make a multiple click. `ownPress` hears of every
    // left or right press on one of our windows, with its server time in milliseconds, whether a
    // monitor swallows it or not. Needs the Qt application.
    LocalClicks(const PanelSet& panels, double interval, int distance,
                std::function<void(EventType, xcb_timestamp_t)> ownPress = {});
    ~LocalClicks() override;

    MonitorToken add(std::uint32_t mask, std::function<bool(const ClickEvent&)> handler);

    // A press on a panel's input catcher: there is nothing below to pass it on to.
    void catcherPress(X11Panel& panel, int button, double time, int x, int y);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Whether the press goes on to its window.
    bool deliver(EventType type, int clickCount, Panel* window);

    struct Monitor {
        std::uint32_t mask;
        std::function<bool(const ClickEvent&)> handler;
    };
    const PanelSet& panels_;
    std::function<void(EventType, xcb_timestamp_t)> ownPress_;
    std::vector<Monitor> monitors_;
    ClickCounter counter_;
    bool swallowedLast_ = false;  // the last press was swallowed: so is its double-click event
    int nextId_ = 1;
};

}  // namespace platform::x11
