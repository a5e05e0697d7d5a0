// Where a layer lands in a window and what its own content covers there, shared by the damage
// tracker and the display list: the placement inherited from the ancestors, the rectangle a
// layer paints, and the geometry of text and strokes that both must agree on.
#pragma once

#include <QFont>
#include <QRectF>
#include <QString>
#include <QTransform>
#include <optional>

#include "platform/Layer.h"
#include "platform/qt/LayerStates.h"

namespace platform::qt {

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

// The layer's placement under its superlayer's (`parent`, as forSublayers gave it).
Placement place(const Placement& parent, const Presentation& p, bool isRoot);
// What the sublayers of a layer placed at `s` inherit: its own mask joins the clip.
Placement forSublayers(const Placement& s, const Layer& layer, const Presentation& p);

inline bool visibleColor(const ColorRef& c) { return c && c->alpha > 0; }

// Window rectangles and transforms between our y-up points and Qt's y-down logical pixels of a
// window `height` high.
inline QRectF toQtRect(const Rect& r, double height) { return {r.minX(), height - r.maxY(), r.width(), r.height()}; }
inline Rect fromQtRect(const QRectF& r, double height) {
    return {r.x(), height - r.y() - r.height(), r.width(), r.height()};
}
// Our layer-to-window transform followed by the flip into Qt's y-down window coordinates.
inline QTransform toQt(const Transform& t, double height) {
    return QTransform(t.a, -t.b, t.c, -t.d, t.tx, height - t.ty);
}

// How far a stroke reaches beyond the path: half the width, or up to the miter limit where
// straight segments can meet in corners.
double strokeOutset(const Path& path, double width);

QFont fontFor(const TextLayer& layer);
// The text's box in the layer: one line, its top at the top of the bounds, left-aligned or
// centred in the width. `ascent` receives the distance from the top to the baseline.
Rect textBox(const TextLayer& layer, const Rect& b, const QFont& font, const QString& text, double* ascent = nullptr);

// The part of the layer's own coordinates that its own content (not its sublayers) paints;
// `state` is the layer's own.
Rect ownContent(const Layer& layer, const Presentation& p, const LayerState& state);
// Window rectangle (y up) of a layer's own content, clipped by its ancestors' masks.
Rect paintedRect(const Layer& layer, const Presentation& p, const Placement& s, const LayerState& state);
// Union of what a layer and its sublayers paint at `t`.
Rect subtreeRect(const Layer& layer, const Presentation& p, const Placement& s, double t, LayerStates& states);

}  // namespace platform::qt
