// Layer trees drawn into images: what a user would see of shapes, pictures, text, masks and
// opacity, in the program's y-up coordinates, and partial repaints that match a full one.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <cmath>
#include <memory>

#include "platform/Layer.h"
#include "platform/qt/LayerRenderer.h"
#include "render/Pixels.h"

using namespace platform;
using platform::qt::renderTree;

using render_test::pixelAt;

namespace {

// A transparent image of `w`×`h` points at `dpr` pixels per point, with the tree drawn in it.
QImage render(Layer& root, int w, int h, double dpr = 1, double t = 0) {
    // The size is in device pixels: 20 points at ratio 2 give 40. A new QImage has undefined
    // contents and nothing here fills it, so the checks for alpha 0 depend on renderTree clearing
    // the target.
    QImage image(int(w * dpr), int(h * dpr), QImage::Format_ARGB32_Premultiplied);
    // Has to be set before drawing, since it tells the renderer how many device pixels a point
    // covers.
    image.setDevicePixelRatio(dpr);
    renderTree(image, root, t);
    return image;
}

// The root starts at (0, 0), so a sublayer's frame is also its place in the image.
LayerRef rootOf(double w, double h) {
    auto root = Layer::create();
    root->setFrame({0, 0, w, h});
    return root;
}

LayerRef square(Rect frame, ColorRef color) {
    auto l = Layer::create();
    l->setFrame(frame);
    l->setBackgroundColor(std::move(color));
    return l;
}

// A 2×2 surface: rows from the top, red green / blue white.
SurfaceRef quadrants() {
    auto s = Surface::allocate(2, 2);
    // Bytes run blue, green, red, alpha, so {0, 0, 255, 255} is opaque red.
    const std::uint8_t bgra[4][4] = {{0, 0, 255, 255}, {0, 255, 0, 255}, {255, 0, 0, 255}, {255, 255, 255, 255}};
    for (int i = 0; i < 4; ++i) {
        // Index 2 gives row 1, column 0, the bottom left. The row offset goes through the stride,
        // not the width.
        std::uint8_t* px = s->mutablePixels() + (i / 2) * s->stride() + (i % 2) * 4;
        std::copy(bgra[i], bgra[i] + 4, px);
    }
    return s;
}

// Shows the given part of a surface in a 40 × 40 layer at the origin. The contents rectangle is in
// fractions of the surface with y up, so {0, 0.5, 0.5, 0.5} is the top left quarter.
std::shared_ptr<PictureLayer> picture(SurfaceRef s, Rect contentsRect, PictureLayer::Filter f) {
    auto p = PictureLayer::create();
    p->setFrame({0, 0, 40, 40});
    p->setContents(std::move(s));
    p->setContentsRect(contentsRect);
    p->setMagnificationFilter(f);
    return p;
}

// Compares un-premultiplied channels, so r, g and b are the full colour even where a is low.
void expectColor(const QColor& c, int r, int g, int b, int a, int tol = 2) {
    EXPECT_NEAR(c.red(), r, tol);
    EXPECT_NEAR(c.green(), g, tol);
    EXPECT_NEAR(c.blue(), b, tol);
    EXPECT_NEAR(c.alpha(), a, tol);
}

}  // namespace

