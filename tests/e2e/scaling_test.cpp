// The halo, clicks and freeze mode on monitors of different scales: a 1920 × 1080 monitor at 1× and
// a 3840 × 2160 one at 2× beside it, as a desktop sets QT_SCREEN_SCALE_FACTORS for mixed DPI.
// Everything must land where the pointer is, in the screen's own pixels, on both.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "support/Colours.h"
#include "support/DesktopTest.h"

namespace e2e {
namespace {

using colours::clickRed;
using colours::haloYellow;

const QRect small(0, 0, 1920, 1080), large(1920, 0, 3840, 2160);

struct Found {
    int count = 0;
    QPointF centre;  // root coordinates
};

class Scaling : public DesktopTest {
protected:
    bool start(bool compositor = true) {
        DesktopOptions options;
        options.compositor = compositor;
        options.monitors = {{"small", small}, {"large", large}};
        options.programEnvironment = {{"QT_SCREEN_SCALE_FACTORS", "small=1;large=2"}};
        if (!startDesktop(options)) return false;
        program = startProgramWithIcon();
        return program != nullptr;
    }

    // The pixels near `colour` within `reach` of `around`, and their centre.
    Found find(QPoint around, QRgb colour, int reach, int tolerance = 30) {
        const QRect area(around.x() - reach, around.y() - reach, 2 * reach, 2 * reach);
        const QImage shot = desktop().grab(area);
        Found f;
        double sx = 0, sy = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (distance(shot.pixel(x, y), colour) <= tolerance) ++f.count, sx += x, sy += y;
        if (f.count) f.centre = QPointF(area.x() + sx / f.count, area.y() + sy / f.count);
        return f;
    }
    // The centre of a ring of `colour` around `around` that carries a badge up and to its right:
    // across from the pixels below `around`, and up from the pixels left of it.
    Found findBadged(QPoint around, QRgb colour, int reach, int tolerance) {
        const QRect area(around.x() - reach, around.y() - reach, 2 * reach, 2 * reach);
        const QImage shot = desktop().grab(area);
        Found f;
        double sx = 0, sy = 0;
        int below = 0, left = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                if (distance(shot.pixel(x, y), colour) > tolerance) continue;
                ++f.count;
                if (y > reach) sx += x, ++below;
                if (x < reach) sy += y, ++left;
            }
        if (below && left) f.centre = QPointF(area.x() + sx / below, area.y() + sy / left);
        return f;
    }
    // Waits for a ring of `colour` centred on `p`, of at least `pixels`; what was found last.
    Found waitForRing(QPoint p, QRgb colour, int reach, int pixels, int tolerance = 30, bool badged = false) {
        Found f;
        desktop().waitFor(
            [&] {
                f = badged ? findBadged(p, colour, reach, tolerance) : find(p, colour, reach, tolerance);
                return f.count >= pixels && std::hypot(f.centre.x() - p.x(), f.centre.y() - p.y()) <= 3;
            },
            5s);
        return f;
    }
    bool dimmed(QPoint p) {
        const QRgb c = desktop().grab({p, QSize(1, 1)}).pixel(0, 0);
        const QRgb background = DesktopOptions{}.background;
        return distance(c, background) >= 5 && luma(c) < luma(background);
    }

