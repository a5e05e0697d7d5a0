// Frames for a window shown without a compositing manager: what is drawn at least half opaque is
// kept, opaque and in its own colour, and makes the window's shape; what is fainter stays out;
// the shape is the same whatever the target's pixel format, and partial frames keep it right,
// whether the halo moves over the veil, over a marker or over nothing.
#include <gtest/gtest.h>

#include <QImage>
#include <QRegion>
#include <cmath>

#include "OverlayWindow.h"
#include "Shapes.h"
#include "Style.h"
#include "platform/qt/LayerRenderer.h"
#include "platform/qt/OpaqueCut.h"
#include "platform/scripted/ScriptedPlatform.h"
#include "render/Pixels.h"

using namespace platform;
using platform::scripted::ScriptedPlatform;
using render_test::pixelAt;

namespace {

struct Shaped {
    QImage image;
    QRegion shape;  // device pixels, y down
};

// The first frame of `renderer`'s tree (all of it damaged) on a target of `format`, filled with
// junk first so that every pixel of the result is the frame's own.
Shaped firstFrame(qt::LayerRenderer& renderer, QImage::Format format, double dpr, double t) {
    const QSizeF size = renderer.windowSize();
    Shaped out{QImage(int(size.width() * dpr), int(size.height() * dpr), format), QRegion()};
    out.image.setDevicePixelRatio(dpr);
    out.image.fill(QColor(90, 200, 40));
    renderer.paintShaped(out.image, renderer.takeDamage(t), t, out.shape);
    return out;
}

// Whether the point (x, y) of the window's points (y up) is in a shape of a window `height` high.
bool kept(const QRegion& shape, double height, double x, double y) {
    return shape.contains(QPoint(int(std::floor(x)), int(height) - 1 - int(std::floor(y))));
}

// The largest difference of two colours' channels, alpha included.
int distance(QColor a, QColor b) {
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue()),
                     std::abs(a.alpha() - b.alpha())});
}

QColor opaque(const ColorRef& c) { return QColor::fromRgbF(float(c->red), float(c->green), float(c->blue)); }

TEST(ShapedFrame, KeepsWhatIsAtLeastHalfOpaqueInItsOwnColourAtFullOpacity) {
    struct Case {
        double colourAlpha, layerOpacity;
        bool kept;
    };
    const Case cases[] = {
        {1, 1, true},     {0.7, 1, true},   // the banner's backing
        {0.51, 1, true},  {1, 0.55, true},  // a ripple in the first half of its fade
        {0.49, 1, false}, {1, 0.45, false}, {Style::haloFillAlpha, 1, false}, {0.08, 1, false},  // the veil
    };
    const QColor colour(51, 153, 230);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.colourAlpha << " × " << c.layerOpacity);
        auto root = Layer::create();
        root->setFrame({0, 0, 100, 100});
        auto square = Layer::create();
        square->setFrame({10, 10, 40, 40});
        square->setBackgroundColor(Color::srgb(0.2, 0.6, 0.9, c.colourAlpha));
        square->setOpacity(c.layerOpacity);
        root->addSublayer(square);
        qt::LayerRenderer renderer([] {});
        renderer.setRoot(root, QSizeF(100, 100));
        Shaped frame = firstFrame(renderer, QImage::Format_ARGB32_Premultiplied, 1, 0);

        EXPECT_EQ(frame.shape, c.kept ? QRegion(10, 50, 40, 40) : QRegion());
        const QColor centre = pixelAt(frame.image, 30, 30);
        if (c.kept) {
            EXPECT_EQ(centre.alpha(), 255);
            EXPECT_LE(distance(centre, colour), 2) << "not un-premultiplied: " << centre.name().toStdString();
        } else {
            EXPECT_EQ(centre.rgba(), 0u) << "a left-out pixel keeps colour";
        }
        EXPECT_EQ(pixelAt(frame.image, 80, 80).rgba(), 0u);  // nothing drawn there
    }
}

class ShapedOverlay : public ::testing::Test {
protected:
    static constexpr double w = 800, h = 400;
    // A frozen overlay with the halo at (200, 150).
    void SetUp() override {
        Transaction::Scope quiet(std::nullopt, true);
        overlay.setFrozen(true);
        overlay.halo()->setHidden(false);
        overlay.halo()->setPosition({200, 150});
    }
    ScriptedPlatform desktop;
    OverlayWindow overlay{desktop, {{0, 0, w, h}, 1, 1}};
    double t = desktop.now() + 10;  // animations over
};

