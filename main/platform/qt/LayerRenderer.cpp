// Paints layer trees with QPainter and turns the changes of a window's tree into damage.
#include "platform/qt/LayerRenderer.h"

#include <QFontMetricsF>
#include <QPainterPath>
#include <QPen>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <optional>

#include "platform/qt/QtBridge.h"

namespace platform::qt {

namespace {

// Antialiasing touches only pixels that the geometry reaches into, so whole pixels around the
// geometry hold all of it; half a point more absorbs rounding.
constexpr double paintMargin = 0.5;
// Glyphs may reach beyond the line's box (marks above and below Thai letters, overhangs), by up
// to this fraction of the font size.
constexpr double textOverflow = 0.4;
// Qt counts the miter limit in pen widths from the join point: 5 is the usual limit of 10 on the
// ratio of a miter's whole length to the line width.
constexpr double miterLimit = 5;

// Where a layer lands in the window and what limits it, in window points (y up).
struct Placement {
    Transform toWindow;        // layer coordinates to window coordinates
    bool visible = true;       // no hidden or fully transparent ancestor, nor the layer itself
    std::optional<Rect> clip;  // what the masks of the ancestors leave; none: no mask
};

Placement place(const Placement& parent, const Presentation& p, bool isRoot) {
    Placement s;
    // The root's bounds are the window's content: its bounds origin sits at the bottom-left.
    s.toWindow = isRoot ? Transform::translation(-p.bounds.origin.x, -p.bounds.origin.y)
                        : parent.toWindow.after(p.toSuperlayer());
    s.visible = parent.visible && !p.hidden && p.opacity > 0;
    s.clip = parent.clip;
    return s;
}

Placement forSublayers(const Placement& s, const Layer& layer, const Presentation& p) {
    Placement c = s;
    if (layer.masksToBounds()) {
        Rect b = s.toWindow.apply(p.bounds);
        c.clip = s.clip ? s.clip->intersected(b) : b;
    }
    return c;
}

bool visibleColor(const ColorRef& c) { return c && c->alpha > 0; }

QRectF toQtRect(const Rect& r, double height) { return {r.minX(), height - r.maxY(), r.width(), r.height()}; }
Rect fromQtRect(const QRectF& r, double height) { return {r.x(), height - r.y() - r.height(), r.width(), r.height()}; }

// Our layer-to-window transform followed by the flip into Qt's y-down window coordinates.
QTransform toQt(const Transform& t, double height) { return QTransform(t.a, -t.b, t.c, -t.d, t.tx, height - t.ty); }

QPainterPath toQPath(const Path& path) {
    QPainterPath q;
    q.setFillRule(Qt::WindingFill);
    for (const Path::Element& e : path.elements()) {
        switch (e.op) {
            case Path::Op::move:
                q.moveTo(e.pts[0].x, e.pts[0].y);
                break;
            case Path::Op::line:
                q.lineTo(e.pts[0].x, e.pts[0].y);
                break;
            case Path::Op::cubic:
                q.cubicTo(e.pts[0].x, e.pts[0].y, e.pts[1].x, e.pts[1].y, e.pts[2].x, e.pts[2].y);
                break;
            case Path::Op::close:
                q.closeSubpath();
                break;
        }
    }
    return q;
}

QPainterPath boundsPath(const Rect& b, double radius) {
    QPainterPath q;
    QRectF r(b.minX(), b.minY(), b.width(), b.height());
    radius = std::min(radius, 0.5 * std::min(b.width(), b.height()));
    if (radius > 0) {
        q.addRoundedRect(r, radius, radius);
    } else {
        q.addRect(r);
    }
    return q;
}

// How far a stroke reaches beyond the path: half the width, or up to the miter limit where
// straight segments can meet in corners.
double strokeOutset(const Path& path, double width) {
    bool corners = std::any_of(path.elements().begin(), path.elements().end(),
                               [](const Path::Element& e) { return e.op == Path::Op::line; });
    return corners ? width * miterLimit : width * 0.5;
}

QFont fontFor(const TextLayer& layer) {
    QFont f = layer.font() ? toQFont(*layer.font()) : QFont();
    // The layer's size wins over the font's own, in points drawn as logical pixels. Qt has no
    // fractional pixel size; a fractional size goes through points at the usual 96 dots per inch.
    const double size = layer.fontSize();
    if (size > 0 && size == std::round(size)) {
        f.setPixelSize(int(size));
    } else if (size > 0) {
        f.setPointSizeF(size * 72.0 / 96.0);
    }
    return f;
}

// The text's box in the layer: one line, its top at the top of the bounds, left-aligned or
// centred in the width. `ascent` receives the distance from the top to the baseline.
Rect textBox(const TextLayer& layer, const Rect& b, const QFont& font, const QString& text, double* ascent = nullptr) {
    QFontMetricsF fm(font);
    double w = fm.horizontalAdvance(text);
    double h = fm.ascent() + fm.descent();
    double x = layer.alignment() == TextLayer::Alignment::center ? b.midX() - 0.5 * w : b.minX();
    if (ascent) *ascent = fm.ascent();
    return {x, b.maxY() - h, w, h};
}

// A shape drawn once into an image of device pixels and then only copied while it moves by
// whole pixels: a halo that follows the pointer is a blit, not a new rasterisation per frame.
struct ShapeRaster {
    Path path;
    ColorRef fill, stroke;
    double lineWidth = 0;
    QTransform linear;  // the device transform without its translation
    QPointF fraction;   // the translation's part below a whole pixel
    QPoint offset;      // image origin minus the translation's whole pixels
    QImage image;
    Rect pathBox;  // the path's bounding box, kept since it is asked for every frame

