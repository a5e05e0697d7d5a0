// Shape rasters: drawn at a sub-pixel phase, reused while only whole-pixel moves happen.
#include "platform/qt/ShapeRaster.h"

#include <QPainter>
#include <cmath>

#include "platform/qt/LayerPainter.h"
#include "platform/qt/OpaqueCut.h"
#include "platform/qt/Placement.h"

namespace platform::qt {

// Keeps a shape's drawn image and hands it out again while its look and sub-pixel position stay
// the same. shapeRaster splits the device offset into whole pixels and a fraction, asks matches
// about the cached raster, and redraws on a difference. cut, cutShape and hole are worked out from
// the image on demand and kept with the raster, while cachedPathBox borrows its stored path box.
bool ShapeRaster::matches(const Presentation& p, const QTransform& lin, QPointF frac) const {
    auto same = [](const ColorRef& a, const ColorRef& b) { return (!a && !b) || (a && b && a->sameValue(*b)); };
    return lineWidth == p.lineWidth && linear == lin && fraction == frac && same(fill, p.fillColor) &&
           same(stroke, p.strokeColor) && path == p.path;
}

void ShapeRaster::makeCut() const {
    // Cutting works on a copy, so image stays whole. One run fills both cut_ and cutShape_, so
    // their getters may be called in either order.
    cut_ = image.copy();
    cutShape_ = cutOpaque(cut_, cut_.rect());
    cut_.setDevicePixelRatio(image.devicePixelRatio());
}

const QImage& ShapeRaster::cut() const {
    if (cut_.isNull()) makeCut();
    return cut_;
}

const QRegion& ShapeRaster::cutShape() const {
    if (cut_.isNull()) makeCut();
    return cutShape_;
}

const QRect& ShapeRaster::hole() const {
    static const QRect none;
    if (hole_) return *hole_;
    // The first request gets an empty rectangle; the pixel scan waits for the second, so a raster
    // asked only once never pays for it.
    if (++holeAsked_ < 2) return none;
    const QImage& img = image;
    auto clear = [&img](int x, int y) { return qAlpha(reinterpret_cast<const QRgb*>(img.constScanLine(y))[x]) == 0; };
    auto allClear = [&](const QRect& r) {
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if (!clear(x, y)) return false;
        return true;
    };
    QRect hole;
    const int cx = img.width() / 2, cy = img.height() / 2;
    // The format test must come before clear, which reads pixels as 32-bit values.
    if (img.format() == QImage::Format_ARGB32_Premultiplied && img.width() >= 8 && img.height() >= 8 && clear(cx, cy)) {
        // The transparent runs through the middle across and down, then shrunk on every side
        // until nothing in it is drawn.
        int l = cx, r = cx, t = cy, b = cy;
        while (l > 0 && clear(l - 1, cy)) --l;
        while (r < img.width() - 1 && clear(r + 1, cy)) ++r;
        while (t > 0 && clear(cx, t - 1)) --t;
        while (b < img.height() - 1 && clear(cx, b + 1)) ++b;
        // Both corners are inclusive. A 10 by 10 image with a one-pixel frame gives runs from 1 to
        // 8, an 8 by 8 hole that passes at once; rounded corners make it shrink further.
        hole = QRect(QPoint(l, t), QPoint(r, b));
        while (!hole.isEmpty() && !allClear(hole)) hole = hole.adjusted(1, 1, -1, -1);
    }
    // An empty result is stored too, so a failed search is not repeated.
    hole_ = hole.isEmpty() ? QRect() : hole;
    return *hole_;
}

Rect cachedPathBox(const LayerState* state, const Path& path) {
    // Only the path has to match: the box excludes the stroke, so changes of colour or width do
    // not affect it.
    if (state && state->raster && state->raster->path == path) return state->raster->pathBox;
    return path.boundingBox();
}

std::shared_ptr<const ShapeRaster> shapeRaster(LayerState& state, const Presentation& p, const QTransform& q,
                                               double dpr, QPointF* at) {
    const QTransform device = q * QTransform::fromScale(dpr, dpr);
    // floor keeps the fraction from 0 up to 1 for negative offsets too: -2.25 gives -3 and 0.75.
    const QPointF whole(std::floor(device.dx()), std::floor(device.dy()));
    const QPointF frac(device.dx() - whole.x(), device.dy() - whole.y());
    const QTransform linear(device.m11(), device.m12(), device.m21(), device.m22(), 0, 0);
    if (!state.raster || !state.raster->matches(p, linear, frac)) {
        const bool stroke = visibleColor(p.strokeColor) && p.lineWidth > 0;
        const Rect pathBox = p.path.boundingBox();
        const double out = stroke ? strokeOutset(p.path, p.lineWidth) : 0;
        const Rect box = pathBox.insetBy(-out, -out);
        const QRect pixels = device.mapRect(QRectF(box.minX(), box.minY(), box.width(), box.height())).toAlignedRect();
        // The product is formed in 64 bits, as two large int sides could overflow. When too large,
        // the old raster is dropped and `at` stays unset.
        if (qint64(pixels.width()) * pixels.height() > maxRasterPixels) {
            state.raster.reset();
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
        // Stored relative to the whole offset: pixels starting at 17 with whole 12 give 5, and
        // after a move by 3 the same raster lands at 20.
        raster->offset = pixels.topLeft() - whole.toPoint();
        raster->image = QImage(pixels.size(), QImage::Format_ARGB32_Premultiplied);
        raster->image.fill(Qt::transparent);
        {
            QPainter rp(&raster->image);
            rp.setRenderHint(QPainter::Antialiasing);
            rp.setWorldTransform(device * QTransform::fromTranslate(-pixels.x(), -pixels.y()));
            drawShape(rp, p);
        }
        // Set after drawing, because the painter would otherwise apply the ratio on top of the one
        // already in device.
        raster->image.setDevicePixelRatio(dpr);
        state.raster = std::move(raster);
    }
    const ShapeRaster& cached = *state.raster;
    *at = QPointF((whole.x() + cached.offset.x()) / dpr, (whole.y() + cached.offset.y()) / dpr);
    return state.raster;
}

}  // namespace platform::qt
