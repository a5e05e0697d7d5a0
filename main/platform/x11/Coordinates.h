// Conversions between the program's global coordinates (points, origin at the bottom-left corner
// of the primary screen, y growing upwards) and those of X11 and Qt (origin at the top-left corner
// of the root window, y growing downwards). Only the backend converts; nothing above it sees X
// coordinates.
#pragma once

#include <QPointF>
#include <QRect>
#include <QRectF>
#include <cmath>

#include "platform/Geometry.h"

namespace platform::x11 {

// The two systems differ by a flip about the bottom edge of the primary screen and a shift to its
// left edge. With the primary screen at the root's top-left corner, as usual, that is
// y_ours = H − y_x11 and x unchanged; a rectangle's bottom edge in ours is its top edge plus its
// height in X11.
struct Coordinates {
    double originX = 0;  // where our origin lies in X11: the primary screen's bottom-left corner
    double originY = 0;

    // The conversion for a primary screen at `primary` (root coordinates).
    static Coordinates forPrimary(const QRect& primary) {
        return {double(primary.x()), double(primary.y()) + primary.height()};
    }

    Point fromX11(double x, double y) const { return {x - originX, originY - y}; }
    Point fromX11(const QPointF& p) const { return fromX11(p.x(), p.y()); }
    Rect fromX11(const QRectF& r) const {
        return {r.x() - originX, originY - (r.y() + r.height()), r.width(), r.height()};
    }
    Rect fromX11(const QRect& r) const { return fromX11(QRectF(r)); }

    QPointF toX11(Point p) const { return {p.x + originX, originY - p.y}; }
    QRectF toX11(const Rect& r) const { return {r.minX() + originX, originY - r.maxY(), r.width(), r.height()}; }
    // Whole pixels: each edge rounded on its own, so that rectangles sharing an edge still do.
    QRect toX11Pixels(const Rect& r) const {
        const QRectF f = toX11(r);
        const int x0 = int(std::lround(f.left())), y0 = int(std::lround(f.top()));
        const int x1 = int(std::lround(f.left() + f.width())), y1 = int(std::lround(f.top() + f.height()));
        return {x0, y0, x1 - x0, y1 - y0};
    }
};

}  // namespace platform::x11
