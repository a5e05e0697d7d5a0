// The lens's picture, drawn by the X server: while there is a frame to show, a window of its own
// takes the place of its panel's, with the panel's frame drawn once as its background and each
// captured frame that stayed in the server drawn inside that frame with one Render composite,
// scaled through a transform with the picture layer's filter. Nothing is read back, scaled or
// painted in the process, and the panel's own window is hidden meanwhile: a new frame costs one
// composite, a move of the pointer one move sent in the same flush as its composite, and only one
// window moves. The window has the screen's own visual, without alpha, cut to the frame's outline
// (the panel's look without a compositing manager): a compositing manager takes it for opaque and
// draws neither it blended nor what lies below it.
#pragma once

#include <xcb/render.h>
#include <xcb/xcb.h>

#include <QImage>
#include <QRect>
#include <QRegion>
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

    // The panel's own pixels as it draws them without a compositing manager, in device pixels:
    // the image (only what is at least half opaque, drawn opaque) and those pixels.
    struct Look {
        QImage image;
        QRegion shape;
    };
    // What the picture needs of its panel besides Host: its look, taken when the window is made,
    // a restack of the panel's windows (this one directly above the panel's) when it is shown,
    // and the news that the window now stands in for the panel's (true) or no longer does.
    struct PanelCalls {
        std::function<Look()> look;
        std::function<void()> raise;
        std::function<void(bool)> covers;
    };

    // Shows `layer` (in the panel's content coordinates) inside `inner`, a rectangle of the content
    // with corners rounded by `radius`, over the panel's look. None when the server lacks Render or
    // Shape, or Render cannot draw into windows of the screen's visual.
    static std::unique_ptr<LensPicture> create(XcbConnection& connection, std::shared_ptr<PictureLayer> layer,
                                               const Rect& inner, double radius, std::function<Host()> host,
                                               PanelCalls calls);
    ~LensPicture() override;
    LensPicture(const LensPicture&) = delete;
    LensPicture& operator=(const LensPicture&) = delete;

    // The window while it exists (stacked directly above the panel's).
    xcb_window_t windowId() const { return window_.get(); }
    bool isMapped() const { return mapped_; }
    // The panel moved: the window follows at the next turn of the event loop, with the picture's
    // contents rectangle set for the new place by then.
    void hostMoved();
    // The panel's look changed: the window's background and outline are taken again before the
    // next picture.
    void lookChanged();

private:
    LensPicture(XcbConnection& connection, std::shared_ptr<PictureLayer> layer, const Rect& inner, double radius,
                std::function<Host()> host, PanelCalls calls);
    void layerChanged(Layer& layer) override;
    void layerRemoved(Layer& layer) override;
    // Draws the layer's frame now; unmaps the window while there is none that stays in the server.
    void draw();
    // The window for `box` (root pixels), made again when its size or scale changed, its frame
    // drawn inside `inside` (window pixels); false when it cannot be made. A move of a window that
    // exists is left to the draw (moved_).
    bool place(const Host& host, const QRect& box, const QRect& inside);
    void unmap();
    // The look as the window's background, in a pixmap of the screen's depth; none without one.
    xcb_pixmap_t makeBackground(const QImage& image);

    XcbConnection& connection_;
    std::shared_ptr<PictureLayer> layer_;
    Rect inner_;
    double radius_;
    std::function<Host()> host_;
    PanelCalls calls_;

    XWindow window_;
    XResource picture_;             // of the window, clipped to the inside of the frame
    XResource background_;          // the panel's look, the window's background
    std::uint32_t format_ = 0;      // of the screen's visual
    std::uint32_t argbFormat_ = 0;  // 32-bit ARGB, for the look
    QRect box_;                     // the window's pixels in the root, as the next draw places it
    QPoint at_;                     // where the server has the window now
    double ratio_ = 1;
    bool mapped_ = false;
    bool lookStale_ = false;  // the panel's look changed since the window took it
    SurfaceRef drawn_;        // the contents last drawn (or tried)
    QTimer pending_;          // a draw at the next turn of the event loop
    int filter_ = 0;          // of the window's Expose events
    PaintStats paintStats_;
};

}  // namespace platform::x11