TEST(Renderer, RingShowsItsStrokeOnTheCircleAndTranslucentFillInside) {
    auto root = rootOf(200, 200);
    auto ring = ShapeLayer::create();
    auto yellow = Color::srgb(1, 0.84, 0.1, 1);
    ring->setPath(Path::ellipseIn({-40, -40, 80, 80}));
    ring->setStrokeColor(yellow);
    // A line of 3 on a radius of 40 covers 38.5 to 41.5, so the probes at 35 and 44 are clear of
    // it on either side.
    ring->setLineWidth(3);
    ring->setFillColor(yellow->withAlpha(0.28));
    ring->setPosition({120, 90});  // zero bounds: drawn around its position
    root->addSublayer(ring);
    QImage image = render(*root, 200, 200);

    for (int deg = 0; deg < 360; deg += 30) {
        SCOPED_TRACE(deg);
        double a = deg * M_PI / 180;
        auto onCircle = [&](double r) { return pixelAt(image, 120 + r * std::cos(a), 90 + r * std::sin(a)); };
        expectColor(onCircle(40), 255, 214, 25, 255, 3);
        QColor inside = onCircle(35);
        EXPECT_NEAR(inside.alpha(), 71, 3);
        // At alpha 71 a premultiplied channel has just 71 steps, about 3.6 apart once scaled back
        // to 255, hence a wider tolerance than for the opaque stroke.
        EXPECT_NEAR(inside.green(), 214, 6);  // same colour, only translucent
        EXPECT_EQ(onCircle(44).alpha(), 0);
    }
    EXPECT_NEAR(pixelAt(image, 120, 90).alpha(), 71, 3);
    EXPECT_EQ(pixelAt(image, 5, 5).alpha(), 0);
}

TEST(Renderer, YGrowsUpwardsFromTheBottomLeftCorner) {
    auto root = rootOf(100, 80);
    root->addSublayer(square({0, 0, 10, 10}, Color::srgb(1, 0, 0, 1)));
    root->addSublayer(square({85, 60, 15, 20}, Color::srgb(0, 0, 1, 1)));
    QImage image = render(*root, 100, 80);
    // Qt's rows run from the top: the red square is in the last rows.
    expectColor(image.pixelColor(5, 75), 255, 0, 0, 255);
    // With y the wrong way round the red square would fill rows 0 to 9 and show up here.
    EXPECT_EQ(image.pixelColor(5, 4).alpha(), 0);
    expectColor(image.pixelColor(95, 5), 0, 0, 255, 255);
    EXPECT_EQ(image.pixelColor(95, 75).alpha(), 0);
}

TEST(Renderer, PictureShowsTheContentsRectStretchedAndRepeatsEdgesBeyondIt) {
    struct Case {
        const char* name;
        Rect contentsRect;
        Point probe;  // in the 40×40 layer
        int r, g, b;
    };
    const Case cases[] = {
        {"top right quadrant", {0.5, 0.5, 0.5, 0.5}, {5, 5}, 0, 255, 0},
        {"bottom left quadrant", {0, 0, 0.5, 0.5}, {35, 35}, 0, 0, 255},
        {"bottom right quadrant", {0.5, 0, 0.5, 0.5}, {20, 20}, 255, 255, 255},
        {"top left quadrant", {0, 0.5, 0.5, 0.5}, {20, 20}, 255, 0, 0},
        // Right of the surface, its right column repeats: green above, white below.
        {"beyond the right edge, top", {0.5, 0, 1, 1}, {35, 35}, 0, 255, 0},
        {"beyond the right edge, bottom", {0.5, 0, 1, 1}, {35, 5}, 255, 255, 255},
        {"beyond the left edge", {-0.5, 0, 1, 1}, {2, 35}, 255, 0, 0},
        {"below the bottom edge", {0, -2, 1, 1}, {38, 38}, 255, 255, 255},
    };
    // For the right edge, x = 35 maps to 0.5 + 35/40 = 1.375, past the surface's end at 1, so the
    // right column repeats. Under the linear filter the quadrant cases also demand that nothing
    // outside the contents rectangle mixes in: the probe (5, 5) of the top right one lies at about
    // 0.57, short of the right column's centre at 0.75, and must still be pure green.
    for (auto filter : {PictureLayer::Filter::nearest, PictureLayer::Filter::linear}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (filter == PictureLayer::Filter::linear ? " linear" : ""));
            auto root = rootOf(40, 40);
            root->addSublayer(picture(quadrants(), c.contentsRect, filter));
            expectColor(pixelAt(render(*root, 40, 40), c.probe.x, c.probe.y), c.r, c.g, c.b, 255, 8);
        }
    }
}

