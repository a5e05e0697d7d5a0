// The damage of a window's layer tree: the old and new painted rectangles of each changed layer
// and its sublayers, the old rectangles of removed layers, every layer whose animation runs at
// the frame time, and each layer once more when its last animation ends.
#pragma once

#include <QRegion>
#include <QSizeF>
#include <memory>
#include <vector>

#include "platform/Layer.h"
#include "platform/qt/LayerStates.h"

namespace platform::qt {

class DamageTracker {
public:
    explicit DamageTracker(LayerStates& states) : states_(states) {}

    // Tracks `root` (null: nothing) in a window of `windowSize` logical pixels, all of it damaged.
    // A new root starts with no state kept for any layer.
    void reset(Layer* root, QSizeF windowSize);
    // `layer` of the tracked tree may show differently now.
    void changed(Layer& layer);
    // `layer` and its sublayers left the tree: where they were painted is damaged.
    void removed(Layer& layer);

    // What must be repainted for a frame at `t`, in Qt logical pixels; records what each layer
    // paints at `t`.
    QRegion take(double t);
    // True while changes wait to be taken, or animations are held by the tree.
    bool pending(double t) const;
    // True while layers of the tree hold animations (after take).
    bool animating() const { return !animating_.empty(); }

private:
    void damageSubtree(Layer& layer, double t);
    void forgetSubtree(Layer& layer);
    QRect windowRect() const;

    LayerStates& states_;
    Layer* root_ = nullptr;
    QSizeF windowSize_;
    QRegion pending_;
    // Layers changed since the last frame, and layers holding animations; each layer's state
    // tells whether its entry still counts (removed layers leave stale entries).
    std::vector<std::weak_ptr<Layer>> dirty_;
    std::vector<std::weak_ptr<Layer>> animating_;
    // Scratch of take, kept for its capacity.
    std::vector<std::weak_ptr<Layer>> changed_;
    std::vector<QRect> rects_;
};

}  // namespace platform::qt
