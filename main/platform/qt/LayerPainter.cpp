// Painting of each kind of layer: backgrounds with rounded corners, shapes, one line of shaped
// text, and pictures through their contents rectangle with repeating edges.
#include "platform/qt/LayerPainter.h"

#include <QPen>
#include <algorithm>

#include "platform/qt/PictureScaler.h"
#include "platform/qt/Placement.h"
#include "platform/qt/QtBridge.h"

namespace platform::qt {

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

void drawShape(QPainter& qp, const Presentation& p) {
    QPainterPath path = toQPath(p.path);
    if (visibleColor(p.fillColor)) qp.fillPath(path, toQColor(*p.fillColor));
    if (visibleColor(p.strokeColor) && p.lineWidth > 0) {
        QPen pen(toQColor(*p.strokeColor), p.lineWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        pen.setMiterLimit(miterLimit);
        qp.strokePath(path, pen);
    }
}

namespace {

// The contents rectangle in pixels of the surface, rows from the top.
struct SourceRect {
    double x0, y0, x1, y1;
};
SourceRect sourceOf(const Surface& s, const Rect& cr) {
    const double W = s.width(), H = s.height();
    return {cr.minX() * W, (1 - cr.maxY()) * H, cr.maxX() * W, (1 - cr.minY()) * H};
}

// Draws the picture (and the background below it, when `background`) straight into the pixels of
// an image being painted, when the painter allows it: no opacity, blending source over, and a
// transform that only scales and moves. The corners are rounded here when the layer masks to
// rounded bounds, so that the picture needs no image of its own to be cut from. `fromTop` maps
// the layer's width and height from its top to the painter's coordinates.
bool drawPictureDirectly(QPainter& qp, const PictureLayer& layer, const Presentation& p, const QTransform& fromTop,
                         bool background) {
    QPaintDevice* device = qp.device();
    if (!device || device->devType() != QInternal::Image) return false;
    if (qp.opacity() < 1 || qp.compositionMode() != QPainter::CompositionMode_SourceOver) return false;
    auto& image = *static_cast<QImage*>(device);
    const double dpr = image.devicePixelRatio();
    const QTransform toPixels = fromTop * QTransform::fromScale(dpr, dpr);
    if (toPixels.type() > QTransform::TxScale || toPixels.m11() <= 0 || toPixels.m22() <= 0) return false;
    const Rect& b = p.bounds;
    const double radius = layer.masksToBounds() ? std::min(p.cornerRadius, 0.5 * std::min(b.width(), b.height())) : 0;
    if (radius > 0 && toPixels.m11() != toPixels.m22()) return false;
    PictureDraw d;
    d.surface = layer.contents().get();
    const SourceRect src = sourceOf(*d.surface, p.contentsRect);
    d.sx0 = src.x0, d.sy0 = src.y0, d.sx1 = src.x1, d.sy1 = src.y1;
    d.target = toPixels.mapRect(QRectF(b.minX(), 0, b.width(), b.height()));
    d.clip = qp.hasClipping() ? toPixels.mapRect(qp.clipBoundingRect()) : QRectF(image.rect());
    d.radius = radius > 0 ? radius * toPixels.m11() : 0;
    if (background) d.under = qPremultiply(toQColor(*p.backgroundColor).rgba());
    d.linear = layer.magnificationFilter() == PictureLayer::Filter::linear;
    return drawPictureInto(image, d);
}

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

}  // namespace

void drawLayer(QPainter& qp, const Layer& layer, const Presentation& p, const QTransform& q, bool background,
               bool content) {
    const Rect& b = p.bounds;
    // For images and text: the layer's coordinates with y down from the top of the bounds.
    const QTransform fromTop = QTransform(1, 0, 0, -1, 0, b.maxY()) * q;
    // A picture whose pixels stay in the display server has nothing to draw here: its background
    // shows, as for no picture.
    if (content && layer.kind() == Layer::Kind::picture) {
        const SurfaceRef& contents = static_cast<const PictureLayer&>(layer).contents();
        if (!contents || !contents->pixels()) content = false;
    }
    if (content && layer.kind() == Layer::Kind::picture &&
        drawPictureDirectly(qp, static_cast<const PictureLayer&>(layer), p, fromTop, background))
        return;
    qp.setWorldTransform(q);
    if (background) qp.fillPath(boundsPath(b, p.cornerRadius), toQColor(*p.backgroundColor));
    if (!content) return;
    switch (layer.kind()) {
        case Layer::Kind::shape:
            drawShape(qp, p);
            break;
        case Layer::Kind::text: {
            const auto& text = static_cast<const TextLayer&>(layer);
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
            const auto& picture = static_cast<const PictureLayer&>(layer);
            // Rounded bounds that mask the picture clip it here (without antialiasing) when
            // the painter cannot take it directly.
            if (picture.masksToBounds() && p.cornerRadius > 0)
                qp.setClipPath(boundsPath(b, p.cornerRadius), Qt::IntersectClip);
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

}  // namespace platform::qt
