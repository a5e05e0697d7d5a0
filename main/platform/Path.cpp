// Vector paths: construction of ellipses and rounded rectangles, transforms, and the bounding box
// of the curves themselves.
#include "platform/Path.h"

#include <algorithm>
#include <cmath>

namespace platform {

namespace {

// A cubic curve through (0, 1) at t = 0.5 of a quarter circle: the control points lie this far
// along the tangents, as a fraction of the radius.
constexpr double kappa = 0.5522847498;

// Number of points that an element of kind `op` uses.
int pointCount(Path::Op op) {
    switch (op) {
        case Path::Op::move:
        case Path::Op::line:
            return 1;
        case Path::Op::cubic:
            return 3;
        case Path::Op::close:
            return 0;
    }
    return 0;
}

struct Extent {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool any = false;
    void add(Point p) {
        if (!any) {
            x0 = x1 = p.x, y0 = y1 = p.y, any = true;
            return;
        }
        x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
    }
};

double cubicAt(double p0, double p1, double p2, double p3, double t) {
    double u = 1 - t;
    return u * u * u * p0 + 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t * p3;
}

// The parameters in (0, 1) where one coordinate of a cubic curve has a zero derivative.
int cubicExtrema(double p0, double p1, double p2, double p3, double out[2]) {
    // B'(t)/3 = (1-t)²·a + 2(1-t)t·b + t²·c, with a, b, c the differences of the control points,
    // rearranged as A t² + B t + C.
    double a = p1 - p0, b = p2 - p1, c = p3 - p2;
    double A = a - 2 * b + c, B = 2 * (b - a), C = a;
    int n = 0;
    auto keep = [&](double t) {
        if (t > 0 && t < 1) out[n++] = t;
    };
    constexpr double eps = 1e-12;
    if (std::abs(A) < eps) {
        if (std::abs(B) > eps) keep(-C / B);
        return n;
    }
    double disc = B * B - 4 * A * C;
    if (disc < 0) return 0;
    double root = std::sqrt(disc);
    keep((-B + root) / (2 * A));
    keep((-B - root) / (2 * A));
    return n;
}

}  // namespace

Path Path::ellipseIn(const Rect& r) {
    Path p;
    double cx = r.midX(), cy = r.midY();
    double rx = r.width() * 0.5, ry = r.height() * 0.5;
    double kx = rx * kappa, ky = ry * kappa;
    // Counter-clockwise in y-up coordinates: right, top, left, bottom, back to the right.
    p.moveTo({cx + rx, cy});
    p.cubicTo({cx + rx, cy + ky}, {cx + kx, cy + ry}, {cx, cy + ry});
    p.cubicTo({cx - kx, cy + ry}, {cx - rx, cy + ky}, {cx - rx, cy});
    p.cubicTo({cx - rx, cy - ky}, {cx - kx, cy - ry}, {cx, cy - ry});
    p.cubicTo({cx + kx, cy - ry}, {cx + rx, cy - ky}, {cx + rx, cy});
    p.close();
    return p;
}

Path Path::roundedRect(const Rect& r, double rx, double ry) {
    rx = std::clamp(rx, 0.0, std::max(0.0, r.width() * 0.5));
    ry = std::clamp(ry, 0.0, std::max(0.0, r.height() * 0.5));
    Path p;
    double x0 = r.minX(), y0 = r.minY(), x1 = r.maxX(), y1 = r.maxY();
    if (rx <= 0 || ry <= 0) {
        p.moveTo({x0, y0});
        p.lineTo({x1, y0});
        p.lineTo({x1, y1});
        p.lineTo({x0, y1});
        p.close();
        return p;
    }
    double kx = rx * kappa, ky = ry * kappa;
    // Counter-clockwise from the bottom edge; lines of zero length are left out when the radius
    // takes the whole side.
    p.moveTo({x0 + rx, y0});
    if (x1 - rx > x0 + rx) p.lineTo({x1 - rx, y0});
    p.cubicTo({x1 - rx + kx, y0}, {x1, y0 + ry - ky}, {x1, y0 + ry});
    if (y1 - ry > y0 + ry) p.lineTo({x1, y1 - ry});
    p.cubicTo({x1, y1 - ry + ky}, {x1 - rx + kx, y1}, {x1 - rx, y1});
    if (x0 + rx < x1 - rx) p.lineTo({x0 + rx, y1});
    p.cubicTo({x0 + rx - kx, y1}, {x0, y1 - ry + ky}, {x0, y1 - ry});
    if (y0 + ry < y1 - ry) p.lineTo({x0, y0 + ry});
    p.cubicTo({x0, y0 + ry - ky}, {x0 + rx - kx, y0}, {x0 + rx, y0});
    p.close();
    return p;
}

void Path::moveTo(Point p) { elements_.push_back({Op::move, {p, {}, {}}}); }
void Path::lineTo(Point p) { elements_.push_back({Op::line, {p, {}, {}}}); }
void Path::cubicTo(Point c1, Point c2, Point end) { elements_.push_back({Op::cubic, {c1, c2, end}}); }
void Path::close() { elements_.push_back({Op::close, {}}); }

void Path::addPath(const Path& other, const Transform& t) {
    elements_.reserve(elements_.size() + other.elements_.size());
    for (const Element& e : other.elements_) {
        Element m{e.op, {}};
        for (int i = 0; i < pointCount(e.op); ++i) m.pts[i] = t.apply(e.pts[i]);
        elements_.push_back(m);
    }
}

Path Path::transformed(const Transform& t) const {
    Path p;
    p.addPath(*this, t);
    return p;
}

Rect Path::boundingBox() const {
    Extent ext;
    Point current;
    for (const Element& e : elements_) {
        switch (e.op) {
            case Op::move:
            case Op::line:
                current = e.pts[0];
                ext.add(current);
                break;
            case Op::cubic: {
                const Point &p0 = current, &p1 = e.pts[0], &p2 = e.pts[1], &p3 = e.pts[2];
                double ts[4];
                int n = cubicExtrema(p0.x, p1.x, p2.x, p3.x, ts);
                n += cubicExtrema(p0.y, p1.y, p2.y, p3.y, ts + n);
                for (int i = 0; i < n; ++i) {
                    ext.add({cubicAt(p0.x, p1.x, p2.x, p3.x, ts[i]), cubicAt(p0.y, p1.y, p2.y, p3.y, ts[i])});
                }
                ext.add(p0);
                ext.add(p3);
                current = p3;
                break;
            }
            case Op::close:
                break;
        }
    }
    if (!ext.any) return {};
    return {ext.x0, ext.y0, ext.x1 - ext.x0, ext.y1 - ext.y0};
}

bool operator==(const Path& a, const Path& b) {
    if (a.elements_.size() != b.elements_.size()) return false;
    for (std::size_t i = 0; i < a.elements_.size(); ++i) {
        const Path::Element &x = a.elements_[i], &y = b.elements_[i];
        if (x.op != y.op) return false;
        for (int k = 0; k < pointCount(x.op); ++k) {
            if (!(x.pts[k] == y.pts[k])) return false;
        }
    }
    return true;
}

}  // namespace platform