TEST(Renderer, LinearFilterSmoothsAndNearestKeepsPixelsSharp) {
    auto s = Surface::allocate(2, 1);
    std::fill(s->mutablePixels(), s->mutablePixels() + 3, 0);        // black
    std::fill(s->mutablePixels() + 3, s->mutablePixels() + 8, 255);  // alpha, then white
    for (auto [filter, wantSharp] :
         {std::pair{PictureLayer::Filter::nearest, true}, std::pair{PictureLayer::Filter::linear, false}}) {
        auto root = rootOf(40, 40);
        root->addSublayer(picture(s, {0, 0, 1, 1}, filter));
        QImage image = render(*root, 40, 40);
        // The middle of this pixel is 19.5/40 = 0.49 across. Nearest still picks the black pixel,
        // while linear is almost halfway between the pixel centres at 0.25 and 0.75 and gives a
        // red near 121.
        int justLeftOfMiddle = pixelAt(image, 19, 20).red();
        EXPECT_EQ(justLeftOfMiddle < 5, wantSharp);
        // Both ends lie beyond the outer pixel centres, where there is no neighbour to blend with,
        // so the two filters agree.
        EXPECT_LT(pixelAt(image, 1, 20).red(), 5);
        EXPECT_GT(pixelAt(image, 39, 20).red(), 250);
    }
}

TEST(Renderer, HighPixelRatioDrawsCrispDevicePixels) {
    auto root = rootOf(20, 20);
    root->addSublayer(square({5, 5, 10, 10}, Color::white()));
    // A 2×2 checkerboard shown 1:1 on device pixels at scale 2, 1 point wide.
    auto checker = Surface::allocate(2, 2);
    for (int i : {0, 3}) std::fill(checker->mutablePixels() + i * 4, checker->mutablePixels() + i * 4 + 4, 255);
    auto p = picture(checker, {0, 0, 1, 1}, PictureLayer::Filter::linear);
    // Replaces the 40 × 40 frame from picture() with the topmost, leftmost point of the root,
    // which is device pixels 0 and 1 in both directions. Samples then fall on pixel centres, so
    // even the linear filter must keep the checkerboard sharp.
    p->setFrame({0, 19, 1, 1});
    root->addSublayer(p);
    QImage image = render(*root, 20, 20, 2);
    ASSERT_EQ(image.size(), QSize(40, 40));
    // Points 5 to 15 become device pixels 10 to 29. The pixels at 9 and 30 must stay fully clear,
    // so an edge smeared by half a point would fail.
    EXPECT_EQ(image.pixelColor(10, 10).alpha(), 255);  // the square's first device row and column
    EXPECT_EQ(image.pixelColor(29, 29).alpha(), 255);
    EXPECT_EQ(image.pixelColor(9, 20).alpha(), 0);
    EXPECT_EQ(image.pixelColor(30, 20).alpha(), 0);
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 255);
    EXPECT_EQ(image.pixelColor(1, 0).alpha(), 0);
    EXPECT_EQ(image.pixelColor(0, 1).alpha(), 0);
    EXPECT_EQ(image.pixelColor(1, 1).alpha(), 255);
}

