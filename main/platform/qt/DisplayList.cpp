// Flattening a layer tree into drawing steps, and replaying them into damaged rectangles.
#include "platform/qt/DisplayList.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "platform/qt/LayerPainter.h"
#include "platform/qt/PixelWriter.h"
#include "platform/qt/ShapeRaster.h"

namespace platform::qt {

namespace {

// More than one thing drawn: opacity must then apply to the composite, not to each part. A
// shape's fill and stroke count as one, since they are drawn into one cached raster.
bool needsGroup(const Layer& layer, const Presentation& p) {
    for (const LayerRef& child : layer.sublayers()) {
        if (!child->isHidden()) return true;
    }
    int parts = visibleColor(p.backgroundColor) ? 1 : 0;
    switch (layer.kind()) {
        case Layer::Kind::shape:
            parts += visibleColor(p.fillColor) || visibleColor(p.strokeColor) ? 1 : 0;
            break;
        case Layer::Kind::text:
        case Layer::Kind::picture:
            parts += 1;
            break;
        case Layer::Kind::plain:
            break;
    }
    return parts > 1;
}

bool hasVisibleSublayer(const Layer& layer) {
    return std::any_of(layer.sublayers().begin(), layer.sublayers().end(),
                       [](const LayerRef& child) { return !child->isHidden(); });
}

QRectF logical(const Rect& windowRect, const PaintContext& ctx) {
    return ctx.base.mapRect(toQtRect(windowRect, ctx.height));
}

}  // namespace

void DisplayList::build(Layer& root, const PaintContext& ctx) {
    steps_.clear();
    collect(root, Placement{}, 1, ctx, true);
}

// The layer's own background and content as steps.
void DisplayList::collectOwn(Layer& layer, LayerState& state, const Presentation& p, const Placement& s, double opacity,
                             const PaintContext& ctx) {
    const Rect painted = paintedRect(layer, p, s, state);
    if (!painted.intersects(ctx.cull)) return;
    std::optional<Rect> clip = s.clip;
    if (layer.masksToBounds()) {
        Rect b = s.toWindow.apply(p.bounds);
        clip = clip ? clip->intersected(b) : b;
    }
    Step own;
    own.kind = Step::Kind::own;
    own.area = logical(painted, ctx);
    if (clip) own.clip = logical(*clip, ctx);
    own.opacity = opacity;
    own.layer = &layer;
    own.q = toQt(s.toWindow, ctx.height) * ctx.base;
    own.background = visibleColor(p.backgroundColor) && !p.bounds.isEmpty();
    switch (layer.kind()) {
        case Layer::Kind::shape: {
            const bool drawn =
                !p.path.isEmpty() && (visibleColor(p.fillColor) || (visibleColor(p.strokeColor) && p.lineWidth > 0));
            if (!drawn) break;
            QPointF at;
            if (auto raster = shapeRaster(state, p, own.q, ctx.dpr, &at)) {
                Step image;
                image.kind = Step::Kind::image;
                image.image = raster->image;
                image.at = at;
                image.area = QRectF(at, raster->image.deviceIndependentSize());
                image.raster = std::move(raster);
                image.clip = own.clip;
                image.opacity = opacity;
                if (own.background) {
                    own.p = p;
                    steps_.push_back(std::move(own));
                }
                steps_.push_back(std::move(image));
                return;
            }
            own.content = true;
            break;
        }
        case Layer::Kind::text: {
            const auto& text = static_cast<const TextLayer&>(layer);
            own.content = !text.string().empty() && visibleColor(text.foregroundColor());
            break;
        }
        case Layer::Kind::picture:
            own.content = static_cast<const PictureLayer&>(layer).contents() && !p.bounds.isEmpty();
            break;
        case Layer::Kind::plain:
            break;
    }
    if (!own.background && !own.content) return;
    own.p = p;
    steps_.push_back(std::move(own));
}

void DisplayList::collectContents(Layer& layer, LayerState& state, const Presentation& p, const Placement& s,
                                  double opacity, const PaintContext& ctx) {
    collectOwn(layer, state, p, s, opacity, ctx);
    Placement c = forSublayers(s, layer, p);
    if (c.clip && c.clip->isEmpty()) return;
    for (const LayerRef& child : layer.sublayers()) collect(*child, c, opacity, ctx, false);
}

// Draws the layer and its sublayers into an image first, to be put on the window at the layer's
// opacity: group opacity, and antialiased rounded masks.
void DisplayList::collectOffscreen(Layer& layer, LayerState& state, const Presentation& p, const Placement& s,
                                   double opacity, const PaintContext& ctx) {
    Rect area = subtreeRect(layer, p, s, ctx.t, ctx.states).intersected(ctx.cull);
    if (area.isEmpty()) return;
    const QRectF logicalArea = logical(area, ctx);
    const QRect device = QRectF(logicalArea.x() * ctx.dpr, logicalArea.y() * ctx.dpr, logicalArea.width() * ctx.dpr,
                                logicalArea.height() * ctx.dpr)
                             .toAlignedRect();
    if (device.isEmpty()) return;
    const QPointF origin(device.x() / ctx.dpr, device.y() / ctx.dpr);

    QImage image(device.size(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ctx.dpr);
    image.fill(Qt::transparent);
    {
        PaintContext inner = ctx;
        inner.base = ctx.base * QTransform::fromTranslate(-origin.x(), -origin.y());
        inner.cull = area;
        DisplayList innerList;
        innerList.collectContents(layer, state, p, s, 1, inner);
        QPainter ip(&image);
        ip.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
        const QSizeF size = image.deviceIndependentSize();
        {
            PixelWriter target(ip);
            innerList.replay(target, QRect(0, 0, int(std::ceil(size.width())), int(std::ceil(size.height()))));
        }
        if (layer.masksToBounds() && p.cornerRadius > 0) {
            // Clear everything outside the rounded bounds, with antialiased edges.
            ip.setClipping(false);
            ip.setOpacity(1);
            ip.setWorldTransform(toQt(s.toWindow, ctx.height) * inner.base);
            QPainterPath outside = boundsPath(p.bounds, p.cornerRadius);
            outside.addRect(ip.worldTransform().inverted().mapRect(QRectF(QPointF(), size)));
            outside.setFillRule(Qt::OddEvenFill);
            ip.setCompositionMode(QPainter::CompositionMode_Clear);
            ip.fillPath(outside, Qt::black);
        }
    }
    Step step;
    step.kind = Step::Kind::image;
    step.image = std::move(image);
    step.at = origin;
    step.area = QRectF(origin, step.image.deviceIndependentSize());
    if (s.clip) step.clip = logical(*s.clip, ctx);
    step.opacity = opacity * p.opacity;
    steps_.push_back(std::move(step));
}

void DisplayList::collect(Layer& layer, const Placement& parent, double opacity, const PaintContext& ctx, bool isRoot) {
    LayerState& state = ctx.states.of(layer);
    const Presentation& p = shown(layer, ctx.t, state);
    const Placement s = place(parent, p, isRoot);
    if (!s.visible) return;
    const bool group = p.opacity < 1 && needsGroup(layer, p);
    // A picture with nothing above it rounds its own corners as it is drawn (drawLayer).
    const bool roundedMask = layer.masksToBounds() && p.cornerRadius > 0 &&
                             !(layer.kind() == Layer::Kind::picture && !hasVisibleSublayer(layer));
    if (group || roundedMask) {
        collectOffscreen(layer, state, p, s, opacity, ctx);
    } else {
        collectContents(layer, state, p, s, opacity * p.opacity, ctx);
    }
}

namespace {

// Clears the strips of `r` around `whole` (logical pixels), then copies `image` placed at `at`
// into what `whole` covers of r.
void clearAndCopy(PixelWriter& target, const QRect& r, const QRect& whole, const QImage& image, QPointF at) {
    const QRect in = whole.intersected(r);
    target.clear({r.left(), r.top(), r.width(), in.top() - r.top()});
    target.clear({r.left(), in.bottom() + 1, r.width(), r.bottom() - in.bottom()});
    target.clear({r.left(), in.top(), in.left() - r.left(), in.height()});
    target.clear({in.right() + 1, in.top(), r.right() - in.right(), in.height()});
    target.copy(image, at, in);
}

}  // namespace

// Draws the step's image within `clip`, leaving out its raster's transparent middle (the inside
// of the lens's frame): only the bands of the clip around it are blended.
void DisplayList::drawAroundHole(QPainter& qp, const Step& step, const QRectF& clip) {
    const QRect hole = step.raster ? step.raster->hole() : QRect();
    if (hole.isEmpty()) {
        qp.drawImage(step.at, step.image);
        return;
    }
    const double dpr = step.image.devicePixelRatio();
    const QRectF inside = QRectF(step.at + QPointF(hole.topLeft()) / dpr, QSizeF(hole.size()) / dpr) & clip;
    if (inside.isEmpty()) {
        qp.drawImage(step.at, step.image);
        return;
    }
    const QRectF bands[4] = {
        {clip.left(), clip.top(), clip.width(), inside.top() - clip.top()},
        {clip.left(), inside.bottom(), clip.width(), clip.bottom() - inside.bottom()},
        {clip.left(), inside.top(), inside.left() - clip.left(), inside.height()},
        {inside.right(), inside.top(), clip.right() - inside.right(), inside.height()},
    };
    for (const QRectF& band : bands) {
        if (band.isEmpty()) continue;
        qp.setClipRect(band);
        qp.drawImage(step.at, step.image);
    }
}

std::vector<DisplayList::Step>::const_iterator DisplayList::firstIn(const QRect& r) const {
    return std::find_if(steps_.begin(), steps_.end(), [&](const Step& step) {
        return step.area.intersects(r) && (!step.clip || step.clip->intersects(r));
    });
}

std::optional<QRect> DisplayList::copiedWhole(const Step& step, const QRect& r) {
    if (step.kind != Step::Kind::image || step.opacity < 1 || (step.clip && !step.clip->contains(r))) {
        return std::nullopt;
    }
    const QRectF placed(step.at, step.image.deviceIndependentSize());
    const QRect whole = placed.toRect();
    if (QRectF(whole) != placed) return std::nullopt;
    return whole;
}

std::optional<DisplayList::Sole> DisplayList::soleRaster(const QRect& r) const {
    auto first = firstIn(r);
    if (first == steps_.end() || !first->raster || !copiedWhole(*first, r)) return std::nullopt;
    for (auto it = std::next(first); it != steps_.end(); ++it) {
        if (it->area.intersects(r)) return std::nullopt;
    }
    return Sole{first->raster.get(), first->at};
}

void DisplayList::replayCut(PixelWriter& target, const QRect& r, const Sole& sole) const {
    const QRect whole = QRectF(sole.at, sole.raster->image.deviceIndependentSize()).toRect();
    clearAndCopy(target, r, whole, sole.raster->cut(), sole.at);
}

// The first step over a cleared rectangle, when it is a raster placed at full opacity, is copied
// rather than blended: over a transparent background the two give the same pixels, and the copy
// saves clearing what it covers.
void DisplayList::replay(PixelWriter& target, const QRect& r) const {
    auto first = firstIn(r);
    bool copied = false;
    if (first != steps_.end()) {
        if (const std::optional<QRect> whole = copiedWhole(*first, r)) {
            clearAndCopy(target, r, *whole, first->image, first->at);
            copied = true;
        }
    }
    if (!copied) target.clear(r);
    if (first == steps_.end()) return;
    for (auto it = copied ? std::next(first) : first; it != steps_.end(); ++it) {
        const Step& step = *it;
        if (!step.area.intersects(r)) continue;
        const QRectF clip = step.clip ? step.clip->intersected(r) : QRectF(r);
        if (clip.isEmpty()) continue;
        QPainter& qp = target.painter();
        qp.setWorldTransform(QTransform());
        qp.setClipRect(clip);
        qp.setOpacity(step.opacity);
        if (step.kind == Step::Kind::image) {
            // Placed on whole device pixels, the image is copied pixel for pixel: without
            // smoothing the painter blends it directly instead of sampling it on worker threads.
            qp.setRenderHint(QPainter::SmoothPixmapTransform, false);
            drawAroundHole(qp, step, clip);
        } else {
            drawLayer(qp, *step.layer, step.p, step.q, step.background, step.content);
        }
    }
}

}  // namespace platform::qt
