// The screens on a Wayland desktop, as Qt's Wayland platform tells them (outputs in the
// compositor's logical layout), and the conversions between the program's global coordinates
// (origin at the bottom-left of the primary screen, y up) and the compositor's (origin at the
// layout's top-left, y down). Only the Wayland backend converts.
#pragma once

#include <QPointF>
#include <QRectF>
#include <functional>
#include <vector>

#include "platform/Screen.h"

namespace platform::wayland {

class WaylandScreens {
public:
    WaylandScreens();
    std::vector<Screen> screens() const;
    // Runs after every change of the screen set.
    void observe(std::function<void()> observer) { observers_.push_back(std::move(observer)); }

    QPointF toCompositor(Point p) const;
    QRectF toCompositor(const Rect& r) const;
    Point fromCompositor(QPointF p) const;
    // The compositor's logical rectangle of the display with this id, if there is one.
    std::optional<QRectF> displayRect(std::uint32_t displayId) const;

private:
    void changed();
    std::vector<std::function<void()>> observers_;
};

}  // namespace platform::wayland
