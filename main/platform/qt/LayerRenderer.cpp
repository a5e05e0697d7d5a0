// The renderer of a window's layer tree: damage from the tree's changes, frames painted from a
// display list, and the opaque cut for windows shown without a compositing manager.
#include "platform/qt/LayerRenderer.h"

#include <algorithm>
#include <cmath>

#include "platform/qt/OpaqueCut.h"
#include "platform/qt/PixelWriter.h"
#include "platform/qt/ShapeRaster.h"

namespace platform::qt {

namespace {

// Few rectangles that nearly fill their bounding box (a ring moved by a few points gives three
// bands) are painted as that one box: one pass instead of three costs less than the few extra
// pixels. Their content is the same either way.
QRegion paintedBoxes(const QRegion& region) {
    const QRect box = region.boundingRect();
    qint64 area = 0;
    for (const QRect& r : region) area += qint64(r.width()) * r.height();
    if (qint64(box.width()) * box.height() * 4 <= area * 5) return box;
    return region;
}

QRect devicePixels(const QRect& logical, double dpr) {
    if (dpr == 1.0) return logical;
    return QRectF(logical.x() * dpr, logical.y() * dpr, logical.width() * dpr, logical.height() * dpr).toAlignedRect();
}

// A scratch larger than this many pixels (a whole window repainted) is not kept between frames.
constexpr qint64 maxKeptScratch = 1 << 20;

}  // namespace

LayerRenderer::LayerRenderer(std::function<void()> requestFrame) : requestFrame_(std::move(requestFrame)) {}

LayerRenderer::~LayerRenderer() {
    if (root_ && root_->host() == this) root_->setHost(nullptr);
}

void LayerRenderer::setRoot(LayerRef root, QSizeF windowSize) {
    if (root != root_) {
        if (root_ && root_->host() == this) root_->setHost(nullptr);
        root_ = std::move(root);
        if (root_) root_->setHost(this);
    }
    windowSize_ = windowSize;
    damage_.reset(root_.get(), windowSize);
    request();
}

void LayerRenderer::request() {
    if (framePending_) return;
    framePending_ = true;
    if (requestFrame_) requestFrame_();
}

void LayerRenderer::layerChanged(Layer& layer) {
    if (!root_ || layer.root() != root_.get()) return;
    damage_.changed(layer);
    request();
}

void LayerRenderer::layerRemoved(Layer& layer) {
    damage_.removed(layer);
    request();
}

QRegion LayerRenderer::takeDamage(double t) {
    QRegion out = damage_.take(t);
    // While animations run the window asks for the next frame itself.
    framePending_ = damage_.animating();
    return out;
}

bool LayerRenderer::needsFrame(double t) const { return damage_.pending(t); }

void LayerRenderer::paintFrame(PixelWriter& target, const QTransform& base, double dpr, const QRegion& region,
                               double t) {
    const double height = windowSize_.height();
    if (root_) {
        list_.build(*root_, {height, base, t, fromQtRect(QRectF(region.boundingRect()), height), dpr, states_});
    } else {
        list_.clear();
    }
    for (const QRect& box : paintedBoxes(region)) list_.replay(target, base.mapRect(box));
}

void LayerRenderer::paint(QPainter& painter, const QRegion& region, double t) {
    if (region.isEmpty()) return;
    PixelWriter target(painter);
    paintFrame(target, painter.worldTransform(), painter.device()->devicePixelRatioF(), region, t);
}

void LayerRenderer::paint(QPaintDevice& device, const QRegion& region, double t) {
    if (region.isEmpty()) return;
    PixelWriter target(device);
    paintFrame(target, QTransform(), device.devicePixelRatioF(), region, t);
}

void LayerRenderer::paintShaped(QPaintDevice& device, const QRegion& region, double t, QRegion& shape) {
    if (region.isEmpty()) return;
    const double dpr = device.devicePixelRatioF();
    const double height = windowSize_.height();
    auto* image = device.devType() == QInternal::Image ? static_cast<QImage*>(&device) : nullptr;
    const QRect bounds = image ? image->rect() : devicePixels(QRect(QPoint(), windowSize_.toSize()), dpr);
    // The window's own pixels can be cut where they are drawn; any other format (16-bit, 30-bit,
    // or 24-bit without alpha) is drawn through a premultiplied scratch.
    const bool inPlace = image && image->format() == QImage::Format_ARGB32_Premultiplied;
    const Rect cull = fromQtRect(QRectF(region.boundingRect()), height);
    if (root_) {
        list_.build(*root_, {height, QTransform(), t, cull, dpr, states_});
    } else {
        list_.clear();
    }
    const bool wholeRatio = dpr == std::round(dpr);
    for (const QRect& box : paintedBoxes(region)) {
        const QRect d = devicePixels(box, dpr) & bounds;
        if (d.isEmpty()) continue;
        shape -= d;
        // The halo moving over nothing: the cut of its raster, made once, is all of this box.
        if (const auto sole = wholeRatio ? list_.soleRaster(box) : std::nullopt) {
            const QPoint origin(int(std::lround(sole->at.x() * dpr)), int(std::lround(sole->at.y() * dpr)));
            const QRegion kept = sole->raster->cutShape().translated(origin) & d;
            if (inPlace) {
                PixelWriter target(device);
                list_.replayCut(target, box, *sole);
            } else {
                putCut(device, sole->raster->cut(), origin, kept);
            }
            shape += kept;
            continue;
        }
        if (inPlace) {
            {
                PixelWriter target(device);
                list_.replay(target, box);
            }
            shape += cutOpaque(*image, d);
            continue;
        }
        if (scratch_.width() < d.width() || scratch_.height() < d.height()) {
            scratch_ = QImage(std::max(scratch_.width(), d.width()), std::max(scratch_.height(), d.height()),
                              QImage::Format_ARGB32_Premultiplied);
        }
        QImage view(scratch_.bits(), d.width(), d.height(), scratch_.bytesPerLine(),
                    QImage::Format_ARGB32_Premultiplied);
        view.setDevicePixelRatio(dpr);
        {
            // The box's own steps, placed in the scratch.
            const QTransform base = QTransform::fromTranslate(-d.x() / dpr, -d.y() / dpr);
            DisplayList boxList;
            if (root_) boxList.build(*root_, {height, base, t, fromQtRect(QRectF(box), height), dpr, states_});
            PixelWriter target(view);
            boxList.replay(target, base.mapRect(box));
        }
        const QRegion kept = cutOpaque(view, view.rect()).translated(d.topLeft());
        putCut(device, view, d.topLeft(), kept);
        shape += kept;
    }
    if (qint64(scratch_.width()) * scratch_.height() > maxKeptScratch) scratch_ = QImage();
}

void renderTree(QImage& image, Layer& root, double t) {
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    const QSizeF size = image.deviceIndependentSize();
    // A tree drawn once: its states live as long as this drawing.
    LayerStates states;
    DisplayList list;
    list.build(root, {size.height(), QTransform(), t, Rect{0, 0, size.width(), size.height()}, image.devicePixelRatio(),
                      states});
    PixelWriter target(painter);
    list.replay(target, QRect(0, 0, int(std::ceil(size.width())), int(std::ceil(size.height()))));
}

}  // namespace platform::qt
