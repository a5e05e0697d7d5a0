// The X11 popover: a frameless window of ours around the panel's widget, placed below the tray
// icon (converted from the program's y-up coordinates) or at the pointer's screen's corner.
#include "platform/x11/X11Popover.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/x11/X11Screens.h"

namespace platform::x11 {

namespace {

// Space between the tray icon and the popover, and between the popover and a screen's edge.
constexpr int anchorGap = 4;
constexpr int screenMargin = 8;

QScreen* screenAt(QPoint p) {
    QScreen* screen = QGuiApplication::screenAt(p);
    return screen ? screen : QGuiApplication::primaryScreen();
}

// Clamps [start, start + length) into [low, high); a length that does not fit starts at low.
int clampSpan(int start, int length, int low, int high) { return std::max(low, std::min(start, high - length)); }

}  // namespace

QPoint popoverPlacement(QSize size, const std::optional<QRect>& anchor, const QRect& area) {
    const int areaRight = area.x() + area.width(), areaBottom = area.y() + area.height();
    if (!anchor) {
        const int x = areaRight - screenMargin - size.width();
        return {clampSpan(x, size.width(), area.x(), areaRight), area.y() + screenMargin};
    }
    const QRect& a = *anchor;
    const int x = a.x() + (a.width() - size.width()) / 2;
    int y = a.y() + a.height() + anchorGap;
    // A tray at the bottom of the screen: hang above the icon instead.
    if (y + size.height() > areaBottom && a.y() - anchorGap - size.height() >= area.y()) {
        y = a.y() - anchorGap - size.height();
    }
    return {clampSpan(x, size.width(), area.x(), areaRight), clampSpan(y, size.height(), area.y(), areaBottom)};
}

X11Popover::X11Popover() : window_(std::make_unique<QFrame>()) {
    window_->setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // The window takes exactly the size its content asks for.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // A click outside closes the popup and goes no further: replayed onto the tray icon it
    // would open the panel again at once.
    window_->setAttribute(Qt::WA_NoMouseReplay);
    applyBehavior();
}

X11Popover::~X11Popover() {
    // The content is the caller's: take it out before the window deletes its children.
    if (content_) content_->setParent(nullptr);
}

void X11Popover::setContentView(QWidget* view) {
    if (content_ == view) return;
    if (content_) {
        window_->layout()->removeWidget(content_);
        content_->setParent(nullptr);
    }
    content_ = view;
    if (view) {
        window_->layout()->addWidget(view);
        view->show();
    }
}

void X11Popover::setBehavior(Behavior behavior) {
    behavior_ = behavior;
    applyBehavior();
}

// Transient: a Qt popup (override-redirect, grabs pointer and keyboard, closes on a click
// outside). Otherwise a frameless tool window that stays until closed.
void X11Popover::applyBehavior() {
    const Qt::WindowFlags flags = behavior_ == Behavior::transient
                                      ? Qt::Popup | Qt::FramelessWindowHint
                                      : Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
    if (window_->windowFlags() == flags) return;
    const bool shown = window_->isVisible();
    window_->setWindowFlags(flags);  // hides the window
    if (shown) window_->show();
}

bool X11Popover::isShown() const { return window_->isVisible(); }

void X11Popover::show(std::optional<Rect> anchor) {
    window_->adjustSize();
    const QSize size = window_->size();
    std::optional<QRect> anchorX11;
    QScreen* screen = nullptr;
    if (anchor) {
        anchorX11 = currentCoordinates().toX11Pixels(*anchor);
        screen = screenAt(anchorX11->center());
    } else {
        screen = screenAt(QCursor::pos());
    }
    const QRect area = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), size);
    window_->move(popoverPlacement(size, anchorX11, area));
    window_->show();
    window_->raise();
}

void X11Popover::performClose() { window_->hide(); }

void X11Popover::makeKey() {
    window_->activateWindow();
    if (content_) {
        content_->setFocus(Qt::PopupFocusReason);
    } else {
        window_->setFocus(Qt::PopupFocusReason);
    }
}

}  // namespace platform::x11
