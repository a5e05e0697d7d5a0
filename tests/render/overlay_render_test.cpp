// What an overlay shows, drawn into an image: the halo's ring and translucent fill at the pointer,
// the marker rings with their white outline, the badge digits centred, the freeze banner's place
// and the dim veil.
#include <gtest/gtest.h>

#include <QImage>
#include <cmath>

#include "OverlayWindow.h"
#include "Shapes.h"
#include "Style.h"
#include "platform/qt/LayerRenderer.h"
#include "platform/scripted/ScriptedPlatform.h"
#include "render/Pixels.h"

using platform::Point;
using platform::scripted::ScriptedPlatform;

using render_test::pixelAt;

namespace {

// Each test builds an overlay on the scripted desktop, changes its layers, and passes it to draw,
// which renders the root layer into an image the size of the screen's frame. Probes then read
// single pixels, with y growing upwards, and near compares them with the colours in Style. The
// desktop belongs to the fixture, so it is there before a test's overlay and outlives it, and its
// clock gives draw the time to render at.
class OverlayRender : public ::testing::Test {
protected:
    // An overlay of `w` × `h` points, drawn at the current time.
    QImage draw(const OverlayWindow& overlay) {
        const platform::Rect f = overlay.screenRef().frame;
        QImage image(int(f.width()), int(f.height()), QImage::Format_ARGB32_Premultiplied);
        platform::qt::renderTree(image, *overlay.root(), desktop.now() + 10);  // animations over
        return image;
    }
    // Scales the wanted components from 0–1 to 0–255, so 0.84 becomes 214, and allows each channel
    // the tolerance. Alpha must exceed 240, so a translucent pixel of the right colour does not
    // match.
    static bool near(QColor c, const platform::ColorRef& want, int tolerance = 24) {
        return std::abs(c.red() - int(want->red * 255)) <= tolerance &&
               std::abs(c.green() - int(want->green * 255)) <= tolerance &&
               std::abs(c.blue() - int(want->blue * 255)) <= tolerance && c.alpha() > 240;
    }

