// The lens window drawn into an image: its rounded black picture area with the two-tone frame,
// and a picture magnified through the contents rectangle.
#include <gtest/gtest.h>

#include <QImage>

#include "Style.h"
#include "Zoom.h"
#include "platform/qt/LayerRenderer.h"
#include "platform/scripted/ScriptedPlatform.h"
#include "render/Pixels.h"

using platform::scripted::ScriptedPlatform;

using render_test::pixelAt;

namespace {

QImage draw(const LensWindow& lens) {
    QImage image(480, 270, QImage::Format_ARGB32_Premultiplied);
    platform::qt::renderTree(image, *lens.panel().contentLayer(), platform::mediaTime() + 10);
    return image;
}

TEST(LensRender, EmptyLensShowsItsBackgroundInsideTheTwoToneFrame) {
    ScriptedPlatform desktop;
    LensWindow lens(desktop);
    platform::Rect box = LensWindow::framePath().boundingBox();
    EXPECT_EQ(box, (platform::Rect{4, 4, 472, 262}));

    QImage image = draw(lens);
    // Across the left edge at mid-height: outline 0–8, ring 2–6 over it, then the black picture.
    EXPECT_GT(pixelAt(image, 0.5, 135).lightness(), 230);
    EXPECT_EQ(pixelAt(image, 4, 135).name(), QColor(255, 214, 26).name());
    EXPECT_GT(pixelAt(image, 7.5, 135).lightness(), 230);
    QColor inside = pixelAt(image, 20, 135);
    EXPECT_EQ(inside.alpha(), 255);
    EXPECT_LT(inside.lightness(), 5);
    EXPECT_EQ(pixelAt(image, 0, 0).alpha(), 0);  // the corner is rounded away
}

TEST(LensRender, PictureIsMagnifiedThroughTheContentsRectangle) {
    ScriptedPlatform desktop;
    LensWindow lens(desktop);
    // A 1920 × 1080 frame: left half red, right half green (rows top to bottom, BGRA bytes).
    auto frame = platform::Surface::allocate(1920, 1080);
    for (int y = 0; y < 1080; ++y) {
        auto* row = frame->mutablePixels() + y * frame->stride();
        for (int x = 0; x < 1920; ++x) {
            row[4 * x + 0] = 0;
            row[4 * x + 1] = x < 960 ? 0 : 200;
            row[4 * x + 2] = x < 960 ? 200 : 0;
            row[4 * x + 3] = 255;
        }
    }
    lens.image()->setContents(frame);
    // 2×: 240 × 135 source points centred on the middle of the frame.
    lens.image()->setContentsRect({7.0 / 16, 7.0 / 16, 1.0 / 8, 1.0 / 8});
    QImage image = draw(lens);
    EXPECT_GT(pixelAt(image, 120, 135).red(), 180);    // left of the split
    EXPECT_GT(pixelAt(image, 360, 135).green(), 180);  // right of it
    // The split, 120 source points from the rectangle's left edge, lands at 240 in the lens.
    EXPECT_GT(pixelAt(image, 236, 135).red(), 150);
    EXPECT_GT(pixelAt(image, 244, 135).green(), 150);
}

}  // namespace
