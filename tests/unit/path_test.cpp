// Paths and rectangles: ellipses and rounded rectangles, appending and transforming paths, the
// bounding box of curves, and the pointer-in-rectangle rule.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/Geometry.h"
#include "platform/Path.h"

using platform::Path;
using platform::Point;
using platform::Rect;
using platform::Transform;

namespace {

Point cubicAt(Point p0, const Path::Element& e, double t) {
    double u = 1 - t;
    auto c = [&](double a, double b, double c2, double d) {
        return u * u * u * a + 3 * u * u * t * b + 3 * u * t * t * c2 + t * t * t * d;
    };
    return {c(p0.x, e.pts[0].x, e.pts[1].x, e.pts[2].x), c(p0.y, e.pts[0].y, e.pts[1].y, e.pts[2].y)};
}

// Calls `f` with points sampled along every curve and line of `path`.
template <class F>
void forEachCurvePoint(const Path& path, F f) {
    Point current;
    for (const auto& e : path.elements()) {
        if (e.op == Path::Op::cubic) {
            for (int i = 0; i <= 16; ++i) f(cubicAt(current, e, i / 16.0));
            current = e.pts[2];
        } else if (e.op != Path::Op::close) {
            current = e.pts[0];
            f(current);
        }
    }
}

void expectRectNear(const Rect& a, const Rect& b, double tol = 1e-9) {
    EXPECT_NEAR(a.minX(), b.minX(), tol);
    EXPECT_NEAR(a.minY(), b.minY(), tol);
    EXPECT_NEAR(a.width(), b.width(), tol);
    EXPECT_NEAR(a.height(), b.height(), tol);
}

}  // namespace

TEST(Path, EllipseIsFourCubicsOnTheEllipseStartingAtItsRightmostPoint) {
    const Rect r{10, -20, 80, 40};
    Path p = Path::ellipseIn(r);
    ASSERT_EQ(p.elements().size(), 6u);
    EXPECT_EQ(p.elements()[0].op, Path::Op::move);
    EXPECT_EQ(p.elements()[0].pts[0], (Point{90, 0}));
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(p.elements()[i].op, Path::Op::cubic);
    EXPECT_EQ(p.elements()[5].op, Path::Op::close);
    // Every sampled point lies on the ellipse, within the error of the cubic approximation.
    forEachCurvePoint(p, [&](Point q) {
        double nx = (q.x - r.midX()) / (r.width() / 2), ny = (q.y - r.midY()) / (r.height() / 2);
        EXPECT_NEAR(std::hypot(nx, ny), 1.0, 3e-4);
    });
    expectRectNear(p.boundingBox(), r);
}

TEST(Path, RoundedRectClampsEachRadiusToHalfItsSide) {
    struct Case {
        Rect rect;
        double rx, ry;
        double wantRx, wantRy;
    };
    const Case cases[] = {
        {{0, 0, 100, 40}, 10, 10, 10, 10},
        {{0, 0, 100, 40}, 30, 30, 30, 20},   // ry clamped by the short side
        {{5, 5, 40, 40}, 100, 100, 20, 20},  // a circle
        {{0, 0, 60, 20}, 0, 0, 0, 0},        // square corners
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "radius " << c.rx << "," << c.ry);
        Path p = Path::roundedRect(c.rect, c.rx, c.ry);
        expectRectNear(p.boundingBox(), c.rect);
        // The corner at the top right: its curve stays on the ellipse of the clamped radii around
        // the corner's centre, and the corner point itself is cut off unless the radius is 0.
        const Point centre{c.rect.maxX() - c.wantRx, c.rect.maxY() - c.wantRy};
        bool sawCorner = false;
        forEachCurvePoint(p, [&](Point q) {
            if (q.x > centre.x + 1e-9 && q.y > centre.y + 1e-9) {
                double d = std::hypot((q.x - centre.x) / c.wantRx, (q.y - centre.y) / c.wantRy);
                EXPECT_NEAR(d, 1.0, 3e-4);
            }
            if (q == Point{c.rect.maxX(), c.rect.maxY()}) sawCorner = true;
        });
        EXPECT_EQ(sawCorner, c.wantRx == 0);
    }
}

TEST(Path, BoundingBoxHoldsTheCurvesButNotTheirControlPoints) {
    struct Case {
        const char* name;
        Path path;
        Rect box;
    };
    auto curve = [](Point a, Point c1, Point c2, Point b) {
        Path p;
        p.moveTo(a);
        p.cubicTo(c1, c2, b);
        return p;
    };
    Path line;
    line.moveTo({-5, 2});
    line.lineTo({15, 7});
    const Case cases[] = {
        // y(t) = 300·t(1−t): the top of the arch is 75, its controls at 100.
        {"arch up", curve({0, 0}, {0, 100}, {100, 100}, {100, 0}), {0, 0, 100, 75}},
        {"bulge right", curve({0, 0}, {100, 0}, {100, 100}, {0, 100}), {0, 0, 75, 100}},
        {"line", line, {-5, 2, 20, 5}},
        {"empty", Path(), {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectRectNear(c.path.boundingBox(), c.box);
    }
}

TEST(Path, AddPathAppendsTranslatedElementsAndTransformedCopiesLeaveTheOriginal) {
    Path glyph = Path::ellipseIn({0, 0, 10, 10});
    Path text;
    text.moveTo({-1, -1});
    text.addPath(glyph, Transform::translation(20, 5));
    ASSERT_EQ(text.elements().size(), glyph.elements().size() + 1);
    EXPECT_EQ(text.elements()[1].pts[0], (Point{30, 10}));
    EXPECT_EQ(text.elements()[2].op, Path::Op::cubic);
    EXPECT_EQ(text.elements()[2].pts[2], (Point{25, 15}));  // top of the circle, moved
    expectRectNear(text.boundingBox(), {-1, -1, 31, 16});

    Path moved = glyph.transformed(Transform::translation(-5, -5));
    expectRectNear(moved.boundingBox(), {-5, -5, 10, 10});
    expectRectNear(glyph.boundingBox(), {0, 0, 10, 10});
    EXPECT_FALSE(moved == glyph);
    EXPECT_TRUE(moved.transformed(Transform::translation(5, 5)) == glyph);
    EXPECT_TRUE(glyph.transformed(Transform::scaling(2, 2)) == Path::ellipseIn({0, 0, 20, 20}));
}

TEST(Rect, ContainsPointerIsHalfOpenSoThatSideBySideScreensShareNoPoint) {
    const Rect left{0, 0, 1920, 1080};
    const Rect right{1920, 0, 1280, 1024};
    struct Case {
        Point p;
        bool inLeft, inRight;
    };
    const Case cases[] = {
        {{0, 1080}, true, false},                                  // top-left corner: x = minX and y = maxY belong
        {{0, 0}, false, false},                                    // bottom edge does not
        {{1919.5, 500}, true, false}, {{1920, 500}, false, true},  // the shared edge belongs to the right screen only
        {{1920, 1024}, false, true},  {{1920, 1025}, false, false},
        {{3199.9, 1}, false, true},   {{3200, 1}, false, false},  // right edge does not
        {{-0.1, 500}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "(" << c.p.x << ", " << c.p.y << ")");
        EXPECT_EQ(left.containsPointer(c.p), c.inLeft);
        EXPECT_EQ(right.containsPointer(c.p), c.inRight);
    }
}
