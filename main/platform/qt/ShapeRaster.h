// A shape drawn once into an image of device pixels and then only copied while it moves by
// whole pixels: a halo that follows the pointer is a blit, not a new rasterisation per frame.
// Each shape layer's raster is kept in its renderer's state for the layer.
#pragma once

#include <QImage>
#include <QPointF>
#include <QRegion>
#include <QTransform>
#include <memory>
#include <optional>

#include "platform/Layer.h"
#include "platform/qt/LayerStates.h"

namespace platform::qt {

struct ShapeRaster {
    Path path;
    ColorRef fill, stroke;
    double lineWidth = 0;
    QTransform linear;  // the device transform without its translation
    QPointF fraction;   // the translation's part below a whole pixel
    QPoint offset;      // image origin minus the translation's whole pixels
    QImage image;
    Rect pathBox;  // the path's bounding box, kept since it is asked for every frame

    // Whether this raster shows `p` under a device transform with this linear part and fraction.
    bool matches(const Presentation& p, const QTransform& lin, QPointF frac) const;

    // The raster cut to its opaque pixels (see OpaqueCut.h), and those pixels in its own device
    // pixels: made on first use, for a window without a compositing manager where the raster is
    // all that a repainted area shows.
    const QImage& cut() const;
    const QRegion& cutShape() const;
    // A rectangle of its own device pixels around its middle where it is wholly transparent (the
    // inside of a ring or a frame), or an empty one, so that painting can leave that part out.
    // Looked for once it is asked for a second time: a raster drawn anew each frame (a growing
    // ripple) never pays for the search.
    const QRect& hole() const;

private:
    void makeCut() const;
    mutable QImage cut_;
    mutable QRegion cutShape_;
    mutable std::optional<QRect> hole_;
    mutable int holeAsked_ = 0;
};

// Rasters larger than this many device pixels are not kept; such shapes are drawn directly.
constexpr qint64 maxRasterPixels = 1 << 20;

// The raster of a shape layer showing `p` under `q` (layer to logical pixels) at `dpr` device
// pixels per logical pixel, from `state` when it still matches, drawn anew into it otherwise; and
// where its top-left corner lands in logical pixels. Null when the shape is too large to keep.
std::shared_ptr<const ShapeRaster> shapeRaster(LayerState& state, const Presentation& p, const QTransform& q,
                                               double dpr, QPointF* at);

// The bounding box of `path`, from the layer's raster when that was drawn from this path.
Rect cachedPathBox(const LayerState* state, const Path& path);

}  // namespace platform::qt
