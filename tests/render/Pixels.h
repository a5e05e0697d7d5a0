// Reading what a layer tree drew into an image, in the program's own coordinates: x to the
// right, y up from the image's bottom edge, one point per pixel.
#pragma once

#include <QColor>
#include <QImage>
#include <QRegion>
#include <cmath>
#include <ostream>

namespace render_test {

// The pixel under the point (x, y).
inline QColor pixelAt(const QImage& image, double x, double y) {
    return image.pixelColor(int(std::floor(x)), image.height() - 1 - int(std::floor(y)));
}

}  // namespace render_test

// Regions in test messages: their bounding box and how many rectangles make them.
inline void PrintTo(const QRegion& region, std::ostream* out) {
    const QRect b = region.boundingRect();
    *out << "region of " << region.rectCount() << " rectangles in (" << b.x() << ", " << b.y() << ", " << b.width()
         << "×" << b.height() << ")";
}
