// A panel's floating window: a small window that shows a few layers which move much and change
// little, placed at the pointer (the halo). What they draw is painted into a pixmap that the X
// server uses as the window's background; while the drawing only moves, the window is moved with
// one request and nothing is painted or sent again. Where the pointer's thread runs, the window
// lives on its connection and that thread moves it with the pointer between the frames.
#pragma once

#include <xcb/xcb.h>

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QRegion>
#include <QSize>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/Layer.h"
#include "platform/qt/DrawnLayers.h"
#include "platform/qt/LayerRenderer.h"
#include "platform/x11/PaintStats.h"
#include "platform/x11/PointerFollower.h"
#include "platform/x11/Xcb.h"
#include "platform/x11/XcbConnection.h"

namespace platform::x11 {

class FloatingWindow {
public:
    // None when the screen has no 32-bit TrueColor visual, or takes its pixels in another byte
    // order than ours: the layers then stay in the panel's own tree. `requestFrame` is called when
    // something needs showing and no frame is pending. The first layer's position is the
    // pointer's: with a `follower`, the window follows the pointer at the drawing's offset from it.
    static std::unique_ptr<FloatingWindow> create(XcbConnection& connection, PointerFollower* follower,
                                                  std::function<void()> requestFrame);
    ~FloatingWindow();
    FloatingWindow(const FloatingWindow&) = delete;
    FloatingWindow& operator=(const FloatingWindow&) = delete;

    // The root of the floating layers, with the coordinates of its panel's content layer.
    const LayerRef& root() const { return root_; }
    xcb_window_t windowId() const { return window_.get(); }
    bool isMapped() const { return mapped_; }

    // The panel's area: its size in logical pixels, where its top-left corner lies in root
    // pixels, and its device pixels per logical pixel.
    void setArea(const QSize& size, const QPoint& nativeOrigin, double ratio);
    // Without a compositing manager only the pixels drawn at least half opaque show, opaque.
    void setShaped(bool shaped);

    // Shows what the layers draw at `t`, or nothing when `visible` is false: the window is moved,
    // painted again only if what it shows changed, mapped or unmapped.
    void showFrame(double t, bool visible);
    // True while more frames are due.
    bool needsFrame(double t) const { return renderer_.needsFrame(t); }

private:
    FloatingWindow(XcbConnection& connection, PointerFollower* follower, xcb_visualid_t visual,
                   std::function<void()> requestFrame);
    void hide();
    // Shows nothing but stays mapped (see `cut_`).
    void standBy();
    // Replaces the pixmap with one transparent pixel, as the window's background too, so that the
    // server frees the last picture; unless `always`, only if it holds more than that pixel.
    void releasePixmap(bool always = false);
    // The follower's lock, held around every request sequence on the window; none without one.
    std::unique_lock<std::mutex> hold() const;
    // The first layer's place in root pixels: where the pointer was when it was placed.
    std::optional<QPoint> anchor() const;
    QRect nativeArea() const;
    // Paints the layers at `t` into `image_` of `pixels` and puts it in the background pixmap:
    // only `now` (the device pixels they draw into) and what the pixmap held drawn before.
    void upload(double t, const QSize& pixels, const QRect& now);
    // Copies the picture into the mapped window: the window is damaged (see `drawn_`).
    void drawIntoWindow();

    XcbConnection& connection_;
    PointerFollower* follower_;
    xcb_connection_t* c_;  // the window's connection: the follower's, or the program's own
    XResource colormap_;
    XWindow window_;
    XResource pixmap_;
    XResource gc_;
    QSize pixmapSize_;
    QRect pixmapDrawn_;  // the pixmap's pixels that may not be transparent; the rest are

    LayerRef root_;
    qt::LayerRenderer renderer_;

    QSize area_;     // logical pixels
    QPoint origin_;  // root pixels
    double ratio_ = 1;
    bool shaped_ = false;

    bool mapped_ = false;
    QRect box_;                          // root pixels of the window now
    std::vector<qt::DrawnLayer> shown_;  // what it shows, relative to the box
    bool shownExactly_ = false;          // shown_ tells all it shows (shape and plain layers only)
    bool painted_ = false;               // the pixmap holds the picture of shown_
    QImage image_;
    QRegion mask_;           // window pixels it shows: all not wholly transparent, or shaped those kept
    QRegion applied_;        // the bounding region last sent
    PaintStats paintStats_;  // the benchmarks' paint log; a move paints no pixels
    // Some compositing managers (muffin) redraw a window five times a second until it has been
    // damaged after it was mapped, and a picture given as the background before the map, which
    // then only moves, never damages it: the picture is drawn into the window right after each
    // map and again once the manager has had time to watch the new window's damage.
    QTimer drawAfterMap_;
    // While its panel shows and a compositing manager runs, the window stays mapped when it draws
    // nothing (the halo on another monitor): cut to nothing once it has shown something, a single
    // transparent pixel before. Shown again, it shows at once: a window mapped anew shows only once
    // the compositing manager is ready to paint it (KWin: at its first damage after it tracked the
    // window, or 50 ms after the map), and the halo blinked out as the pointer crossed monitors.
    bool cut_ = false;
};

}  // namespace platform::x11