    bool matches(const Presentation& p, const QTransform& lin, QPointF frac) const {
        auto same = [](const ColorRef& a, const ColorRef& b) { return (!a && !b) || (a && b && a->sameValue(*b)); };
        return lineWidth == p.lineWidth && linear == lin && fraction == frac && same(fill, p.fillColor) &&
               same(stroke, p.strokeColor) && path == p.path;
    }
};

// The bounding box of a shape layer's path, from its raster when that was drawn from this path.
Rect pathBox(const Layer& layer, const Path& path) {
    const auto* raster = static_cast<const ShapeRaster*>(layer.renderState.raster.get());
    if (raster && raster->path == path) return raster->pathBox;
    return path.boundingBox();
}

// The part of the layer's own coordinates that its own content (not its sublayers) paints.
Rect ownContent(const Layer& layer, const Presentation& p) {
    Rect r;
    if (visibleColor(p.backgroundColor) && !p.bounds.isEmpty()) r = p.bounds;
    switch (layer.kind()) {
        case Layer::Kind::shape: {
            const bool fill = visibleColor(p.fillColor);
            const bool stroke = visibleColor(p.strokeColor) && p.lineWidth > 0;
            if (p.path.isEmpty() || (!fill && !stroke)) break;
            Rect box = pathBox(layer, p.path);
            double out = stroke ? strokeOutset(p.path, p.lineWidth) : 0;
            r = r.united(box.insetBy(-out, -out));
            break;
        }
        case Layer::Kind::text: {
            const auto& text = static_cast<const TextLayer&>(layer);
            if (text.string().empty() || !visibleColor(text.foregroundColor())) break;
            QString s = QString::fromStdString(text.string());
            const double spill = textOverflow * text.fontSize();
            r = r.united(textBox(text, p.bounds, fontFor(text), s).insetBy(-spill, -spill));
            break;
        }
        case Layer::Kind::picture:
            if (static_cast<const PictureLayer&>(layer).contents() && !p.bounds.isEmpty()) r = r.united(p.bounds);
            break;
        case Layer::Kind::plain:
            break;
    }
    if (layer.masksToBounds()) r = r.intersected(p.bounds);
    return r;
}

// Window rectangle (y up) of a layer's own content, clipped by its ancestors' masks.
Rect paintedRect(const Layer& layer, const Presentation& p, const Placement& s) {
    if (!s.visible) return {};
    Rect local = ownContent(layer, p);
    if (local.isEmpty()) return {};
    Rect r = s.toWindow.apply(local).insetBy(-paintMargin, -paintMargin);
    return s.clip ? s.clip->intersected(r) : r;
}

// What a layer shows at `t`. A window's renderer hears of every change of the layers it shows,
// so it keeps each one's presentation for the frame time; `keep` is false elsewhere (a tree
// drawn once changes without telling anyone).
const Presentation& shown(Layer& layer, double t, bool keep, Presentation& scratch) {
    if (!keep) return scratch = layer.presentation(t);
    Layer::RenderState& state = layer.renderState;
    if (!state.shownValid || state.shownAt != t) {
        layer.presentInto(t, state.shown);
        state.shownAt = t;
        state.shownValid = true;
    }
    return state.shown;
}

// Union of what a layer and its sublayers paint.
Rect subtreeRect(const Layer& layer, const Presentation& p, const Placement& s, double t, bool keep) {
    Rect r = paintedRect(layer, p, s);
    Placement c = forSublayers(s, layer, p);
    for (const LayerRef& child : layer.sublayers()) {
        Presentation scratch;
        const Presentation& cp = shown(*child, t, keep, scratch);
        Placement cs = place(c, cp, false);
        if (cs.visible) r = r.united(subtreeRect(*child, cp, cs, t, keep));
    }
    return r;
}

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

// ---- Shape rasters -------------------------------------------------------------------------

// Rasters larger than this many device pixels are not kept; such shapes are drawn directly.
constexpr qint64 maxRasterPixels = 1 << 20;

void drawShape(QPainter& qp, const Presentation& p) {
    QPainterPath path = toQPath(p.path);
    if (visibleColor(p.fillColor)) qp.fillPath(path, toQColor(*p.fillColor));
    if (visibleColor(p.strokeColor) && p.lineWidth > 0) {
        QPen pen(toQColor(*p.strokeColor), p.lineWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        pen.setMiterLimit(miterLimit);
        qp.strokePath(path, pen);
    }
}

// The raster of a shape layer under `q` (layer to logical pixels), and where its top-left corner
// lands in logical pixels; null when the shape is too large to keep.
const ShapeRaster* rasterFor(Layer& layer, const Presentation& p, const QTransform& q, double dpr, QPointF* at) {
    const QTransform device = q * QTransform::fromScale(dpr, dpr);
    const QPointF whole(std::floor(device.dx()), std::floor(device.dy()));
    const QPointF frac(device.dx() - whole.x(), device.dy() - whole.y());
    const QTransform linear(device.m11(), device.m12(), device.m21(), device.m22(), 0, 0);
    auto cached = std::static_pointer_cast<ShapeRaster>(layer.renderState.raster);
    if (!cached || !cached->matches(p, linear, frac)) {
        const bool stroke = visibleColor(p.strokeColor) && p.lineWidth > 0;
        const Rect pathBox = p.path.boundingBox();
        const double out = stroke ? strokeOutset(p.path, p.lineWidth) : 0;
        const Rect box = pathBox.insetBy(-out, -out);
        const QRect pixels = device.mapRect(QRectF(box.minX(), box.minY(), box.width(), box.height())).toAlignedRect();
        if (qint64(pixels.width()) * pixels.height() > maxRasterPixels) {
            layer.renderState.raster.reset();
            return nullptr;
        }
        auto raster = std::make_shared<ShapeRaster>();
        raster->path = p.path;
        raster->pathBox = pathBox;
        raster->fill = p.fillColor;
        raster->stroke = p.strokeColor;
        raster->lineWidth = p.lineWidth;
        raster->linear = linear;
        raster->fraction = frac;
        raster->offset = pixels.topLeft() - whole.toPoint();
        raster->image = QImage(pixels.size(), QImage::Format_ARGB32_Premultiplied);
        raster->image.fill(Qt::transparent);
        {
            QPainter rp(&raster->image);
            rp.setRenderHint(QPainter::Antialiasing);
            rp.setWorldTransform(device * QTransform::fromTranslate(-pixels.x(), -pixels.y()));
            drawShape(rp, p);
        }
        raster->image.setDevicePixelRatio(dpr);
        layer.renderState.raster = raster;
        cached = std::move(raster);
    }
    *at = QPointF((whole.x() + cached->offset.x()) / dpr, (whole.y() + cached->offset.y()) / dpr);
    return cached.get();
}

// ---- Display list --------------------------------------------------------------------------

// One drawing step of a frame, in the painter's logical pixels. The tree is flattened once per
// frame into these, then replayed for each rectangle of the damage with a plain rectangular clip
// (Qt's fast blits work only under such clips).
struct Op {
    enum class Kind { image, own } kind = Kind::own;
    QRectF area;                 // what it may touch
    std::optional<QRectF> clip;  // the masks of its ancestors (and its own, for content)
    double opacity = 1;
    // image: a prepared raster, placed on whole device pixels.
    QImage image;
    QPointF at;
    // own: the layer's background and/or content drawn from its presentation.
    Layer* layer = nullptr;
    Presentation p;
    QTransform q;
    bool background = false, content = false;
};

struct PaintContext {
    double height;    // window height in logical pixels, for the flip
    QTransform base;  // the painter's transform of window coordinates
    double t;
    Rect cull;   // window rectangle (y up) that is being repainted
    double dpr;  // device pixels per logical pixel
    bool keep;   // presentations may be kept in the layers (see shown)
};

void collect(std::vector<Op>& ops, Layer& layer, const Placement& parent, double opacity, const PaintContext& ctx,
             bool isRoot);

// Row fills and copies for direct writes. The library's memset and memcpy take a slow path for
// rows of a few hundred bytes on some processors; these plain 16-byte loops are twice as fast
// there, and a small repaint is little else.
#if defined(__GNUC__) && !defined(__clang__)
#define SPOTLUMEN_NO_IDIOMS __attribute__((optimize("no-tree-loop-distribute-patterns")))
#else
#define SPOTLUMEN_NO_IDIOMS
#endif

SPOTLUMEN_NO_IDIOMS void clearRow(std::uint32_t* d, int n) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    int i = 0;
    for (; i + 4 <= n; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), zero);
    for (; i < n; ++i) d[i] = 0;
#else
    std::memset(d, 0, std::size_t(n) * 4);
#endif
}

SPOTLUMEN_NO_IDIOMS void copyRow(std::uint32_t* d, const std::uint32_t* s, int n) {
#if defined(__SSE2__)
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
    }
    for (; i < n; ++i) d[i] = s[i];
#else
    std::memcpy(d, s, std::size_t(n) * 4);
#endif
}

