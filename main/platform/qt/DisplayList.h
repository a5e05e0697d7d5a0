// A frame's drawing steps: the tree flattened once per frame into steps in the painter's logical
// pixels, then replayed for each rectangle of the damage with a plain rectangular clip (Qt's fast
// blits work only under such clips). Subtrees that need group opacity or a rounded mask are drawn
// into an image of their own first and become one step.
#pragma once

#include <QImage>
#include <QRectF>
#include <QTransform>
#include <optional>
#include <vector>

#include "platform/Layer.h"
#include "platform/qt/LayerStates.h"
#include "platform/qt/Placement.h"

namespace platform::qt {

class PixelWriter;

// What a frame is drawn for.
struct PaintContext {
    double height;    // window height in logical pixels, for the flip
    QTransform base;  // the painter's transform of window coordinates
    double t;
    Rect cull;            // window rectangle (y up) that is being repainted
    double dpr;           // device pixels per logical pixel
    LayerStates& states;  // the renderer's per-layer state
};

class DisplayList {
public:
    // The steps of `root`'s tree as it shows at `ctx.t`, limited to what touches `ctx.cull`.
    void build(Layer& root, const PaintContext& ctx);
    // Clears `r` (logical pixels, whole) and paints the steps that touch it.
    void replay(PixelWriter& target, const QRect& r) const;
    void clear() { steps_.clear(); }

private:
    struct Step {
        enum class Kind { image, own } kind = Kind::own;
        QRectF area;                 // what it may touch
        std::optional<QRectF> clip;  // the masks of its ancestors (and its own, for content)
        double opacity = 1;
        // image: a prepared raster, placed on whole device pixels.
        QImage image;
        QPointF at;
        // own: the layer's background and/or content drawn from its presentation.
        const Layer* layer = nullptr;
        Presentation p;
        QTransform q;
        bool background = false, content = false;
    };
    void collect(Layer& layer, const Placement& parent, double opacity, const PaintContext& ctx, bool isRoot);
    void collectOwn(Layer& layer, const Presentation& p, const Placement& s, double opacity, const PaintContext& ctx);
    void collectContents(Layer& layer, const Presentation& p, const Placement& s, double opacity,
                         const PaintContext& ctx);
    void collectOffscreen(Layer& layer, const Presentation& p, const Placement& s, double opacity,
                          const PaintContext& ctx);

    std::vector<Step> steps_;
};

}  // namespace platform::qt
