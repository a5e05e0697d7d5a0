// Keeps the program's high-level windows above every other window. No window manager keeps
// override-redirect windows on top, so the root's stacking is watched (SubstructureNotify) and,
// whenever another top-level window is mapped, raised or restacked, ours are raised again in
// order of level: the lens (1001) above the overlays (1000). The root is watched only while one
// of those is shown: with the halo and the lens off, other programs' windows wake nothing of ours.
#pragma once

#include <xcb/xcb.h>

#include <QObject>
#include <functional>
#include <vector>

#include "platform/x11/XcbConnection.h"

namespace platform::x11 {

// A window of ours that takes part in the stacking.
class Stacked {
public:
    virtual ~Stacked() = default;
    virtual int stackLevel() const = 0;
    virtual bool stackVisible() const = 0;
    // Its X windows, bottom to top (a panel and the input catcher above it).
    virtual std::vector<xcb_window_t> stackWindows() const = 0;
};

class Stacking : public QObject {
public:
    // Levels from here up stay above other windows; lower ones are raised only when shown.
    static constexpr int keptAbove = 1000;

    // Watches the root on `connection` itself, or, given `watchRoot`, has whoever calls it watch
    // the root (true) or stop (false) and hand its events here (see PointerFollower).
    explicit Stacking(XcbConnection& connection, std::function<void(bool)> watchRoot = {});
    ~Stacking() override;

    void add(Stacked* window);
    void remove(Stacked* window);
    // A window of ours was hidden: the root is left unwatched once no kept-above one is shown.
    void hidden();
    // Whether the root's stacking is watched now: exposed for tests.
    bool watching() const { return watching_; }

    // Raises `window` and then every visible kept-above window in order of level, at once.
    void raise(Stacked* window);
    // An event of the root's SubstructureNotify: another window mapped, raised or restacked.
    void rootEvent(const xcb_generic_event_t& event);
    // Restacks the kept-above windows when the event loop turns next.
    void schedule();
    // Whether `w` is one of the windows of ours.
    bool isOurs(xcb_window_t w) const;
    // Called with a window of ours that was destroyed while it was still ours: another client
    // destroyed it (ours are taken out of their Stacked's list before they go).
    void onDestroyed(std::function<void(xcb_window_t window)> observer) { destroyed_ = std::move(observer); }
    // How many restacks ran: exposed for tests.
    int restackCount() const { return restacks_; }

private:
    void restack();
    void raiseWindows(const Stacked& window);
    // Watches the root while a kept-above window of ours is shown, and only then.
    void watchWhileShown();
    void selectRoot(bool watch);  // on the program's own connection

    XcbConnection& connection_;
    std::function<void(bool)> watchRoot_;
    std::vector<Stacked*> windows_;
    int filter_ = 0;
    bool watching_ = false;
    bool pending_ = false;
    int restacks_ = 0;
    std::function<void(xcb_window_t)> destroyed_;
    void lostWindow(const xcb_generic_error_t& error);
};

}  // namespace platform::x11
