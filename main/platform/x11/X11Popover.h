// The popover on X11: a frameless top-level window of ours that holds the control panel's
// widget, hung below the tray icon or at the top-right corner of the pointer's screen. It takes
// the keyboard focus but never grabs the keyboard or the pointer, so the program's global hot
// keys keep working while it is open; a transient one closes on a press anywhere outside it, and
// any one on Esc while it has the keyboard.
#pragma once

#include <QFrame>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <functional>
#include <memory>
#include <optional>

#include "platform/Platform.h"
#include "platform/Popover.h"

namespace platform::x11 {

// Where a window of `size` goes (its top-left corner, Qt's y-down coordinates): centred below
// `anchor` (an empty anchor is a point), or above it when there is no room below; at the
// top-right corner of `area` without an anchor. Always kept inside `area` where it fits.
QPoint popoverPlacement(QSize size, const std::optional<QRect>& anchor, const QRect& area);

// What a backend other than X11 changes of the popover: where the pointer is, and the window
// placed once it is on screen (where a window cannot place itself).
struct PopoverHooks {
    std::function<Point()> pointer;
    std::function<void(QWidget& window, QPoint topLeft)> shown;
};

class X11Popover : public platform::Popover {
public:
    // Needs the Qt widget application. The window is made now and stays hidden until show.
    // `platform` reports the presses that close a transient popover: its global click monitor
    // those on other programs' windows and the desktop, its local one those on the program's
    // own panels (a frozen overlay). Both are installed now, before the program's own monitors,
    // so that no monitor of the program can swallow a press before the popover has seen it.
    // Without a platform the popover closes only when told.
    explicit X11Popover(platform::Platform* platform = nullptr, PopoverHooks hooks = {});
    ~X11Popover() override;
    X11Popover(const X11Popover&) = delete;
    X11Popover& operator=(const X11Popover&) = delete;

    // The view is placed inside the popover's window; it is handed back (without a parent) when
    // another view replaces it or the popover goes, never deleted by the popover.
    void setContentView(QWidget* view) override;
    QWidget* contentView() const override { return content_; }
    void setBehavior(Behavior behavior) override;
    bool isShown() const override;
    // `anchor` in the program's coordinates (y up, from the primary screen's bottom-left).
    void show(std::optional<Rect> anchor) override;
    void performClose() override;
    bool takeClosingClick() override;
    // Asks for the keyboard focus (directly without a window manager, through it otherwise).
    void makeKey() override;

    // The popover's window, for inspection.
    QWidget* window() const { return window_.get(); }

private:
    void watchPresses(platform::Platform& platform);
    // A press outside the popover's window: a transient popover closes.
    void pressOutside();
    // Marks the (unmapped) window as absent from task bars and pagers.
    void skipTaskbars();

    Point pointer() const;
    // The window manager moved the window once it was mapped: put it back where it was asked.
    void keepPlace();

    PopoverHooks hooks_;
    std::unique_ptr<QFrame> window_;
    QPointer<QWidget> content_;
    Behavior behavior_ = Behavior::applicationDefined;
    TransientPresses presses_;
    // Where the window was asked to show (root pixels, its top-left corner), and how many times
    // more it is put back there while it shows.
    QPoint asked_;
    int putBacks_ = 0;
    std::unique_ptr<QObject> moves_;  // watches the window's moves
    // The click monitors live as long as the platform; they reach the popover through this and
    // do nothing once it is gone.
    std::shared_ptr<X11Popover*> self_;
};

}  // namespace platform::x11