TEST(Renderer, MasksClipSublayersToRoundedBoundsWithSmoothEdges) {
    auto root = rootOf(60, 60);
    auto frame = Layer::create();
    frame->setFrame({10, 10, 40, 40});
    frame->setMasksToBounds(true);
    frame->setCornerRadius(10);
    // In the frame's coordinates this reaches from −20 to 60, beyond its 40 × 40 bounds on each
    // side, so what limits the white area is the mask alone.
    frame->addSublayer(square({-20, -20, 80, 80}, Color::white()));
    root->addSublayer(frame);
    QImage image = render(*root, 60, 60);
    EXPECT_EQ(pixelAt(image, 5, 30).alpha(), 0);   // outside the bounds
    // The pixel's middle is (11.5, 11.5) and the corner's arc is centred on (20, 20), about 12
    // away, outside the radius of 10.
    EXPECT_EQ(pixelAt(image, 11, 11).alpha(), 0);  // cut off by the corner
    EXPECT_EQ(pixelAt(image, 30, 30).alpha(), 255);
    EXPECT_EQ(pixelAt(image, 10.5, 30).alpha(), 255);  // straight edge
    // Counts the partly covered pixels in the 10 × 10 square that holds the bottom left corner; a
    // hard clip would leave none.
    int partial = 0;
    for (int y = 10; y < 20; ++y) {
        for (int x = 10; x < 20; ++x) {
            int a = pixelAt(image, x, y).alpha();
            if (a > 0 && a < 255) ++partial;
        }
    }
    EXPECT_GT(partial, 0);  // the corner arc is antialiased

    // Square corners clip to the plain rectangle.
    frame->setCornerRadius(0);
    image = render(*root, 60, 60);
    // This corner pixel was cut away while the radius was 10, so the second render must follow the
    // new value.
    EXPECT_EQ(pixelAt(image, 10.5, 10.5).alpha(), 255);
    EXPECT_EQ(pixelAt(image, 9.5, 10.5).alpha(), 0);
}

TEST(Renderer, OpacityAppliesToTheLayerAsAGroupAndHiddenOrTransparentLayersVanish) {
    auto root = rootOf(60, 60);
    auto pair = Layer::create();
    pair->setFrame({0, 0, 60, 60});
    pair->addSublayer(square({0, 0, 30, 30}, Color::white()));
    pair->addSublayer(square({15, 15, 30, 30}, Color::white()));
    pair->setOpacity(0.5);
    root->addSublayer(pair);
    QImage image = render(*root, 60, 60);
    EXPECT_NEAR(pixelAt(image, 5, 5).alpha(), 128, 2);
    EXPECT_NEAR(pixelAt(image, 20, 20).alpha(), 128, 2);  // overlap: not 0.75

    // A shape's stroke over its own fill, also as one group.
    auto ring = ShapeLayer::create();
    ring->setPath(Path::ellipseIn({-20, -20, 40, 40}));
    ring->setFillColor(Color::white()->withAlpha(0.5));
    ring->setStrokeColor(Color::white());
    ring->setLineWidth(6);
    ring->setPosition({30, 30});
    ring->setOpacity(0.5);
    auto single = rootOf(60, 60);
    single->addSublayer(ring);
    image = render(*single, 60, 60);
    // The stroke covers radii 17 to 23 and the fill reaches 20, so both are present here. As a
    // group the opaque stroke hides the fill and is then halved to 128; halving each separately
    // would give 0.625, about 159.
    EXPECT_NEAR(pixelAt(image, 30 + 18.5, 30).alpha(), 128, 3);  // inner half of the stroke
    EXPECT_NEAR(pixelAt(image, 30, 30).alpha(), 64, 3);

    // Tries each cause by itself: first hidden at full opacity, then shown at opacity 0.
    for (bool hidden : {true, false}) {
        pair->setHidden(hidden);
        pair->setOpacity(hidden ? 1 : 0);
        EXPECT_EQ(pixelAt(render(*root, 60, 60), 20, 20).alpha(), 0);
    }
}

TEST(Renderer, OverlappingOutlinesFillByTheNonZeroRule) {
    // Two circles drawn the same way round, as the strokes of a glyph can overlap: the overlap
    // is filled, not cut out.
    Path twice = Path::ellipseIn({10, 10, 40, 40});
    // The circles are centred on x = 30 and x = 50 with radius 20 and overlap from 30 to 50. At x
    // = 40 the winding count is 2, which the even-odd rule would leave empty.
    twice.addPath(Path::ellipseIn({30, 10, 40, 40}));
    auto shape = ShapeLayer::create();
    shape->setPath(twice);
    shape->setFillColor(Color::white());
    auto root = rootOf(80, 60);
    root->addSublayer(shape);
    QImage image = render(*root, 80, 60);
    EXPECT_EQ(pixelAt(image, 40, 30).alpha(), 255);
    EXPECT_EQ(pixelAt(image, 20, 30).alpha(), 255);
    EXPECT_EQ(pixelAt(image, 75, 30).alpha(), 0);
}

