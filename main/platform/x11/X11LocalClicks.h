// The local click monitor on X11: left and right presses on the program's own windows (panels and
// widget windows), seen before Qt dispatches them; a monitor that answers false swallows the press.
#pragma once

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
    // `interval` seconds and `distance` pixels make a multiple click.
    LocalClicks(const PanelSet& panels, double interval, int distance);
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
    std::vector<Monitor> monitors_;
    ClickCounter counter_;
    bool swallowedLast_ = false;  // the last press was swallowed: so is its double-click event
    int nextId_ = 1;
};

}  // namespace platform::x11