    Process* program = nullptr;
};

std::string where(const Found& f) {
    return std::to_string(f.count) + " pixels centred at " + std::to_string(f.centre.x()) + "," +
           std::to_string(f.centre.y());
}

TEST_F(Scaling, HaloAndClickMarkersSitAtThePointerOnBothMonitors) {
    ASSERT_TRUE(start());
    desktop().pressKey("AE01", {"LALT"});
    // On the 2× monitor the ring is drawn in twice the pixels.
    struct Spot {
        QPoint p;
        int reach;
    };
    for (const Spot& s : {Spot{{600, 500}, 60}, Spot{{1920 + 2400, 1500}, 120}, Spot{{1920 + 300, 200}, 120}}) {
        desktop().movePointer(s.p);
        const Found halo = waitForRing(s.p, haloYellow, s.reach, 150);
        EXPECT_LE(std::hypot(halo.centre.x() - s.p.x(), halo.centre.y() - s.p.y()), 3)
            << "halo for the pointer at " << s.p.x() << "," << s.p.y() << ": " << where(halo);
        desktop().saveScreenshot("halo-" + std::to_string(s.p.x()),
                                 {s.p.x() - s.reach, s.p.y() - s.reach, 2 * s.reach, 2 * s.reach});

        desktop().click(1);
        const Found marker = waitForRing(s.p, clickRed, s.reach, 100, 55);
        EXPECT_LE(std::hypot(marker.centre.x() - s.p.x(), marker.centre.y() - s.p.y()), 3)
            << "marker of the click at " << s.p.x() << "," << s.p.y() << ": " << where(marker);
        desktop().saveScreenshot("click-" + std::to_string(s.p.x()),
                                 {s.p.x() - s.reach, s.p.y() - s.reach, 2 * s.reach, 2 * s.reach});
    }
}

// With a compositing manager and without one: then the veil is cut away, and the frozen clicks are
// caught by an input-only window over each monitor's own pixels.
class ScalingFrozen : public Scaling, public ::testing::WithParamInterface<bool> {};

TEST_P(ScalingFrozen, FrozenClicksBecomeMarkersAtTheClickOnBothMonitors) {
    const bool composited = GetParam();
    ASSERT_TRUE(start(composited));
    desktop().pressKey("AE02", {"LALT"});
    // Near every corner of both monitors (below the tray at the top right of the small one), and
    // not below the small one, where no monitor is.
    const QPoint inside[] = {{3, 3},           {1916, 40},       {3, 1076},           {1916, 1076},       {1920 + 3, 3},
                             {1920 + 3836, 3}, {1920 + 3, 2156}, {1920 + 3836, 2156}, {1920 + 1920, 1080}};
    if (composited) {
        ASSERT_TRUE(desktop().waitFor([&] {
            for (QPoint p : inside)
                if (!dimmed(p)) return false;
            return true;
        })) << "a monitor is not veiled whole";
        EXPECT_FALSE(dimmed({900, 1600})) << "the veil reaches past the small monitor";
    } else {
        // The banner's text shows on both.
        ASSERT_TRUE(desktop().waitFor([&] {
            const QRgb background = DesktopOptions{}.background;
            return inkIn(desktop().grab({760, 48, 400, 40}), {0, 0, 400, 40}, background).light > 100 &&
                   inkIn(desktop().grab({1920 + 1520, 96, 800, 80}), {0, 0, 800, 80}, background).light > 400;
        })) << "no banner";
    }
    desktop().saveScreenshot("frozen", {});

    for (QPoint p : {QPoint(700, 400), QPoint(1920 + 3000, 1700)}) {
        desktop().movePointer(p);
        desktop().click(1);
        const int reach = p.x() < 1920 ? 70 : 140;
        // The freeze marker's big ring shows outside the halo, its numbered badge up and right.
        const Found marker = waitForRing(p, clickRed, reach, 200, 55, true);
        EXPECT_LE(std::hypot(marker.centre.x() - p.x(), marker.centre.y() - p.y()), 4)
            << "frozen click at " << p.x() << "," << p.y() << ": " << where(marker);
        desktop().saveScreenshot("frozen-click-" + std::to_string(p.x()),
                                 {p.x() - reach, p.y() - reach, 2 * reach, 2 * reach});
    }
    desktop().pressKey("ESC");
    EXPECT_TRUE(desktop().waitFor([&] {
        return find({1920 + 3000, 1700}, clickRed, 140, 55).count == 0;
    })) << "the markers stayed after Esc";
}

INSTANTIATE_TEST_SUITE_P(Desktop, ScalingFrozen, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Composited" : "NoCompositor"; });

}  // namespace
}  // namespace e2e