// Where a frame is painted. Clearing and copying whole pixels go straight to the memory of an
// image device when the painter draws on it untransformed, at a whole pixel ratio, unclipped:
// these two dominate a small repaint and need nothing of Qt's painting machinery.
class Target {
public:
    QImage* image = nullptr;  // set when it may be written directly
    int scale = 1;            // device pixels per logical pixel, for direct writes

    // Paints with `painter`, whose state is saved on first use and restored at the end.
    explicit Target(QPainter& painter) : device(painter.device()), external(&painter) {
        if (!painter.hasClipping() && painter.worldTransform().isIdentity()) useDirectly();
    }
    // Paints on `device`, opening a painter only when something needs one.
    explicit Target(QPaintDevice& paintDevice) : device(&paintDevice) { useDirectly(); }
    ~Target() {
        if (external && active) external->restore();
    }
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;

    // The painter (a repaint that only clears and copies never needs one).
    QPainter& painter() {
        if (!active) {
            if (external) {
                external->save();
                active = external;
            } else {
                active = &own.emplace(device);
            }
            active->setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing |
                                   QPainter::SmoothPixmapTransform);
        }
        return *active;
    }

    QRect devicePixels(const QRect& logical) const {
        return QRect(logical.x() * scale, logical.y() * scale, logical.width() * scale, logical.height() * scale)
            .intersected(image->rect());
    }

    // Sets `r` (logical pixels, whole) to transparent.
    void clear(const QRect& r) {
        if (r.isEmpty()) return;
        if (image) {
            const QRect d = devicePixels(r);
            if (d.isEmpty()) return;
            uchar* row = bits + d.y() * stride + d.x() * 4;
            for (int y = 0; y < d.height(); ++y, row += stride)
                clearRow(reinterpret_cast<std::uint32_t*>(row), d.width());
            return;
        }
        QPainter& qp = painter();
        qp.setClipping(false);
        qp.setWorldTransform(QTransform());
        qp.setCompositionMode(QPainter::CompositionMode_Source);
        qp.fillRect(r, Qt::transparent);
        qp.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }

    // Replaces the pixels of `r` under `raster` (placed at `at`, on whole device pixels) by the
    // raster's own.
    void copy(const QImage& raster, QPointF at, const QRect& r) {
        if (image && raster.format() == QImage::Format_ARGB32_Premultiplied &&
            raster.devicePixelRatio() == double(scale)) {
            const QPoint origin(int(std::lround(at.x() * scale)), int(std::lround(at.y() * scale)));
            const QRect d = devicePixels(r).intersected(QRect(origin, raster.size()));
            if (d.isEmpty()) return;
            uchar* row = bits + d.y() * stride + d.x() * 4;
            const uchar* src = raster.constScanLine(d.y() - origin.y()) + (d.x() - origin.x()) * 4;
            const qsizetype srcStride = raster.bytesPerLine();
            for (int y = 0; y < d.height(); ++y, row += stride, src += srcStride) {
                copyRow(reinterpret_cast<std::uint32_t*>(row), reinterpret_cast<const std::uint32_t*>(src), d.width());
            }
            return;
        }
        QPainter& qp = painter();
        qp.setWorldTransform(QTransform());
        qp.setOpacity(1);
        qp.setClipRect(r);
        qp.setCompositionMode(QPainter::CompositionMode_Source);
        qp.drawImage(at, raster);
        qp.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }

