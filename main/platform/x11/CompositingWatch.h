// Whether a compositing manager runs on the display (someone owns the _NET_WM_CM_S<screen>
// selection, and composites), followed live: without one, transparent pixels of a 32-bit window
// show black, so the panels shape themselves to what they draw. KWin keeps the selection while it
// does not composite (KWIN_COMPOSE=X, or compositing suspended): where it is on the session bus, its
// own word (org.kde.KWin /Compositor, property "active") decides.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <optional>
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
    void update();
    void set(bool active);
    // Asks KWin whether it composites, now (at start) or without waiting (later).
    void askKWin(bool wait);
    void watchKWin();

    XcbConnection& connection_;
    xcb_atom_t selection_ = XCB_ATOM_NONE;
    int filter_ = 0;
    bool owned_ = false;                  // someone owns the selection
    std::optional<bool> kwinComposites_;  // KWin's word, while KWin is on the bus
    std::unique_ptr<QObject> kwin_;       // the bus watches' context: gone, they are too
    bool active_ = false;
    std::vector<std::function<void(bool)>> observers_;
};

}  // namespace platform::x11
