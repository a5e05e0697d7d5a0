// The renderer of a window's layer tree: damage from the tree's changes, frames painted from a
// display list.
#include "platform/qt/LayerRenderer.h"

#include <cmath>

#include "platform/qt/PixelWriter.h"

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
