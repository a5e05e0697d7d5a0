// The overlay's vector drawings as layers: the ring, the click ripple, the click marker with its
// optional number badge, and the centred outline of a short text. Every layer made here has
// zero-size bounds, so it draws around its position.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/Color.h"
#include "platform/Font.h"
#include "platform/Layer.h"

class OverlayWindow;

namespace Shapes {

// Reconfigures `layer` as a circle of radius r around its origin: stroke c of width `line`, no fill.
void ring(platform::ShapeLayer& layer, double r, const platform::ColorRef& c, double line);

// A ring at `at` (root coordinates of `overlay`) that grows from 15 % and fades out over the
// ripple duration, then leaves the tree.
void ripple(platform::Point at, const platform::ColorRef& color, OverlayWindow& overlay);

// A marker ring at `at` in `color` over a wider white ring; with a number, a badge up and to the
// right. Not attached to any tree.
platform::LayerRef marker(platform::Point at, std::optional<std::int64_t> number, const platform::ColorRef& color,
                          double scale, bool big = false);

// The glyph outlines of `text`, one glyph per UTF-16 unit, no kerning, centred on (0, 0).
platform::Path centredTextPath(const std::string& text, const platform::Font& font);

}  // namespace Shapes
