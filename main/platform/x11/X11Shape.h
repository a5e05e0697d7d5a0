// Window shapes on X11: the bounding region a panel needs without a compositing manager (only its
// fully opaque pixels, so that nothing it cannot blend shows black), and the requests that set
// bounding and input regions on the program's own connection.
#pragma once

#include <xcb/xcb.h>

#include <QImage>
#include <QRegion>

namespace platform::x11 {

// The pixels of `image` inside `area` (device pixels) whose alpha is 255, as a region of
// y-x banded rectangles; rows with the same runs share one rectangle.
QRegion opaquePixels(const QImage& image, const QRect& area);

// `mask` with the parts in `repainted` replaced by the opaque pixels `image` has there now.
QRegion updatedMask(const QRegion& mask, const QImage& image, const QRegion& repainted);

// Bounding region: only `region` of the window shows (an empty region shows nothing).
void setBoundingRegion(xcb_connection_t* c, xcb_window_t window, const QRegion& region);
// Bounding region back to the whole window.
void clearBoundingRegion(xcb_connection_t* c, xcb_window_t window);
// Input region back to the whole window, whatever size it takes later.
void clearInputRegion(xcb_connection_t* c, xcb_window_t window);
// Waits until the server has handled every request sent on `c` so far.
void sync(xcb_connection_t* c);

}  // namespace platform::x11
