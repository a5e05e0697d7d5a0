// Vector paths: move, line, cubic curve and close elements in the program's coordinates (y up).
#pragma once

#include <vector>

#include "platform/Geometry.h"

namespace platform {

class Path {
public:
    enum class Op { move, line, cubic, close };
    struct Element {
        Op op;
        Point pts[3];  // move/line: pts[0]; cubic: control 1, control 2, end point
    };

    Path() = default;

    // The ellipse inscribed in `r`, drawn as four cubic curves starting at its right-most point.
    static Path ellipseIn(const Rect& r);
    // `r` with rounded corners of radii (rx, ry), each clamped to half the side it lies on.
    static Path roundedRect(const Rect& r, double rx, double ry);

    void moveTo(Point p);
    void lineTo(Point p);
    void cubicTo(Point c1, Point c2, Point end);
    void close();

    // Appends every element of `other`, mapped through `t`.
    void addPath(const Path& other, const Transform& t = {});
    // A copy with every point mapped through `t`.
    Path transformed(const Transform& t) const;

    // Bounding box of the curves themselves (control points that lie outside the curve are not
    // counted). Empty path: the null rectangle (0, 0, 0, 0).
    Rect boundingBox() const;

    bool isEmpty() const { return elements_.empty(); }
    const std::vector<Element>& elements() const { return elements_; }

    friend bool operator==(const Path& a, const Path& b);

private:
    std::vector<Element> elements_;
};

}  // namespace platform
