// The lens window drawn into an image: its rounded black picture area with the two-tone frame,
// a picture magnified through the contents rectangle, and the same picture from a frame that
// holds only the part of the display around what the lens shows.
#include <gtest/gtest.h>

#include <QImage>
#include <cstring>

#include "Style.h"
#include "Zoom.h"
#include "platform/qt/LayerRenderer.h"
#include "platform/scripted/ScriptedPlatform.h"
#include "render/Pixels.h"

using platform::scripted::ScriptedPlatform;
using platform::scripted::ScriptedStream;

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

// A display of fine detail: every pixel differs from its neighbours.
std::shared_ptr<platform::Surface> detailedDisplay(int width, int height) {
    auto frame = platform::Surface::allocate(width, height);
    for (int y = 0; y < height; ++y) {
        auto* row = frame->mutablePixels() + y * frame->stride();
        for (int x = 0; x < width; ++x) {
            const std::uint32_t h = std::uint32_t(x * 2654435761u) ^ std::uint32_t(y * 40503u);
            row[4 * x + 0] = std::uint8_t(h);
            row[4 * x + 1] = std::uint8_t(h >> 8);
            row[4 * x + 2] = std::uint8_t(h >> 16);
            row[4 * x + 3] = 255;
        }
    }
    return frame;
}

// The part of `display` in `region`, as a frame of that part.
platform::SurfaceRef partOf(const platform::Surface& display, const platform::PixelRegion& region) {
    auto part = platform::Surface::allocate(region.width, region.height);
    for (int y = 0; y < region.height; ++y)
        std::memcpy(part->mutablePixels() + y * part->stride(),
                    display.pixels() + (region.y + y) * display.stride() + region.x * 4, part->stride());
    return std::make_shared<platform::Surface>(
        region.width, region.height, part->stride(), part->pixels(), [part] {},
        platform::SurfacePlace{region.x, region.y, display.width(), display.height()});
}

TEST(LensRender, FrameOfThePartAroundTheLensDrawsExactlyTheWholeDisplaysPicture) {
    const auto display = detailedDisplay(1920, 1080);
    struct Case {
        const char* name;
        platform::Point pointer;
        std::int64_t level;
    } cases[] = {
        {"centre, 2x", {960, 540}, 0},
        {"off the centre by a fraction, 3x", {700.25, 333.5}, 1},
        {"at the top-left corner: the edge pixels repeat", {3, 1078}, 0},
        {"at the bottom-right corner, 3x", {1919, 1}, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ScriptedPlatform desktop;
        desktop.setScreens({{{0, 0, 1920, 1080}, 1, 11}});
        desktop.capture().setContent({{{11, 1920, 1080}}, {}});
        desktop.setPointer(k.pointer);
        auto zoom = std::make_shared<Zoom>(desktop);
        zoom->setLevelIndex(k.level);
        zoom->toggle();
        desktop.capture().answer(0);
        desktop.runPending();
        ASSERT_EQ(desktop.capture().streams().size(), 1u);
        ScriptedStream& stream = *desktop.capture().streams()[0];
        ASSERT_TRUE(stream.configuration().sourceRect);
        auto show = [&](platform::SurfaceRef frame) {
            stream.push({true, std::move(frame)});
            desktop.drainQueues();
            desktop.runPending();
            return draw(zoom->lens());
        };
        const QImage whole = show(display);
        const QImage part = show(partOf(*display, *stream.configuration().sourceRect));
        EXPECT_EQ(part, whole);
    }
}

}  // namespace