TEST(Renderer, ScaleGrowsALayerAboutItsCentre) {
    auto root = rootOf(100, 100);
    auto l = square({40, 40, 20, 20}, Color::white());
    // Doubling about the centre (50, 50) turns 40–60 into 30–70. Growth from the lower left corner
    // would give 40–80 and miss the probe at 31.
    l->setScale(2);
    root->addSublayer(l);
    QImage image = render(*root, 100, 100);
    EXPECT_EQ(pixelAt(image, 31, 50).alpha(), 255);
    EXPECT_EQ(pixelAt(image, 69, 69).alpha(), 255);
    EXPECT_EQ(pixelAt(image, 29, 50).alpha(), 0);
}

// ---- Text ------------------------------------------------------------------------------

class TextRender : public testing::Test {
protected:
    // Columns and rows (Qt's, from the top) that hold ink.
    struct Ink {
        // These values stand for an empty box: any inked pixel replaces them, and right stays −1
        // if there is none, which the tests check before using the box.
        int left = 1 << 30, right = -1, top = 1 << 30, bottom = -1;
    };
    static Ink ink(const QImage& image) {
        Ink k;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                // Ignores faint antialiased pixels, which would otherwise widen the box by a pixel
                // or so.
                if (image.pixelColor(x, y).alpha() > 60) {
                    k.left = std::min(k.left, x), k.right = std::max(k.right, x);
                    k.top = std::min(k.top, y), k.bottom = std::max(k.bottom, y);
                }
            }
        }
        return k;
    }
};

TEST_F(TextRender, OneLineCentredOrLeftWithItsTopAtTheTopOfTheBounds) {
    for (auto align : {TextLayer::Alignment::center, TextLayer::Alignment::left}) {
        auto root = rootOf(300, 100);
        auto text = TextLayer::create();
        text->setString("HHHH");
        text->setFontSize(24);
        text->setAlignment(align);
        text->setFrame({0, 20, 300, 40});  // top of the bounds at Qt row 40
        root->addSublayer(text);
        Ink k = ink(render(*root, 300, 100));
        ASSERT_GE(k.right, 0);
        if (align == TextLayer::Alignment::center) {
            EXPECT_NEAR((k.left + k.right) / 2.0, 150, 2);
        } else {
            EXPECT_LT(k.left, 6);
        }
        EXPECT_GE(k.top, 40);
        EXPECT_LT(k.top, 40 + 12);  // capitals start below the line's top, within its ascent
        // The ink must end above row 70, which a second line of 24-point text would overrun.
        EXPECT_LT(k.bottom, 40 + 30);
    }
}

TEST_F(TextRender, ThaiTextIsDrawnShapedAsOneRun) {
    auto root = rootOf(400, 60);
    auto text = TextLayer::create();
    text->setString("หยุดภาพ · คลิกเพื่อชี้");
    text->setFontSize(16);
    text->setAlignment(TextLayer::Alignment::center);
    text->setFrame({0, 0, 400, 60});
    root->addSublayer(text);
    Ink k = ink(render(*root, 400, 60));
    ASSERT_GE(k.right, 0);
    // Measures just where the ink lies and how wide it is, not the glyphs themselves. The
    // tolerance is wider than for the capitals because ink need not fill a line's advance width
    // evenly.
    EXPECT_NEAR((k.left + k.right) / 2.0, 200, 6);
    EXPECT_GT(k.right - k.left, 60);
}

// ---- Partial repaint -------------------------------------------------------------------

