// Draws layer trees with QPainter, and keeps the damage of a window's tree so that each frame
// repaints only what changed.
//
// Coordinates: layers use points with y up; Qt uses logical pixels with y down. A window of
// height H shows the root's bounds with bounds.origin at its bottom-left corner, so a root point
// (x, y) lands at Qt's (x - origin.x, H - (y - origin.y)). Painting is done in logical pixels on
// whatever device pixel ratio the paint device has, so a window or image backed by more pixels
// per point draws crisp.
#pragma once

#include <QImage>
#include <QPainter>
#include <QRegion>
#include <QSizeF>
#include <functional>
#include <memory>
#include <vector>

#include "platform/Layer.h"
#include "platform/qt/DamageTracker.h"
#include "platform/qt/DisplayList.h"
#include "platform/qt/LayerStates.h"

namespace platform::qt {

class PixelWriter;

// The host of one window's layer tree. Every change in the tree reaches it; it turns them into
// damage: the old and new painted rectangles of each changed layer and its sublayers, the old
// rectangles of removed layers, every layer whose animation runs at the frame time, and each
// layer once more when its last animation ends. A window calls takeDamage, then paint, once per
// frame, and asks for another frame while needsFrame holds.
class LayerRenderer : public LayerHost {
public:
    // `requestFrame` is called when something needs painting and no frame is pending.
    explicit LayerRenderer(std::function<void()> requestFrame);
    ~LayerRenderer() override;
    LayerRenderer(const LayerRenderer&) = delete;
    LayerRenderer& operator=(const LayerRenderer&) = delete;

    // Shows `root` (it becomes this renderer's; null shows nothing) in a window of `windowSize`
    // logical pixels. The whole window is damaged. Also the call for a resize.
    void setRoot(LayerRef root, QSizeF windowSize);
    const LayerRef& root() const { return root_; }
    QSizeF windowSize() const { return windowSize_; }

    // What must be repainted for a frame shown at media time `t`, in Qt logical pixels, as a set
    // of rectangles. Records what each layer paints at `t`; empty when nothing changed and no
    // animation runs. Also ends the pending frame.
    QRegion takeDamage(double t);
    // Clears `region` to transparent and draws the tree as it shows at `t` there. A region of a
    // few rectangles that nearly fill their bounding box is painted as that box: the pixels
    // added are painted with what they already show. Shapes are drawn once into cached images
    // and then copied while they move by whole pixels.
    void paint(QPainter& painter, const QRegion& region, double t);
    // The same straight onto a window's backing store (or any device): a painter is opened only
    // if something needs one; clearing and copying cached drawings write the pixels directly.
    // The cheaper call for a window's frame.
    void paint(QPaintDevice& device, const QRegion& region, double t);
    // For a window that shows only its shape, with nothing to blend it with the screen below (no
    // compositing manager): paints `region` like paint(device, ...), then keeps the pixels drawn
    // at least half opaque, each written opaque in its own colour, and writes the others
    // transparent, whatever the device's pixel format. `shape` (device pixels) gets, where the
    // frame was painted, exactly the pixels kept in place of what it held there.
    void paintShaped(QPaintDevice& device, const QRegion& region, double t, QRegion& shape);
    // True while more frames are due: changes not yet taken, or animations held by the tree.
    bool needsFrame(double t) const;

    void layerChanged(Layer& layer) override;
    void layerRemoved(Layer& layer) override;

private:
    void request();
    // Paints `region` into `target` through `base`, the transform of window coordinates to the
    // target's logical pixels.
    void paintFrame(PixelWriter& target, const QTransform& base, double dpr, const QRegion& region, double t);

    std::function<void()> requestFrame_;
    LayerRef root_;
    QSizeF windowSize_;
    bool framePending_ = false;
    LayerStates states_;
    DamageTracker damage_{states_};
    DisplayList list_;  // kept for its capacity
    QImage scratch_;    // shaped frames on devices of other formats than premultiplied ARGB32
};

// Draws the whole tree of `root` as it shows at `t` into `image`, whose size should be the root's
// bounds times the image's device pixel ratio. The image is cleared to transparent first; the
// root's bounds origin lands at the image's bottom-left corner.
void renderTree(QImage& image, Layer& root, double t);

}  // namespace platform::qt