private:
    void useDirectly() {
        if (!device || device->devType() != QInternal::Image) return;
        auto* img = static_cast<QImage*>(device);
        const double dpr = img->devicePixelRatio();
        if (img->format() != QImage::Format_ARGB32_Premultiplied || dpr < 1 || dpr != std::round(dpr)) return;
        image = img;
        scale = int(dpr);
        bits = img->bits();
        stride = img->bytesPerLine();
    }

    QPaintDevice* device;
    QPainter* external = nullptr;
    QPainter* active = nullptr;
    std::optional<QPainter> own;
    uchar* bits = nullptr;
    qsizetype stride = 0;
};

void replay(Target& target, const std::vector<Op>& ops, const QRect& r);

void drawPicture(QPainter& qp, const PictureLayer& layer, const Presentation& p) {
    const Surface& s = *layer.contents();
    if (s.width() <= 0 || s.height() <= 0) return;
    // A view of the surface's pixels, not a copy: BGRA bytes are ARGB32 words on this machine.
    const QImage image(s.pixels(), s.width(), s.height(), qsizetype(s.stride()), QImage::Format_ARGB32_Premultiplied);
    const double W = s.width(), H = s.height();
    const Rect& cr = p.contentsRect;
    // The contents rectangle in pixels of the surface, rows from the top.
    const double sx0 = cr.minX() * W, sx1 = cr.maxX() * W;
    const double sy0 = (1 - cr.maxY()) * H, sy1 = (1 - cr.minY()) * H;
    if (!(sx1 > sx0) || !(sy1 > sy0)) return;
    const Rect& b = p.bounds;
    // Target in the layer's width (u) and height from its top (v).
    const double u0 = b.minX(), u1 = b.maxX(), v0 = 0, v1 = b.height();
    auto mapU = [&](double x) { return std::clamp(u0 + (x - sx0) * (u1 - u0) / (sx1 - sx0), u0, u1); };
    auto mapV = [&](double y) { return std::clamp(v0 + (y - sy0) * (v1 - v0) / (sy1 - sy0), v0, v1); };
    const double cx0 = std::clamp(sx0, 0.0, W), cx1 = std::clamp(sx1, 0.0, W);
    const double cy0 = std::clamp(sy0, 0.0, H), cy1 = std::clamp(sy1, 0.0, H);
    // Three columns and three rows: the part of the rectangle inside the surface in the middle;
    // beyond it the edge column, row or corner pixel, stretched. Qt samples only inside the
    // source rectangle given, so a one-pixel strip repeats exactly that edge.
    const double us[4] = {u0, mapU(cx0), mapU(cx1), u1};
    const double vs[4] = {v0, mapV(cy0), mapV(cy1), v1};
    const double srcX[3][2] = {{0, 1}, {cx0, cx1 - cx0}, {W - 1, 1}};
    const double srcY[3][2] = {{0, 1}, {cy0, cy1 - cy0}, {H - 1, 1}};
    for (int row = 0; row < 3; ++row) {
        if (!(vs[row + 1] > vs[row]) || !(srcY[row][1] > 0)) continue;
        for (int col = 0; col < 3; ++col) {
            if (!(us[col + 1] > us[col]) || !(srcX[col][1] > 0)) continue;
            QRectF target(us[col], vs[row], us[col + 1] - us[col], vs[row + 1] - vs[row]);
            QRectF source(srcX[col][0], srcY[row][0], srcX[col][1], srcY[row][1]);
            qp.drawImage(target, image, source);
        }
    }
}

