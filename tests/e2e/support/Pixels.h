// Reading what a user would see in a screenshot: brightness, ink against a background, colour
// near a point, whether an area is one plain colour.
#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>

namespace e2e {

// Perceived brightness, 0 (black) to 255 (white).
int luma(QRgb colour);
// The largest difference of the three channels.
int distance(QRgb a, QRgb b);

// Whether every pixel of `area` is within `tolerance` of its first pixel.
bool isUniform(const QImage& image, const QRect& area, int tolerance = 6);

// The colour most pixels of `area` have.
QRgb commonest(const QImage& image, const QRect& area);

// The pixels of `area` that differ from `background` by more than `tolerance`, told apart by
// brightness: ink that a user reads as dark, as light, or as neither.
struct Ink {
    int dark = 0;   // luma below 90
    int light = 0;  // luma above 170
    int other = 0;
    int total() const { return dark + light + other; }
};
Ink inkIn(const QImage& image, const QRect& area, QRgb background, int tolerance = 24);

// How many pixels of `area` are within `tolerance` of `colour`.
int countNear(const QImage& image, const QRect& area, QRgb colour, int tolerance = 24);

}  // namespace e2e
