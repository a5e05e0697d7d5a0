// A frame's drawing steps: the tree flattened once per frame into steps in the painter's logical
// pixels, then replayed for each rectangle of the damage with a plain rectangular clip (Qt's fast
// blits work only under such clips). Subtrees that need group opacity or a rounded mask are drawn
// into an image of their own first and become one step.
#pragma once

#include <QImage>
#include <QRectF>
#include <QTransform>
#include <memory>
#include <optional>
#include <vector>

#include "platform/Layer.h"
#include "platform/qt/LayerStates.h"
#include "platform/qt/Placement.h"

class QPainter;

namespace platform::qt {

class PixelWriter;
struct ShapeRaster;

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
    // When one shape raster, at full opacity and on whole pixels, is all that `r` shows (the halo
    // moving over nothing): that raster and where its top-left corner lands in logical pixels.
    struct Sole {
        const ShapeRaster* raster;
        QPointF at;
    };
    std::optional<Sole> soleRaster(const QRect& r) const;
    // Clears `r` and puts that raster's opaque cut there.
    void replayCut(PixelWriter& target, const QRect& r, const Sole& sole) const;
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
        std::shared_ptr<const ShapeRaster> raster;  // when the image is a shape's raster
        // own: the layer's background and/or content drawn from its presentation.
        const Layer* layer = nullptr;
        Presentation p;
        QTransform q;
        bool background = false, content = false;
    };
    std::vector<Step>::const_iterator firstIn(const QRect& r) const;
    static void drawAroundHole(QPainter& qp, const Step& step, const QRectF& clip);
    // Where a step lands in whole logical pixels when it can be copied over all of `r`.
    static std::optional<QRect> copiedWhole(const Step& step, const QRect& r);

    void collect(Layer& layer, const Placement& parent, double opacity, const PaintContext& ctx, bool isRoot);
    // The layer showing `p`, placed at `s`, with `state`, its state in ctx.states.
    void collectOwn(Layer& layer, LayerState& state, const Presentation& p, const Placement& s, double opacity,
                    const PaintContext& ctx);
    void collectContents(Layer& layer, LayerState& state, const Presentation& p, const Placement& s, double opacity,
                         const PaintContext& ctx);
    void collectOffscreen(Layer& layer, LayerState& state, const Presentation& p, const Placement& s, double opacity,
                          const PaintContext& ctx);

    std::vector<Step> steps_;
};

}  // namespace platform::qt
