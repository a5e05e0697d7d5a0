// The order of what the overlay draws, seen on screen: a click's ripple is drawn above the halo,
// which floats in a window of its own, from its first frame on, while its marker stays below the
// halo's tint; and the halo keeps floating, and following the pointer, meanwhile.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>

#include "support/Colours.h"
#include "support/DesktopTest.h"

namespace e2e {
namespace {

using colours::clickRed;
using colours::haloYellow;
using Clock = std::chrono::steady_clock;

class RippleOrder : public DesktopTest {
protected:
    // Pixels within `radius` of the centre of `shot` that are near `colour`.
    static int nearInDisc(const QImage& shot, double radius, QRgb colour, int tolerance) {
        const QPointF c(shot.width() / 2.0, shot.height() / 2.0);
        int n = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (std::hypot(x + 0.5 - c.x(), y + 0.5 - c.y()) <= radius &&
                    distance(shot.pixel(x, y), colour) <= tolerance)
                    ++n;
        return n;
    }
};

TEST_F(RippleOrder, TheRippleShowsAboveTheFloatingHaloAndTheMarkerBelowIt) {
    ASSERT_TRUE(startDesktop());
    ASSERT_NE(startProgramWithIcon(), nullptr);
    const QPoint at(600, 500);
    desktop().movePointer(at);
    desktop().pressKey("AE01", {"LALT"});
    const QRect area(at - QPoint(40, 40), QSize(80, 80));
    ASSERT_TRUE(desktop().waitFor(
        [&] { return countNear(desktop().grab(area), QRect(0, 0, 80, 80), haloYellow, 30) > 150; }, 5s))
        << "no halo at the pointer";
    // The disc inside the halo's ring (radius 34, line 3): its translucent yellow fill over the desktop.
    const QRgb tint = desktop().grab(QRect(at, QSize(1, 1))).pixel(0, 0);

    desktop().click(1);
    // The ripple starts small at the click and grows out through the halo's disc within its first
    // fraction of a second: in those frames its ring shows in its own red, untinted, inside the
    // disc. Beneath the halo it would show only through the yellow fill, as the marker does.
    int clearRipple = 0, tintedRed = 0, frames = 0;
    QImage clearest;
    const auto start = Clock::now();
    while (Clock::now() - start < 600ms) {
        const QImage shot = desktop().grab(area);
        ++frames;
        const int clear = nearInDisc(shot, 30, clickRed, 24);
        if (clear > clearRipple) clearRipple = clear, clearest = shot;
        tintedRed = std::max(tintedRed, nearInDisc(shot, 30, qRgb(246, 97, 53), 24));
    }
    if (!clearest.isNull()) {
        std::filesystem::create_directories(desktop().artifactDir());
        clearest.save(QString::fromStdString((desktop().artifactDir() / "ripple-clearest.png").string()));
    }
    EXPECT_GT(clearRipple, 40) << "the ripple never showed above the halo's fill, in " << frames
                               << " pictures of its first 0.6 s (the fill is " << std::hex << tint << ")";
    EXPECT_GT(tintedRed, 40) << "the marker does not show through the halo's fill";

    // The halo still floats at the pointer: it follows a move at once, ripple or not.
    desktop().movePointer(at + QPoint(300, 0));
    ASSERT_TRUE(desktop().syncWithProgram());
    EXPECT_GT(
        countNear(desktop().grab(QRect(at + QPoint(260, -40), QSize(80, 80))), QRect(0, 0, 80, 80), haloYellow, 30),
        150)
        << "the halo did not follow the pointer";
}

}  // namespace
}  // namespace e2e