// Draws the layer's background and/or content in layer-to-logical transform `q`.
void drawOwn(QPainter& qp, const Op& op) {
    const Presentation& p = op.p;
    const Rect& b = p.bounds;
    qp.setWorldTransform(op.q);
    if (op.background) qp.fillPath(boundsPath(b, p.cornerRadius), toQColor(*p.backgroundColor));
    if (!op.content) return;
    // For images and text: the layer's coordinates with y down from the top of the bounds.
    const QTransform fromTop = QTransform(1, 0, 0, -1, 0, b.maxY()) * op.q;
    switch (op.layer->kind()) {
        case Layer::Kind::shape:
            drawShape(qp, p);
            break;
        case Layer::Kind::text: {
            const auto& text = static_cast<const TextLayer&>(*op.layer);
            QFont font = fontFor(text);
            QString s = QString::fromStdString(text.string());
            double ascent = 0;
            Rect box = textBox(text, b, font, s, &ascent);
            qp.setWorldTransform(fromTop);
            qp.setFont(font);
            qp.setPen(toQColor(*text.foregroundColor()));
            // One shaped run: Qt's text engine forms the Thai clusters.
            qp.drawText(QPointF(box.minX(), ascent), s);
            break;
        }
        case Layer::Kind::picture: {
            const auto& picture = static_cast<const PictureLayer&>(*op.layer);
            qp.setWorldTransform(fromTop);
            qp.setRenderHint(QPainter::SmoothPixmapTransform,
                             picture.magnificationFilter() == PictureLayer::Filter::linear);
            drawPicture(qp, picture, p);
            break;
        }
        case Layer::Kind::plain:
            break;
    }
}