TEST_F(ShapedOverlay, KeepsTheBannerItsTextAndTheRingAndLeavesOutTheVeilAndTheFill) {
    qt::LayerRenderer renderer([] {});
    renderer.setRoot(overlay.root(), QSizeF(w, h));
    Shaped frame = firstFrame(renderer, QImage::Format_ARGB32_Premultiplied, 1, t);

    // The veil and the halo's fill are too faint to show unblended.
    EXPECT_FALSE(kept(frame.shape, h, 5, 5));
    EXPECT_EQ(pixelAt(frame.image, 5, 5).rgba(), 0u);
    EXPECT_FALSE(kept(frame.shape, h, 200, 150));

    // The ring whole, in the halo's colour even where antialiasing made it translucent.
    const double r = Style::haloRadius;
    for (double a = 0; a < 6.28; a += 0.25) {
        EXPECT_TRUE(kept(frame.shape, h, 200 + r * std::cos(a), 150 + r * std::sin(a))) << "ring gap at " << a;
    }
    const QColor yellow = opaque(Style::halo());
    int ringPixels = 0, darkened = 0;
    for (const QRect& rect : frame.shape& QRect(200 - 40, int(h) - 150 - 40, 80, 80)) {
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x) {
                const QColor c = frame.image.pixelColor(x, y);
                ++ringPixels;
                darkened += c.alpha() != 255 || distance(c, yellow) > 40;
            }
    }
    EXPECT_EQ(darkened, 0) << "ring pixels not drawn opaque in the halo's colour";
    EXPECT_GT(ringPixels, int(2 * M_PI * r * Style::haloLine * 0.8));

    // The banner's backing whole (within its rounded corners) and its text on it.
    const Rect banner = overlay.hint()->frame();
    int gaps = 0, text = 0;
    for (double y = banner.minY() + 0.5; y < banner.maxY(); y += 1)
        for (double x = banner.minX() + Style::hintCorner; x < banner.maxX() - Style::hintCorner; x += 1) {
            gaps += !kept(frame.shape, h, x, y);
            text += pixelAt(frame.image, x, y).lightness() > 200;
        }
    EXPECT_EQ(gaps, 0) << "the banner's backing has holes";
    EXPECT_GT(text, 150) << "the text is thin or gone";

    // Nothing else shows.
    const QRect bannerPixels = QRectF(banner.minX(), h - banner.maxY(), banner.width(), banner.height())
                                   .toAlignedRect()
                                   .adjusted(-1, -1, 1, 1);
    const QRect ringPixelsBox(200 - 40, int(h) - 150 - 40, 80, 80);
    EXPECT_TRUE((frame.shape - bannerPixels - ringPixelsBox).isEmpty());
}

TEST_F(ShapedOverlay, EveryPixelFormatAndPartialFramesGiveTheSameShapeAndColours) {
    struct Case {
        const char* name;
        QImage::Format format;
        double dpr;
        int tolerance;  // of the format's colour depth
    } cases[] = {
        {"32-bit with alpha", QImage::Format_ARGB32_Premultiplied, 1, 2},
        {"24-bit", QImage::Format_RGB32, 1, 2},
        {"16-bit", QImage::Format_RGB16, 1, 8},
        {"30-bit", QImage::Format_BGR30, 1, 2},
        {"32-bit with alpha at scale 2", QImage::Format_ARGB32_Premultiplied, 2, 2},
        {"16-bit at scale 2", QImage::Format_RGB16, 2, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LayerRef marker;
        auto change = [&](auto&& what) {
            Transaction::Scope quiet(std::nullopt, true);
            what();
        };
        change([&] { overlay.halo()->setPosition({200, 150}); });
        Shaped frame;
        {
            qt::LayerRenderer renderer([] {});
            renderer.setRoot(overlay.root(), QSizeF(w, h));
            frame = firstFrame(renderer, c.format, c.dpr, t);
            auto next = [&] { renderer.paintShaped(frame.image, renderer.takeDamage(t), t, frame.shape); };
            // The halo moves a few points over the veil; the freeze ends; a click leaves a marker;
            // the halo moves far over nothing.
            change([&] { overlay.halo()->setPosition({204, 153}); });
            next();
            change([&] { overlay.setFrozen(false); });
            next();
            change([&] {
                marker = Shapes::marker({400, 200}, std::nullopt, Style::leftClick(), 1);
                overlay.root()->addSublayer(marker);
            });
            next();
            change([&] { overlay.halo()->setPosition({600, 300}); });
            next();
            renderer.setRoot(nullptr, QSizeF());
        }
        // The same state drawn whole and blended, then cut.
        Shaped want{QImage(int(w * c.dpr), int(h * c.dpr), QImage::Format_ARGB32_Premultiplied), QRegion()};
        want.image.setDevicePixelRatio(c.dpr);
        qt::renderTree(want.image, *overlay.root(), t);
        want.shape = qt::cutOpaque(want.image, want.image.rect());
        change([&] {
            marker->removeFromSuperlayer();
            overlay.setFrozen(true);
        });

        ASSERT_FALSE(want.shape.isEmpty());
        EXPECT_EQ(frame.shape, want.shape);
        int differing = 0;
        for (const QRect& rect : want.shape) {
            for (int y = rect.top(); y <= rect.bottom(); ++y)
                for (int x = rect.left(); x <= rect.right(); ++x) {
                    differing += distance(frame.image.pixelColor(x, y), want.image.pixelColor(x, y)) > c.tolerance;
                }
        }
        EXPECT_EQ(differing, 0);
    }
}

}  // namespace
