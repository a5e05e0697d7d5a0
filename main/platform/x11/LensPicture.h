// The picture inside a panel's frame, drawn by the X server (the lens): a window of its own directly
// above the panel's, cut to the inside of the frame, into which each captured frame that stayed in
// the server is drawn with one Render composite, scaled through a transform with the picture
// layer's filter. Nothing is read back, scaled or painted in the process, and the panel's own
// tree, which draws only what never changes, is not painted again: a new frame costs one
// composite, a move of the pointer one move and one composite. The window has the screen's own
// visual, without alpha: a compositing manager takes it for opaque and draws neither it blended
// nor what lies below it, as it must for the panel, whose corners are translucent.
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
    // What the picture needs of its panel: whether it has a window, where its top-left pixel lies
    // in the root, its size in logical pixels and its device pixels per logical pixel.
    struct Host {
        bool exists = false;
        QPoint origin;
        QSize size;
        double ratio = 1;
    };

    // Shows `layer` (in the panel's content coordinates) inside `inner`, a rectangle of the content
    // with corners rounded by `radius`. `raise` restacks the panel's windows (this one directly
    // above the panel's) when the window is shown. None when the server lacks Render or Shape,
    // or Render cannot draw into windows of the screen's visual.
    static std::unique_ptr<LensPicture> create(XcbConnection& connection, std::shared_ptr<PictureLayer> layer,
                                               const Rect& inner, double radius, std::function<Host()> host,
                                               std::function<void()> raise);
    ~LensPicture() override;
    LensPicture(const LensPicture&) = delete;
    LensPicture& operator=(const LensPicture&) = delete;

    // The window while it exists (stacked directly above the panel's).
    xcb_window_t windowId() const { return window_.get(); }
    bool isMapped() const { return mapped_; }

private:
    LensPicture(XcbConnection& connection, std::shared_ptr<PictureLayer> layer, const Rect& inner, double radius,
                std::function<Host()> host, std::function<void()> raise);
    void layerChanged(Layer& layer) override;
    void layerRemoved(Layer& layer) override;
    // Draws the layer's frame now; unmaps the window while there is none that stays in the server.
    void draw();
    // The window at `box` (root pixels), made again when its size or scale changed; false when it
    // cannot be made.
    bool place(const Host& host, const QRect& box);
    void unmap();

    XcbConnection& connection_;
    std::shared_ptr<PictureLayer> layer_;
    Rect inner_;
    double radius_;
    std::function<Host()> host_;
    std::function<void()> raise_;

    XWindow window_;
    XResource picture_;         // of the window
    std::uint32_t format_ = 0;  // of the screen's visual
    QRect box_;                 // the window's pixels in the root
    double ratio_ = 1;
    bool mapped_ = false;
    SurfaceRef drawn_;  // the contents last drawn (or tried)
    QTimer pending_;    // a draw at the next turn of the event loop
    int filter_ = 0;    // of the window's Expose events
    PaintStats paintStats_;
};

}  // namespace platform::x11
