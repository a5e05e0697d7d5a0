// Sprite pictures: the layer's subtree at its model values, drawn with the renderer's own
// placement and painting.
#include "platform/qt/SpriteRaster.h"

#include <QPainter>
#include <cmath>

#include "platform/qt/LayerPainter.h"
#include "platform/qt/LayerStates.h"
#include "platform/qt/Placement.h"

namespace platform::qt {

namespace {

// Long before any animation of the program began: presentations then are the model values.
constexpr double beforeAnimations = -1e18;

struct Item {
    const Layer* layer;
    Presentation p;
    Placement s;
    double opacity;  // of the ancestors below the sprite's own layer, and its own
};

// The layer itself as the sprite shows it: opacity and scale left to the compositor, and for a
// sublayer its place too (the sprite is drawn about its position, which the compositor is told
// apart), so that a move draws nothing again.
Presentation ownPresentation(const Layer& layer, bool atOwnPosition) {
    Presentation p = layer.presentation(beforeAnimations);
    p.opacity = 1;
    p.scale = 1;
    p.hidden = false;
    if (atOwnPosition) p.position = Point{0, 0};
    return p;
}

void collect(const Layer& layer, const Presentation& p, const Placement& s, double opacity, bool withSublayers,
             LayerStates& states, std::vector<Item>& out, Rect& box) {
    if (!s.visible) return;
    const Rect painted = paintedRect(layer, p, s, states.of(layer));
    if (!painted.isEmpty()) box = box.united(painted);
    out.push_back({&layer, p, s, opacity});
    if (!withSublayers) return;
    const Placement c = forSublayers(s, layer, p);
    for (const LayerRef& child : layer.sublayers()) {
        const Presentation cp = child->presentation(beforeAnimations);
        const Placement cs = place(c, cp, false);
        collect(*child, cp, cs, opacity * cp.opacity, true, states, out, box);
    }
}

std::vector<Item> items(const Layer& layer, bool withSublayers, LayerStates& states, Rect& box) {
    std::vector<Item> out;
    const Presentation p = ownPresentation(layer, withSublayers);
    const Placement s = place(Placement{}, p, layer.superlayer() == nullptr);
    collect(layer, p, s, 1, withSublayers, states, out, box);
    return out;
}

}  // namespace

SpritePicture renderSprite(const Layer& layer, double dpr, bool withSublayers) {
    LayerStates states;
    Rect box;
    const std::vector<Item> list = items(layer, withSublayers, states, box);
    SpritePicture picture{QImage(), Rect{}, dpr};
    if (box.isEmpty()) return picture;
    // Whole device pixels around what is drawn.
    const double x0 = std::floor(box.minX() * dpr) / dpr, y0 = std::floor(box.minY() * dpr) / dpr;
    const double x1 = std::ceil(box.maxX() * dpr) / dpr, y1 = std::ceil(box.maxY() * dpr) / dpr;
    picture.box = Rect{x0, y0, x1 - x0, y1 - y0};
    const int w = int(std::lround((x1 - x0) * dpr)), h = int(std::lround((y1 - y0) * dpr));
    picture.image = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
    if (picture.image.isNull()) return picture;
    picture.image.setDevicePixelRatio(dpr);
    picture.image.fill(Qt::transparent);
    QPainter qp(&picture.image);
    qp.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    // The superlayer's y-up points to the picture's y-down logical pixels.
    const QTransform toPicture = QTransform::fromTranslate(-x0, 0);
    for (const Item& item : list) {
        const QTransform q = toQt(item.s.toWindow, y1) * toPicture;
        qp.save();
        if (item.s.clip) qp.setClipRect(toQtRect(*item.s.clip, y1).translated(-x0, 0));
        qp.setOpacity(item.opacity);
        drawLayer(qp, *item.layer, item.p, q, visibleColor(item.p.backgroundColor) && !item.p.bounds.isEmpty(), true);
        qp.restore();
    }
    return picture;
}

SpriteLook spriteLook(const Layer& layer, double dpr, bool withSublayers) {
    LayerStates states;
    Rect box;
    SpriteLook look;
    look.density = dpr;
    for (const Item& item : items(layer, withSublayers, states, box)) {
        Presentation shown = item.p;
        shown.opacity = item.opacity;
        look.layers.push_back(DrawnLayer{item.layer, item.s.toWindow, std::move(shown)});
        if (item.layer->kind() == Layer::Kind::text) {
            const auto& text = static_cast<const TextLayer&>(*item.layer);
            std::string key = text.string();
            key += '\n' + std::to_string(text.fontSize());
            if (const ColorRef& c = text.foregroundColor()) {
                key += ' ' + std::to_string(c->red) + ' ' + std::to_string(c->green) + ' ' + std::to_string(c->blue) +
                       ' ' + std::to_string(c->alpha);
            }
            look.texts.push_back(std::move(key));
        }
    }
    return look;
}

}  // namespace platform::qt
