// The popover: a transient panel hung below the status item's button, holding the control
// panel's widget. The panel is written with Qt Widgets, so its content is a QWidget (declared
// here only by name).
#pragma once

#include <cmath>
#include <limits>
#include <optional>

#include "platform/Geometry.h"

class QWidget;

namespace platform {

class Popover {
public:
    enum class Behavior { applicationDefined = 0, transient = 1 };
    virtual ~Popover() = default;

    // The popover takes over the widget's display; the widget stays owned by the caller.
    virtual void setContentView(QWidget* view) = 0;
    virtual QWidget* contentView() const = 0;
    virtual void setBehavior(Behavior behavior) = 0;
    virtual bool isShown() const = 0;
    // Shows it hung below `anchor` (global coordinates of the status button; an empty rectangle
    // is the point where the button was clicked), or at the top-right corner of the pointer's
    // screen when the button's place is unknown; kept inside the part of the screen that docks
    // and panel bars leave free.
    virtual void show(std::optional<Rect> anchor) = 0;
    virtual void performClose() = 0;
    // Whether the status item's action, sent now, belongs to the click whose press closed this
    // transient popover as a press outside (see TransientPresses); asking uses that up.
    virtual bool takeClosingClick() = 0;
    // Gives the popover's window the keyboard; nothing while it is closed.
    virtual void makeKey() = 0;
};

// How a transient popover tells a click on the status item from a press outside it. Where the
// tray draws the item in a window of its own, the press on the item reaches the popover as a
// press outside, and that press and the item's action (sent on the release) arrive in either
// order: a click shorter than the press's report delay sends the action first. So that the item
// toggles the popover whatever the click's length:
// - a press reported within `openingGrace` after a show and within `sameSpot` of where the
//   pointer was at the show is the opening click's own: it does not close the popover;
// - the item's action while the latest press outside is the one that closed the popover, no more
//   than `closingMemory` ago and within `sameSpot` of where the pointer is now, is that closing
//   click's: the popover stays closed.
// Times are seconds on the platform's clock; points are where the pointer was, in global
// coordinates.
class TransientPresses {
public:
    static constexpr double openingGrace = 0.25;
    static constexpr double closingMemory = 5.0;
    static constexpr double sameSpot = 24;

    // A press outside the popover at `now`, with the pointer at `where`; `shown` whether the
    // popover is open. Answers whether the press closes it.
    bool pressOutside(double now, Point where, bool shown) {
        const bool openingClick = now - shownAt_ <= openingGrace && near(where, shownWhere_);
        closedByPress_ = shown && !openingClick;
        if (closedByPress_) closedAt_ = now, closedWhere_ = where;
        return closedByPress_;
    }
    // Whether the item's action at `now`, with the pointer at `where`, is the closing click's;
    // asking uses up the closing press.
    bool takeClosingClick(double now, Point where) {
        const bool sameClick = closedByPress_ && now - closedAt_ <= closingMemory && near(where, closedWhere_);
        closedByPress_ = false;
        return sameClick;
    }
    // The popover was shown at `now` with the pointer at `where`.
    void shown(double now, Point where) {
        shownAt_ = now;
        shownWhere_ = where;
        closedByPress_ = false;
    }

private:
    static bool near(Point a, Point b) { return std::abs(a.x - b.x) <= sameSpot && std::abs(a.y - b.y) <= sameSpot; }

    double shownAt_ = -std::numeric_limits<double>::infinity();
    double closedAt_ = -std::numeric_limits<double>::infinity();
    Point shownWhere_, closedWhere_;
    bool closedByPress_ = false;
};

}  // namespace platform
