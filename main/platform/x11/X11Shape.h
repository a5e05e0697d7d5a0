// Window shapes on X11: the requests that set a panel's bounding and input regions on the
// program's own connection. Which pixels a panel keeps without a compositing manager is the
// renderer's to say (LayerRenderer::paintShaped).
#pragma once

#include <xcb/xcb.h>

#include <QRegion>

namespace platform::x11 {

// Bounding region: only `region` of the window shows (an empty region shows nothing).
void setBoundingRegion(xcb_connection_t* c, xcb_window_t window, const QRegion& region);
// Bounding region back to the whole window.
void clearBoundingRegion(xcb_connection_t* c, xcb_window_t window);
// Input region back to the whole window, whatever size it takes later.
void clearInputRegion(xcb_connection_t* c, xcb_window_t window);

}  // namespace platform::x11
