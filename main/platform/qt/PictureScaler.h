// Pictures stretched straight into a premultiplied 32-bit image, without a painter: a bilinear
// (or nearest) enlargement of a part of a surface over a device rectangle with rounded corners,
// over a background colour, blended onto what the image holds. It is the lens's frame, drawn once
// per captured frame, so it is made to cost little: the source rows it needs are stretched
// across once each, then blended down the rows.
#pragma once

#include <QImage>
#include <QRectF>
#include <QRgb>
#include <optional>

#include "platform/Surface.h"

namespace platform::qt {

struct PictureDraw {
    const Surface* surface = nullptr;
    // The part of the surface shown, in its pixels, rows from the top. Samples are taken only
    // from the pixels it touches; where it reaches beyond the surface, the surface's edge pixels
    // repeat. Sampling is done in the coordinates of the whole
    // picture the surface belongs to (its place), so a surface of a part of a picture draws
    // exactly the pixels the whole picture would wherever the part holds what is sampled.
    double sx0 = 0, sy0 = 0, sx1 = 0, sy1 = 0;
    QRectF target;              // where that part lands, in the image's pixels
    QRectF clip;                // the image pixels that may change: those whose centres lie in it
    double radius = 0;          // corners of the target rounded by this many pixels (antialiased)
    std::optional<QRgb> under;  // a premultiplied colour below the picture, inside the rounded target
    bool linear = true;         // bilinear; otherwise nearest
};

// Draws `d` onto `image`, source over. False, with nothing drawn, for an image that is not
// premultiplied 32-bit or a draw it cannot make (an empty surface or source).
bool drawPictureInto(QImage& image, const PictureDraw& d);

}  // namespace platform::qt
