// The picture inside a panel's frame, drawn by the X server (the lens): a child window of the
// panel's window, cut to the inside of the frame, into which each captured frame that stayed in
// the server is drawn with one Render composite, scaled through a transform with the picture
// layer's filter. Nothing is read back, scaled or painted in the process, and the panel's own
// tree, which draws only what never changes, is not painted again: a new frame or a move of the
// pointer costs one composite. Being a child of the panel's window, the picture moves with it in
// the same request, stacks with it and is left out of every capture with it.
#pragma once

#include <xcb/render.h>
#include <xcb/xcb.h>

#include <QRect>
#include <QSize>
#include <QTimer>
#include <functional>
#include <memory>

#include "platform/Layer.h"
#include "platform/x11/PaintStats.h"
#include "platform/x11/Xcb.h"
#include "platform/x11/XcbConnection.h"

namespace platform::x11 {

class LensPicture : private LayerHost {
public:
    // What the picture needs of its panel: its X window now (Qt may make a new one), its size in
    // logical pixels and its device pixels per logical pixel.
    struct Host {
        xcb_window_t window = XCB_WINDOW_NONE;
        QSize size;
        double ratio = 1;
    };

    // Shows `layer` (in the panel's content coordinates) inside `inner`, a rectangle of the content
    // with corners rounded by `radius`. None when the server lacks Render or Shape.
    static std::unique_ptr<LensPicture> create(XcbConnection& connection, std::shared_ptr<PictureLayer> layer,
                                               const Rect& inner, double radius, std::function<Host()> host);
    ~LensPicture() override;
    LensPicture(const LensPicture&) = delete;
    LensPicture& operator=(const LensPicture&) = delete;

    // The child window while it exists (for tests).
    xcb_window_t windowId() const { return window_.get(); }
    bool isMapped() const { return mapped_; }

private:
    LensPicture(XcbConnection& connection, std::shared_ptr<PictureLayer> layer, const Rect& inner, double radius,
                std::function<Host()> host);
    void layerChanged(Layer& layer) override;
    void layerRemoved(Layer& layer) override;
    // Draws the layer's frame now; unmaps the window while there is none that stays in the server.
    void draw();
    // The window inside `host` at `box` (device pixels of the panel), made again when the panel's
    // window or the box changed; false when it cannot be made.
    bool place(const Host& host, const QRect& box);
    void unmap();

    XcbConnection& connection_;
    std::shared_ptr<PictureLayer> layer_;
    Rect inner_;
    double radius_;
    std::function<Host()> host_;

    XWindow window_;
    XResource picture_;  // of the window
    xcb_window_t parent_ = XCB_WINDOW_NONE;
    QRect box_;  // the window's pixels in the panel's
    double ratio_ = 1;
    bool mapped_ = false;
    QTimer pending_;  // a draw at the next turn of the event loop
    int filter_ = 0;  // of the window's Expose events
    PaintStats paintStats_;
};

}  // namespace platform::x11