TEST(Renderer, RepaintingOnlyTheDamageGivesTheSameImageAsAFullRender) {
    // Every way a window may hand its pixels over: a painter on its backing store or the store
    // itself (both written directly), and a clipped painter (everything through Qt).
    enum class Via { painter, device, clippedPainter };
    struct Case {
        const char* name;
        Via via;
        double dpr;
    };
    const Case cases[] = {
        {"painter", Via::painter, 1},
        {"device", Via::device, 1},
        {"device at scale 2", Via::device, 2},
        {"clipped painter", Via::clippedPainter, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The tree is built anew for each case, since the changes further down alter it for good.
        auto root = rootOf(200, 150);
        auto ring = ShapeLayer::create();
        ring->setPath(Path::ellipseIn({-20, -20, 40, 40}));
        ring->setStrokeColor(Color::srgb(1, 0.84, 0.1, 1));
        ring->setFillColor(Color::srgb(1, 0.84, 0.1, 0.28));
        ring->setLineWidth(3);
        ring->setPosition({40, 40});
        auto marker = square({120, 90, 30, 30}, Color::srgb(0.9, 0.1, 0.1, 1));
        auto banner = square({10, 110, 60, 20}, Color::srgb(0, 0, 0, 0.5));
        banner->setCornerRadius(6);
        auto label = TextLayer::create();
        label->setString("12");
        label->setFontSize(20);
        label->setAlignment(TextLayer::Alignment::center);
        label->setFrame({100, 0, 80, 80});  // the text sits at the top, far from the bounds' bottom
        root->addSublayer(ring);
        root->addSublayer(marker);
        root->addSublayer(banner);
        root->addSublayer(label);

        // The callback does nothing, because the test itself decides when a frame is taken.
        qt::LayerRenderer renderer([] {});
        renderer.setRoot(root, QSizeF(200, 150));
        // Kept from one frame to the next like a real backing store, so anything the second frame
        // wrongly leaves out of its damage shows as stale pixels.
        QImage window(int(200 * c.dpr), int(150 * c.dpr), QImage::Format_ARGB32_Premultiplied);
        window.setDevicePixelRatio(c.dpr);
        // Takes the damage and paints exactly that, both for the same time t. The painter lives in
        // the inner block, so it has finished with the window before the pixels are read.
        auto frame = [&](double t) {
            QRegion damage = renderer.takeDamage(t);
            if (c.via == Via::device) {
                renderer.paint(window, damage, t);
            } else {
                QPainter painter(&window);
                // The clip spans the whole window in points and cuts nothing off; it is there to
                // make the painter a clipped one.
                if (c.via == Via::clippedPainter) painter.setClipRect(QRect(0, 0, 200, 150));
                renderer.paint(painter, damage, t);
            }
            return damage;
        };
        frame(0);

        {
            // The block ends the transaction before the next frame asks for its damage.
            Transaction::Scope quiet(std::nullopt, true);
            // Moving the ring damages two places, the one it leaves and the one it enters.
            ring->setPosition({47, 44});
            marker->removeFromSuperlayer();
            // The backing is translucent, so old pixels must be cleared before repainting: 0.6
            // drawn over the former 0.5 would add up to 0.8.
            banner->setBackgroundColor(Color::srgb(0, 0.3, 0, 0.6));
            label->setString("7");
        }
        QRegion damage = frame(0);
        // Without this check, a renderer that always reported the whole window as damaged would
        // pass too.
        EXPECT_FALSE(damage.contains(QPoint(100, 20)));  // untouched area
        // The reference is the changed tree drawn from scratch at the same time and scale.
        QImage full = render(*root, 200, 150, c.dpr);
        int differing = 0;
        for (int y = 0; y < full.height(); ++y) {
            for (int x = 0; x < full.width(); ++x) {
                QRgb a = window.pixel(x, y), b = full.pixel(x, y);
                if (std::abs(qAlpha(a) - qAlpha(b)) > 2 || std::abs(qRed(a) - qRed(b)) > 2 ||
                    std::abs(qGreen(a) - qGreen(b)) > 2 || std::abs(qBlue(a) - qBlue(b)) > 2) {
                    ++differing;
                }
            }
        }
        EXPECT_EQ(differing, 0);
    }
}
