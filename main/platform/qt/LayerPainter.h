// Paints one layer's own background and content (shape, text or picture) with a QPainter, in
// whatever transform the caller gives from the layer's coordinates to the painter's.
#pragma once

#include <QPainter>
#include <QPainterPath>

#include "platform/Layer.h"

namespace platform::qt {

QPainterPath toQPath(const Path& path);
// The layer's bounds, with rounded corners when `radius` is positive.
QPainterPath boundsPath(const Rect& b, double radius);

// A shape's fill, then its stroke, in the painter's current transform.
void drawShape(QPainter& qp, const Presentation& p);

// Draws the layer's background (when `background`) and/or its content (when `content`), as it
// shows in `p`, under `q` from layer coordinates to the painter's.
void drawLayer(QPainter& qp, const Layer& layer, const Presentation& p, const QTransform& q, bool background,
               bool content);

}  // namespace platform::qt