QRectF logical(const Rect& windowRect, const PaintContext& ctx) {
    return ctx.base.mapRect(toQtRect(windowRect, ctx.height));
}

// The layer's own background and content as steps.
void collectOwn(std::vector<Op>& ops, Layer& layer, const Presentation& p, const Placement& s, double opacity,
                const PaintContext& ctx) {
    const Rect painted = paintedRect(layer, p, s);
    if (!painted.intersects(ctx.cull)) return;
    std::optional<Rect> clip = s.clip;
    if (layer.masksToBounds()) {
        Rect b = s.toWindow.apply(p.bounds);
        clip = clip ? clip->intersected(b) : b;
    }
    Op own;
    own.kind = Op::Kind::own;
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
            if (const ShapeRaster* raster = rasterFor(layer, p, own.q, ctx.dpr, &at)) {
                Op image;
                image.kind = Op::Kind::image;
                image.image = raster->image;
                image.at = at;
                image.area = QRectF(at, raster->image.deviceIndependentSize());
                image.clip = own.clip;
                image.opacity = opacity;
                if (own.background) {
                    own.p = p;
                    ops.push_back(std::move(own));
                }
                ops.push_back(std::move(image));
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
    ops.push_back(std::move(own));
}

void collectContents(std::vector<Op>& ops, Layer& layer, const Presentation& p, const Placement& s, double opacity,
                     const PaintContext& ctx) {
    collectOwn(ops, layer, p, s, opacity, ctx);
    Placement c = forSublayers(s, layer, p);
    if (c.clip && c.clip->isEmpty()) return;
    for (const LayerRef& child : layer.sublayers()) collect(ops, *child, c, opacity, ctx, false);
}

// Draws the layer and its sublayers into an image first, to be put on the window at the layer's
// opacity: group opacity, and antialiased rounded masks.
void collectOffscreen(std::vector<Op>& ops, Layer& layer, const Presentation& p, const Placement& s, double opacity,
                      const PaintContext& ctx) {
    Rect area = subtreeRect(layer, p, s, ctx.t, ctx.keep).intersected(ctx.cull);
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
        std::vector<Op> innerOps;
        collectContents(innerOps, layer, p, s, 1, inner);
        QPainter ip(&image);
        ip.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
        const QSizeF size = image.deviceIndependentSize();
        Target target(ip);
        replay(target, innerOps, QRect(0, 0, int(std::ceil(size.width())), int(std::ceil(size.height()))));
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
    Op op;
    op.kind = Op::Kind::image;
    op.image = std::move(image);
    op.at = origin;
    op.area = QRectF(origin, op.image.deviceIndependentSize());
    if (s.clip) op.clip = logical(*s.clip, ctx);
    op.opacity = opacity * p.opacity;
    ops.push_back(std::move(op));
}

void collect(std::vector<Op>& ops, Layer& layer, const Placement& parent, double opacity, const PaintContext& ctx,
             bool isRoot) {
    Presentation scratch;
    const Presentation& p = shown(layer, ctx.t, ctx.keep, scratch);
    const Placement s = place(parent, p, isRoot);
    if (!s.visible) return;
    const bool group = p.opacity < 1 && needsGroup(layer, p);
    const bool roundedMask = layer.masksToBounds() && p.cornerRadius > 0;
    if (group || roundedMask) {
        collectOffscreen(ops, layer, p, s, opacity, ctx);
    } else {
        collectContents(ops, layer, p, s, opacity * p.opacity, ctx);
    }
}

// Paints the steps that touch `r` (logical pixels, whole) after clearing it. The first step over
// a cleared rectangle, when it is a raster placed at full opacity, is copied rather than blended:
// over a transparent background the two give the same pixels, and the copy saves clearing what
// it covers.
void replay(Target& target, const std::vector<Op>& ops, const QRect& r) {
    auto first = std::find_if(ops.begin(), ops.end(), [&](const Op& op) {
        return op.area.intersects(r) && (!op.clip || op.clip->intersects(r));
    });
    bool copied = false;
    if (first != ops.end() && first->kind == Op::Kind::image && first->opacity >= 1 &&
        (!first->clip || first->clip->contains(r))) {
        const QRectF placed(first->at, first->image.deviceIndependentSize());
        const QRect whole = placed.toRect();
        if (QRectF(whole) == placed) {
            // Clear the strips of r around the raster, then copy the raster.
            const QRect in = whole.intersected(r);
            target.clear({r.left(), r.top(), r.width(), in.top() - r.top()});
            target.clear({r.left(), in.bottom() + 1, r.width(), r.bottom() - in.bottom()});
            target.clear({r.left(), in.top(), in.left() - r.left(), in.height()});
            target.clear({in.right() + 1, in.top(), r.right() - in.right(), in.height()});
            target.copy(first->image, first->at, in);
            copied = true;
        }
    }
    if (!copied) target.clear(r);
    if (first == ops.end()) return;
    for (auto it = copied ? std::next(first) : first; it != ops.end(); ++it) {
        const Op& op = *it;
        if (!op.area.intersects(r)) continue;
        const QRectF clip = op.clip ? op.clip->intersected(r) : QRectF(r);
        if (clip.isEmpty()) continue;
        QPainter& qp = target.painter();
        qp.setWorldTransform(QTransform());
        qp.setClipRect(clip);
        qp.setOpacity(op.opacity);
        if (op.kind == Op::Kind::image) {
            qp.drawImage(op.at, op.image);
        } else {
            drawOwn(qp, op);
        }
    }
}

QRect windowRect(QSizeF size) { return QRect(0, 0, int(std::ceil(size.width())), int(std::ceil(size.height()))); }

void resetPainted(Layer& layer) {
    layer.renderState = {};
    for (const LayerRef& child : layer.sublayers()) resetPainted(*child);
}

}  // namespace

