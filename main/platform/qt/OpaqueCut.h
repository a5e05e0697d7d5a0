// What a window shows where nothing blends it with the screen below (no compositing manager):
// each pixel drawn at least half opaque, shown opaque in its own colour, and nothing of the
// fainter ones. The pixels kept are the window's shape.
#pragma once

#include <QImage>
#include <QPaintDevice>
#include <QRegion>

namespace platform::qt {

// The least alpha of a kept pixel: half opacity, rounded up.
constexpr int keptAlpha = 128;

// Makes each pixel of `area` in `image` (premultiplied ARGB32) that has at least keptAlpha opaque
// in its own colour (its premultiplied colour divided by its alpha), and every other one
// transparent. Returns the pixels kept, as y-x banded rectangles: rows with the same runs share
// one rectangle. Other formats are left as they are and keep nothing.
QRegion cutOpaque(QImage& image, const QRect& area);

// The pixels of `area` in `image` (premultiplied ARGB32) whose alpha is at least `minAlpha`, as
// y-x banded rectangles; none for other formats.
QRegion alphaRegion(const QImage& image, const QRect& area, int minAlpha);

// Puts the pixels `kept` (device pixels of `target`) of `cut`, an image that cutOpaque has made
// opaque or transparent, onto `target`, the cut's top-left corner at device pixel `at`: written
// directly on 16- and 32-bit images, through a painter on anything else. Only the kept pixels are
// written: the others lie outside the window's shape.
void putCut(QPaintDevice& target, const QImage& cut, QPoint at, const QRegion& kept);

}  // namespace platform::qt
