// The overlay's ring, ripple, marker and text-outline drawings.
#include "Shapes.h"

#include "OverlayWindow.h"
#include "Style.h"

using platform::Path;
using platform::Point;
using platform::Rect;
using platform::ShapeLayer;
using platform::Transform;

namespace {

// UTF-8 to UTF-16 code units; a malformed byte becomes U+FFFD.
std::u16string utf16(const std::string& s) {
    std::u16string out;
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The top bits of the lead byte tell how many continuation bytes follow: 0xE0 >> 4 is 14,
        // so two. A continuation byte in lead position, or a byte from 0xF8 up, matches no case
        // and gives -1.
        int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        char32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
        bool ok = extra >= 0;
        for (int k = 1; ok && k <= extra; ++k) {
            // The length test comes first, so a sequence cut off by the end of the string counts
            // as malformed and nothing past the end is read.
            if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) >> 6) != 2) {
                ok = false;
            } else {
                cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
            }
        }
        if (!ok) {
            out.push_back(u'\uFFFD');
            // Only the lead byte is skipped, so the bytes after it are read afresh: E0 41 gives
            // U+FFFD and then "A".
            i += 1;
            continue;
        }
        i += extra + 1;
        if (cp >= 0x10000) {
            // A code point beyond 16 bits takes a surrogate pair: U+1F600 leaves 0xF600, whose
            // upper ten bits give D83D and lower ten DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

}  // namespace

namespace Shapes {

void ring(ShapeLayer& layer, double r, const platform::ColorRef& c, double line) {
    layer.setPath(Path::ellipseIn(Rect{-r, -r, 2 * r, 2 * r}));
    layer.setFillColor(nullptr);
    layer.setStrokeColor(c);
    layer.setLineWidth(line);
    layer.setBounds(Rect{0, 0, 0, 0});
}

void ripple(Point at, const platform::ColorRef& color, OverlayWindow& overlay) {
    auto layer = ShapeLayer::create();
    ring(*layer, Style::rippleRadius, color, Style::rippleLine);
    layer->setPosition(at);
    // The fade ends at 0 too, so the ring stays invisible between the end of the animation and the
    // layer's removal.
    layer->setOpacity(0);
    overlay.addRipple(layer);

    auto grow = std::make_shared<platform::BasicAnimation>("transform.scale");
    grow->from = 0.15;
    grow->to = 1.0;
    auto fade = std::make_shared<platform::BasicAnimation>("opacity");
    fade->from = 0.95;
    fade->to = 0.0;
    platform::AnimationGroup group;
    group.animations = {grow, fade};
    group.duration = Style::rippleDuration;
    group.timing = platform::Timing::easeOut;
    layer->addAnimation(group, "ripple");

    // The block holds the layer, so it leaves the tree even if nothing else refers to it.
    overlay.platformRef().after(Style::rippleDuration, [layer] { layer->removeFromSuperlayer(); });
}

platform::LayerRef marker(Point at, std::optional<std::int64_t> number, const platform::ColorRef& color, double scale,
                          bool big) {
    (void)scale;  // the layers are the same at every scale; the window draws them at its own
    const double r = big ? Style::freezeMarkerRadius : Style::markerRadius;
    platform::LayerRef container = platform::Layer::create();
    container->setPosition(at);
    container->setBounds(Rect{0, 0, 0, 0});

    auto outlineRing = ShapeLayer::create();
    // Both rings share one radius and the white one is added first, so it lies below: widths of 9
    // and 5 leave 2 points of white on either side of the colour.
    ring(*outlineRing, r, Style::outline(), Style::markerOutline);
    auto colouredRing = ShapeLayer::create();
    ring(*colouredRing, r, color, Style::markerLine);
    container->addSublayer(outlineRing);
    container->addSublayer(colouredRing);
    if (!number) return container;

    auto badge = ShapeLayer::create();
    ring(*badge, Style::badgeRadius, Style::outline(), 2.5);
    // This has to follow ring(), which clears the fill.
    badge->setFillColor(color);
    badge->setPosition(big ? Style::freezeBadgeOffset : Style::badgeOffset);

    auto digits = ShapeLayer::create();
    digits->setPath(centredTextPath(std::to_string(*number), Style::font(Style::badgeFontSize, Style::Weight::bold)));
    digits->setFillColor(Style::badgeText());
    digits->setStrokeColor(nullptr);
    // The digits get no position of their own, so their path, centred on (0, 0), lands in the
    // middle of the badge.
    badge->addSublayer(digits);
    container->addSublayer(badge);
    return container;
}

Path centredTextPath(const std::string& text, const platform::Font& font) {
    std::u16string units = utf16(text);
    std::vector<std::uint32_t> glyphs = font.glyphsFor(units);
    std::vector<double> advances = font.advances(glyphs);
    Path path;
    double x = 0;
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
        if (auto outline = font.glyphPath(glyphs[i])) path.addPath(*outline, Transform::translation(x, 0));
        // A glyph without an outline, such as a space, still moves x on, so the next glyph keeps
        // its distance.
        if (i < advances.size()) x += advances[i];
    }
    Rect box = path.boundingBox();
    // Centring goes by the drawn outlines, not the advances, so blank space beside the glyphs does
    // not push the text off the middle: a box from x = 2 to 12 shifts by -7.
    return path.transformed(Transform::translation(-box.midX(), -box.midY()));
}

}  // namespace Shapes