// ---- LayerRenderer -----------------------------------------------------------------------

LayerRenderer::LayerRenderer(std::function<void()> requestFrame) : requestFrame_(std::move(requestFrame)) {}

LayerRenderer::~LayerRenderer() {
    if (root_ && root_->host() == this) root_->setHost(nullptr);
}

void LayerRenderer::setRoot(LayerRef root, QSizeF windowSize) {
    if (root != root_) {
        if (root_) {
            if (root_->host() == this) root_->setHost(nullptr);
            resetPainted(*root_);
        }
        dirty_.clear();
        animating_.clear();
        root_ = std::move(root);
        if (root_) {
            resetPainted(*root_);
            root_->setHost(this);
        }
    }
    windowSize_ = windowSize;
    pending_ = windowRect(windowSize);
    if (root_) queue(*root_);
    request();
}

void LayerRenderer::request() {
    if (framePending_) return;
    framePending_ = true;
    if (requestFrame_) requestFrame_();
}

void LayerRenderer::queue(Layer& layer) {
    layer.renderState.dirty = true;
    layer.renderState.shownValid = false;
    if (layer.renderState.queued) return;
    layer.renderState.queued = true;
    dirty_.push_back(layer.weak_from_this());
}

void LayerRenderer::layerChanged(Layer& layer) {
    if (!root_ || layer.root() != root_.get()) return;
    queue(layer);
    request();
}

void LayerRenderer::layerRemoved(Layer& layer) {
    forgetSubtree(layer);
    request();
}

// The subtree no longer shows here: repaint where it was, and drop what was kept for it.
void LayerRenderer::forgetSubtree(Layer& layer) {
    if (!layer.renderState.painted.isEmpty()) {
        pending_ += toQtRect(layer.renderState.painted, windowSize_.height())
                        .toAlignedRect()
                        .intersected(windowRect(windowSize_));
    }
    layer.renderState = {};
    for (const LayerRef& child : layer.sublayers()) forgetSubtree(*child);
}

void LayerRenderer::damageSubtree(Layer& layer, double t, std::vector<QRect>& out) {
    // What the sublayers of `l` inherit, from the root down.
    auto inherited = [&](auto& self, Layer& l) -> Placement {
        Placement up = l.superlayer() ? self(self, *l.superlayer()) : Placement{};
        Presentation scratch;
        const Presentation& p = shown(l, t, true, scratch);
        return forSublayers(place(up, p, &l == root_.get()), l, p);
    };
    const Placement parent = layer.superlayer() ? inherited(inherited, *layer.superlayer()) : Placement{};
    const double height = windowSize_.height();
    auto visit = [&](auto& self, Layer& l, const Placement& up) -> void {
        Presentation scratch;
        const Presentation& p = shown(l, t, true, scratch);
        Placement s = place(up, p, &l == root_.get());
        Rect now = paintedRect(l, p, s);
        Layer::RenderState& state = l.renderState;
        if (!state.painted.isEmpty()) out.push_back(toQtRect(state.painted, height).toAlignedRect());
        if (!now.isEmpty()) out.push_back(toQtRect(now, height).toAlignedRect());
        state.painted = now;
        state.dirty = false;
        state.queued = false;  // covered now, also when it comes later in the list
        if (l.hasAnimations() && !state.tracked) {
            state.tracked = true;
            animating_.push_back(l.weak_from_this());
        }
        Placement c = forSublayers(s, l, p);
        for (const LayerRef& child : l.sublayers()) self(self, *child, c);
    };
    visit(visit, layer, parent);
}