    ScriptedPlatform desktop;
};

TEST_F(OverlayRender, HaloRingAndTranslucentFillAtThePointer) {
    OverlayWindow overlay(desktop, {{0, 0, 400, 300}, 1, 1});
    // The same 34 is used as the radius of the probes below.
    overlay.setHaloRadius(34);
    overlay.halo()->setHidden(false);
    overlay.halo()->setPosition({200, 150});
    QImage image = draw(overlay);
    // Thirteen angles from 0 to 6.0 radians. pixelAt rounds down to whole pixels, so a probe can
    // land a little off the circle's middle line, hence the wide tolerance of 40.
    for (double a = 0; a < 6.28; a += 0.5) {
        EXPECT_TRUE(near(pixelAt(image, 200 + 34 * std::cos(a), 150 + 34 * std::sin(a)), Style::halo(), 40))
            << "no stroke at angle " << a;
    }
    QColor inside = pixelAt(image, 200, 150);
    // 0.28 × 255 is 71.4, so 68 to 75 pass. The colour read back is un-premultiplied, which is why
    // red can still be above 200 at this alpha.
    EXPECT_NEAR(inside.alpha(), 0.28 * 255, 4);
    EXPECT_GT(inside.red(), 200);
    EXPECT_EQ(pixelAt(image, 200 + 45, 150).alpha(), 0);
    EXPECT_EQ(pixelAt(image, 10, 10).alpha(), 0);  // the rest of the screen stays clear
}

TEST_F(OverlayRender, MarkerRingsInTheButtonColourOverAWhiteOutline) {
    OverlayWindow overlay(desktop, {{0, 0, 400, 300}, 1, 1});
    overlay.root()->addSublayer(Shapes::marker({100, 150}, std::nullopt, Style::leftClick(), 1));
    overlay.root()->addSublayer(Shapes::marker({300, 150}, std::nullopt, Style::rightClick(), 1));
    QImage image = draw(overlay);
    struct Case {
        double cx;
        const platform::ColorRef& colour;
    } cases[] = {{100, Style::leftClick()}, {300, Style::rightClick()}};
    for (const Case& k : cases) {
        // Coloured line 23.5–28.5 from the centre, white outline 21.5–30.5 around it.
        EXPECT_TRUE(near(pixelAt(image, k.cx + 26, 150), k.colour)) << k.cx;
        EXPECT_TRUE(near(pixelAt(image, k.cx, 150 - 26), k.colour)) << k.cx;
        // The pixel from 70 to 71 for the left marker has its middle 29.5 from the centre, in the
        // outer white band from 28.5 to 30.5. The next probe, 22.5 away, falls in the inner band
        // from 21.5 to 23.5.
        EXPECT_TRUE(near(pixelAt(image, k.cx - 30, 150), Style::outline(), 40)) << k.cx;
        EXPECT_TRUE(near(pixelAt(image, k.cx + 22, 150), Style::outline(), 40)) << k.cx;
        EXPECT_EQ(pixelAt(image, k.cx, 150).alpha(), 0) << "a marker ring is not filled";
    }
}

TEST_F(OverlayRender, BadgeDigitsAreCentredOnTheBadge) {
    for (std::int64_t n : {1, 8, 30}) {
        SCOPED_TRACE(n);
        OverlayWindow overlay(desktop, {{0, 0, 200, 200}, 1, 1});
        overlay.root()->addSublayer(Shapes::marker({80, 80}, n, Style::leftClick(), 1));
        QImage image = draw(overlay);
        // The white digits inside the badge (radius 17 around (106, 106)), outline ring left out.
        const double bx = 80 + Style::badgeOffset.x, by = 80 + Style::badgeOffset.y;
        // Reversed extremes mean nothing found: without a white pixel minX stays above maxX and
        // the assertion after the scan fails.
        double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
        for (double y = by - 14; y <= by + 14; y += 1)
            for (double x = bx - 14; x <= bx + 14; x += 1) {
                // Cuts the square scan down to a disc of radius 14, three points inside the
                // badge's edge, so the white outline cannot widen the measured box.
                if (std::hypot(x - bx, y - by) > 14) continue;
                QColor c = pixelAt(image, x, y);
                if (c.red() > 230 && c.green() > 200 && c.blue() > 200) {
                    minX = std::min(minX, x), maxX = std::max(maxX, x);
                    minY = std::min(minY, y), maxY = std::max(maxY, y);
                }
            }
        ASSERT_LT(minX, maxX) << "no digits drawn";
        EXPECT_NEAR((minX + maxX) / 2, bx, 1.5);
        EXPECT_NEAR((minY + maxY) / 2, by, 1.5);
        EXPECT_TRUE(near(pixelAt(image, bx, by - 12), Style::leftClick(), 30)) << "badge not filled";
    }
}

TEST_F(OverlayRender, FrozenLookDimsAndHangsTheBannerBelowTheTop) {
    // The second screen starts at x = 1920, yet the probes still count from 0: the tree is drawn
    // in the overlay's own coordinates, not the desktop's.
    for (platform::Rect frame : {platform::Rect{0, 0, 1920, 1080}, platform::Rect{1920, 0, 1280, 720}}) {
        OverlayWindow overlay(desktop, {frame, 1, 2});
        overlay.setFrozen(true);
        QImage image = draw(overlay);
        const double w = frame.width(), h = frame.height();
        // The veil: black at 8 %.
        QColor corner = pixelAt(image, 5, 5);
        EXPECT_NEAR(corner.alpha(), 0.08 * 255, 2);
        EXPECT_LT(corner.red() + corner.green() + corner.blue(), 10);
        // The banner's top edge 48 points below the top of the screen, centred.
        const double top = h - Style::hintTop;
        // On the 1080-point screen the edge is at 1032: the pixel at 1030 must belong to the
        // banner, and the one at 1034 may carry just the veil, whose alpha is about 20.
        EXPECT_GT(pixelAt(image, w / 2, top - 2).alpha(), 150) << "the banner starts too low";
        EXPECT_LT(pixelAt(image, w / 2, top + 2).alpha(), 40) << "the banner starts too high";
        // Walks inwards from both sides of the screen to the first pixel of alpha 150 or more. The
        // veil is far below that, so the walk stops at the banner's sides.
        int left = 0, right = int(w) - 1;
        while (left < w && pixelAt(image, left, top - 10).alpha() < 150) ++left;
        while (right > 0 && pixelAt(image, right, top - 10).alpha() < 150) --right;
        EXPECT_NEAR((left + right) / 2.0, w / 2, 1.5);
        // White text on it.
        int white = 0;
        for (int x = left; x <= right; ++x)
            for (int y = int(top) - 30; y < int(top) - 5; ++y) white += pixelAt(image, x, y).lightness() > 200;
        EXPECT_GT(white, 100);

        // Thawing must take away the veil and the banner alike, so one pixel of each is read
        // again.
        overlay.setFrozen(false);
        QImage clear = draw(overlay);
        EXPECT_EQ(pixelAt(clear, 5, 5).alpha(), 0);
        EXPECT_EQ(pixelAt(clear, w / 2, top - 10).alpha(), 0);
    }
}

}  // namespace
