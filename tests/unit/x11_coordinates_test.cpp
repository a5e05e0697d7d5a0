// The backend's conversion between the program's coordinates (origin at the primary screen's
// bottom-left corner, y up) and X11's (root top-left, y down), with the primary screen at the
// root's corner and elsewhere.
#include <gtest/gtest.h>

#include "platform/x11/Coordinates.h"

namespace {

using platform::Point;
using platform::Rect;
using platform::x11::Coordinates;

TEST(X11Coordinates, PrimaryAtTheRootCornerFlipsAboutItsHeight) {
    const Coordinates c = Coordinates::forPrimary(QRect(0, 0, 1920, 1080));
    // The top-left pixel of the root is the top edge of the primary screen in ours, and the
    // pointer there lies on the primary screen by the desktop's rule.
    EXPECT_EQ(c.fromX11(0, 0), (Point{0, 1080}));
    EXPECT_TRUE(Rect(0, 0, 1920, 1080).containsPointer(c.fromX11(0, 0)));
    EXPECT_TRUE(Rect(0, 0, 1920, 1080).containsPointer(c.fromX11(1919, 1079)));
    // A monitor to the right, shorter, top-aligned: its bottom edge lies above ours.
    EXPECT_EQ(c.fromX11(QRect(1920, 0, 1280, 1024)), Rect(1920, 56, 1280, 1024));
    EXPECT_EQ(c.toX11(Rect(1920, 56, 1280, 1024)), QRectF(1920, 0, 1280, 1024));
    EXPECT_EQ(c.toX11(Point{100, 1000}), QPointF(100, 80));
}

TEST(X11Coordinates, PrimaryElsewhereMovesTheOrigin) {
    // The primary monitor on the right; a taller one on the left, lower down.
    const Coordinates c = Coordinates::forPrimary(QRect(1280, 0, 1920, 1080));
    EXPECT_EQ(c.fromX11(QRect(1280, 0, 1920, 1080)), Rect(0, 0, 1920, 1080));
    EXPECT_EQ(c.fromX11(QRect(0, 200, 1280, 1024)), Rect(-1280, -144, 1280, 1024));
    EXPECT_EQ(c.toX11(Rect(-1280, -144, 1280, 1024)), QRectF(0, 200, 1280, 1024));
}

TEST(X11Coordinates, PixelRectanglesThatShareAnEdgeStillShareIt) {
    const Coordinates c = Coordinates::forPrimary(QRect(0, 0, 1920, 1080));
    const QRect a = c.toX11Pixels(Rect(10.4, 20.6, 100.3, 50.2));
    const QRect b = c.toX11Pixels(Rect(110.7, 20.6, 30, 50.2));  // its left edge is a's right edge
    EXPECT_EQ(a.x() + a.width(), b.x());
    EXPECT_EQ(a.y(), b.y());
    EXPECT_EQ(a.height(), b.height());
    EXPECT_EQ(c.toX11Pixels(Rect(0, 0, 1920, 1080)), QRect(0, 0, 1920, 1080));
}

}  // namespace
