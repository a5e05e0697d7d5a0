// The popover on X11: a frameless top-level window of ours that holds the control panel's
// widget, hung below the tray icon or at the top-right corner of the pointer's screen. When
// transient it is a Qt popup: it takes the keyboard while open and closes on a click outside it.
#pragma once

#include <QFrame>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <memory>
#include <optional>

#include "platform/Popover.h"

namespace platform::x11 {

// Where a window of `size` goes (its top-left corner, Qt's y-down coordinates): centred below
// `anchor`, or above it when there is no room below; at the top-right corner of `area` without
// an anchor. Always kept inside `area` where it fits.
QPoint popoverPlacement(QSize size, const std::optional<QRect>& anchor, const QRect& area);

class X11Popover : public platform::Popover {
public:
    // Needs the Qt widget application. The window is made now and stays hidden until show.
    X11Popover();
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
    void makeKey() override;

    // The popover's window, for inspection.
    QWidget* window() const { return window_.get(); }

private:
    void applyBehavior();

    std::unique_ptr<QFrame> window_;
    QPointer<QWidget> content_;
    Behavior behavior_ = Behavior::applicationDefined;
};

}  // namespace platform::x11
