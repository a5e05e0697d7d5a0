// XShape requests on the program's own connection.
#include "platform/x11/X11Shape.h"

#include <xcb/shape.h>

#include <vector>

namespace platform::x11 {

// Sends all rectangles in one request that replaces the earlier shape; nothing here flushes the
// connection.
void setBoundingRegion(xcb_connection_t* c, xcb_window_t window, const QRegion& region) {
    std::vector<xcb_rectangle_t> rects;
    rects.reserve(std::size_t(region.rectCount()));
    for (const QRect& r : region) {
        // The protocol's rectangles are 16-bit, relative to the window's origin: x and y must fit
        // -32768 to 32767.
        rects.push_back(
            {std::int16_t(r.x()), std::int16_t(r.y()), std::uint16_t(r.width()), std::uint16_t(r.height())});
    }
    xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED, window, 0, 0,
                         std::uint32_t(rects.size()), rects.data());
}

void clearBoundingRegion(xcb_connection_t* c, xcb_window_t window) {
    // Setting a mask of None removes the shape, whereas setting zero rectangles would leave an
    // empty one.
    xcb_shape_mask(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, window, 0, 0, XCB_PIXMAP_NONE);
}

void clearInputRegion(xcb_connection_t* c, xcb_window_t window) {
    // Leaves the bounding shape as it is.
    xcb_shape_mask(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, window, 0, 0, XCB_PIXMAP_NONE);
}

}  // namespace platform::x11