QRegion LayerRenderer::takeDamage(double t) {
    QRegion out = pending_;
    pending_ = QRegion();
    // Layers with animations: damaged while one runs, and once more when the last one ends.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < animating_.size(); ++i) {
        LayerRef l = animating_[i].lock();
        if (!l || !l->renderState.tracked) continue;
        if (!root_ || l->root() != root_.get()) {
            l->renderState.tracked = false;
            continue;
        }
        const bool ended = l->dropEndedAnimations(t);
        if (ended || l->isAnimatingAt(t)) queue(*l);
        if (l->hasAnimations()) {
            if (kept != i) animating_[kept] = std::move(animating_[i]);
            ++kept;
        } else {
            l->renderState.tracked = false;
        }
    }
    animating_.resize(kept);

    // Both lists keep their capacity from frame to frame.
    rects_.clear();
    changed_.clear();
    changed_.swap(dirty_);
    for (const auto& weak : changed_) {
        LayerRef l = weak.lock();
        if (l && l->renderState.queued && root_ && l->root() == root_.get()) damageSubtree(*l, t, rects_);
        if (l) l->renderState.queued = false;
    }
    changed_.clear();
    const QRect window = windowRect(windowSize_);
    for (const QRect& r : rects_) {
        QRect clipped = r.intersected(window);
        if (!clipped.isEmpty()) out += clipped;
    }
    // While animations run the window asks for the next frame itself.
    framePending_ = !animating_.empty();
    return out;
}

bool LayerRenderer::needsFrame(double t) const {
    if (!pending_.isEmpty()) return true;
    for (const auto& weak : dirty_) {
        LayerRef l = weak.lock();
        if (l && l->renderState.queued) return true;
    }
    for (const auto& weak : animating_) {
        LayerRef l = weak.lock();
        if (l && l->renderState.tracked && (l->hasAnimations() || l->isAnimatingAt(t))) return true;
    }
    return false;
}

namespace {

// A window's frame: its tree (if any) in a window `height` logical pixels high, drawn at `t`
// inside `region` through `base`, the painter's transform of window coordinates.
void paintFrame(Target& target, Layer* root, double height, const QTransform& base, double dpr, const QRegion& region,
                double t) {
    PaintContext ctx{height, base, t, fromQtRect(QRectF(region.boundingRect()), height), dpr, true};
    std::vector<Op> ops;
    ops.reserve(16);
    if (root) collect(ops, *root, Placement{}, 1, ctx, true);
    // Few rectangles that nearly fill their bounding box (a ring moved by a few points gives
    // three bands) are painted as that one box: one pass instead of three costs less than the
    // few extra pixels. Their content is the same either way.
    const QRect box = region.boundingRect();
    qint64 area = 0;
    for (const QRect& r : region) area += qint64(r.width()) * r.height();
    if (qint64(box.width()) * box.height() * 4 <= area * 5) {
        replay(target, ops, base.mapRect(box));
    } else {
        for (const QRect& r : region) replay(target, ops, base.mapRect(r));
    }
}

}  // namespace

void LayerRenderer::paint(QPainter& painter, const QRegion& region, double t) {
    if (region.isEmpty()) return;
    Target target(painter);
    paintFrame(target, root_.get(), windowSize_.height(), painter.worldTransform(),
               painter.device()->devicePixelRatioF(), region, t);
}

void LayerRenderer::paint(QPaintDevice& device, const QRegion& region, double t) {
    if (region.isEmpty()) return;
    Target target(device);
    paintFrame(target, root_.get(), windowSize_.height(), QTransform(), device.devicePixelRatioF(), region, t);
}

void renderTree(QImage& image, Layer& root, double t) {
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    const QSizeF size = image.deviceIndependentSize();
    PaintContext ctx{size.height(), QTransform(), t, Rect{0, 0, size.width(), size.height()}, image.devicePixelRatio(),
                     false};
    std::vector<Op> ops;
    collect(ops, root, Placement{}, 1, ctx, true);
    Target target(painter);
    replay(target, ops, QRect(0, 0, int(std::ceil(size.width())), int(std::ceil(size.height()))));
}

}  // namespace platform::qt
