// The program's panels on X11: override-redirect, 32-bit, never-focused Qt windows that show a
// layer tree, repaint only what changed, stay above other windows by level, let clicks through
// when asked, shape themselves to their opaque pixels when no compositing manager runs, and, beside
// a floating window, cover only the part of their area that they draw.
#pragma once

#include <xcb/xcb.h>

#include <QRegion>
#include <QTimer>
#include <QWindow>
#include <functional>
#include <memory>
#include <vector>

#include "platform/Panel.h"
#include "platform/qt/LayerRenderer.h"
#include "platform/x11/CompositingWatch.h"
#include "platform/x11/Coordinates.h"
#include "platform/x11/FloatingWindow.h"
#include "platform/x11/LensPicture.h"
#include "platform/x11/PaintStats.h"
#include "platform/x11/PointerFollower.h"
#include "platform/x11/X11Stacking.h"
#include "platform/x11/Xcb.h"
#include "platform/x11/XcbConnection.h"

class QBackingStore;

namespace platform::x11 {

class X11Panel;

// Every live panel, for the click monitors and the compositing switch.
class PanelSet {
public:
    void add(X11Panel* panel) { panels_.push_back(panel); }
    void remove(X11Panel* panel) { std::erase(panels_, panel); }
    const std::vector<X11Panel*>& all() const { return panels_; }
    X11Panel* findWindow(const QObject* window) const;  // by its QWindow
    X11Panel* findX(xcb_window_t window) const;         // by its X window or its input catcher
    // Paints at once every frame that is due now, instead of at the next turn of the event loop:
    // the pointer's motion has just moved what the panels show.
    void paintDue() const;

private:
    std::vector<X11Panel*> panels_;
};

// What the panels share.
struct PanelContext {
    XcbConnection& connection;
    xcb_connection_t* qtConnection;  // Qt's own, for ordering requests against Qt's
    Stacking& stacking;
    CompositingWatch& compositing;
    PanelSet& panels;
    // A press that reached a panel's input catcher (see X11Panel), with the X button, server time
    // in seconds and root position.
    std::function<void(X11Panel& panel, int button, double time, int x, int y)> catcherPress;
    std::function<void()> framePainted;   // a panel painted a frame; it is flushed before the loop turns
    PointerFollower* follower = nullptr;  // the pointer's thread, where one runs: it moves the floating windows
};

class X11Panel : public Panel, public Stacked {
public:
    X11Panel(PanelContext& context, const Rect& frame);
    ~X11Panel() override;
    X11Panel(const X11Panel&) = delete;
    X11Panel& operator=(const X11Panel&) = delete;

    Rect frame() const override { return frame_; }
    void setFrame(const Rect& frame) override;
    void setFrameOrigin(Point origin) override;
    int level() const override { return level_; }
    void setLevel(int level) override;
    bool ignoresMouseEvents() const override { return ignoresMouse_; }
    void setIgnoresMouseEvents(bool ignore) override;
    void orderFrontRegardless() override;
    void orderOut() override;
    void close() override;
    bool isVisible() const override { return visible_; }
    const LayerRef& contentLayer() const override { return root_; }
    // The layer gets a small window of its own directly above this one (see FloatingWindow), where
    // the screen allows one; otherwise it joins the content layer's tree on top.
    void addFloatingLayer(const LayerRef& layer) override;
    // Where the panel has a floating window, the layer gets a second one directly above it, which
    // stays where the drawing is (it does not follow the pointer) and is mapped only while it
    // draws; otherwise it joins the content layer's tree on top.
    void addTopLayer(const LayerRef& layer) override;
    // The picture gets a window of its own directly above this one (see LensPicture), where the
    // server allows.
    bool showPictureInside(const std::shared_ptr<PictureLayer>& layer, const Rect& inner, double radius) override;

    // Stacking.
    int stackLevel() const override { return level_; }
    bool stackVisible() const override { return visible_; }
    std::vector<xcb_window_t> stackWindows() const override;

    QWindow* window() const { return window_.get(); }
    xcb_window_t windowId() const { return xcb_window_t(window_->winId()); }
    // The input catcher's window, while it is mapped; none otherwise.
    xcb_window_t catcherId() const { return catcherMapped_ ? catcher_.get() : xcb_window_t(XCB_WINDOW_NONE); }
    // On screen and taking clicks.
    bool takesInput() const { return visible_ && !ignoresMouse_; }
    // Whether the window is shaped to its opaque pixels (no compositing manager).
    bool isShaped() const { return shaped_; }
    // The bounding region in force while shaped, in window pixels.
    const QRegion& boundingRegion() const { return applied_; }

    // The window of the floating layers, once one was added.
    const FloatingWindow* floating() const { return floating_.get(); }
    // Whether the X window is mapped now. A panel that lets clicks through and draws nothing, with
    // no floating window showing either (an overlay with only a hidden banner, on a monitor away
    // from the pointer or with the halo faded), gives up its window and backing store until
    // something is drawn again: an idle overlay costs the server and the process next to nothing.
    bool isMapped() const { return mapped_; }
    // The part of the panel's area that its X window covers now, in logical pixels of the area (y
    // down). The whole area while the panel takes clicks, has no floating window or draws text or
    // pictures; otherwise the box of what it draws, now and until its animations end (one pixel
    // while it draws nothing), so that the window, its backing store and the server's copy of its
    // pixels are as small as what it shows.
    QRect view() const { return view_; }

    // Follows the compositing manager: shaped without one, whole with one (shortly after one
    // came). A window without an alpha channel stays shaped either way.
    void setShaped(bool shaped);
    // Another client destroyed `window`: when it is one of this panel's, it is made again as it
    // was (shapes, input region, mapped or not, the floating window's and the picture's layers)
    // and true is answered.
    bool windowDestroyed(xcb_window_t window);
    // Paints what is due now, at once (tests and the first expose).
    void paintNow(const QRegion& extra = {});
    // Paints now if a frame is pending and the motion may set its time (see PanelSet::paintDue).
    void paintIfDue();

private:
    class Window;
    QSize areaSize() const;
    // The area in Qt's logical pixels of the root, and a rectangle of those in root pixels.
    QRect areaGeometry() const;
    QRect toNative(const QRect& logical) const;
    // The view the window needs at `t`, given the box of what its tree draws then (area points)
    // and whether that box holds all it draws (no text or picture, whose pixels may reach beyond).
    QRect wantedView(double t, const Rect& drawn, bool exact) const;
    // Gives the window the view `view` (see view()): it is cut to nothing until its new pixels are
    // painted.
    void setView(const QRect& view);
    // Maps or unmaps the X window, making or dropping the backing store with it.
    void mapWindow();
    void rescale();
    void unmapWindow();
    // Unmaps a click-through panel that draws nothing at `t`, maps it again once it does; says
    // what the frame has to do.
    enum class Showing {
        nothing,  // unmapped: nothing to paint
        cut,      // kept, cut to nothing, while its floating window shows: what went is painted away
        drawing,  // mapped and whole: what changed is painted
    };
    Showing settleMapping(double t);
    // Paints the window's own tree; false when it waits for an expose.
    bool paintWindow(double t);
    // Tells the floating window where the panel's area is now.
    void placeFloating();
    void scheduleFrame();
    // The server lost `region` of the window (an expose): shown again from the backing store.
    void exposedArea(const QRegion& region);
    void paint(const QRegion& region, double t);
    void applyBounding(const QRegion& region);
    void reshape(bool shaped);
    void resetInputRegion();
    // Static bit gravity: when the window moves or changes size, the server keeps its pixels at
    // their place on the screen.
    void keepPixelsInPlace();
    void updateCatcher();
    // The X window of the Qt window is gone: Qt is given a new one with this panel's state.
    void rebuildWindow();
    void makeFloating();
    void makePicture();
    // The picture's window has come to stand in for the panel's own (true) or no longer does.
    void pictureCovers(bool on);
    QRect nativeGeometry() const;
    double pixelRatio() const;

    PanelContext& context_;
    Rect frame_;
    int level_ = 0;
    bool ignoresMouse_ = false;
    bool visible_ = false;
    bool closed_ = false;
    // The picture's window stands in for the panel's, which stays hidden meanwhile.
    bool covered_ = false;

    std::unique_ptr<QWindow> window_;         // a Window
    QRect view_;                              // see view()
    xcb_window_t knownId_ = XCB_WINDOW_NONE;  // the X window our shapes were set on
    std::unique_ptr<QBackingStore> store_;
    LayerRef root_;
    // The renderer's root: it holds root_ and its bounds are the view, so that the window shows
    // that part of the area.
    LayerRef viewport_;
    std::unique_ptr<qt::LayerRenderer> renderer_;

    QTimer frameTimer_;
    double lastFrame_ = -1;
    QRegion exposed_;           // logical pixels that must be repainted whatever the layers say
    bool storeFilled_ = false;  // the backing store holds a whole frame (since it was made or resized)
    bool mapped_ = false;
    bool inFrame_ = false;  // changes made by the frame itself need no other frame

    std::unique_ptr<FloatingWindow> floating_;
    std::unique_ptr<FloatingWindow> top_;  // the window of the top layers, above floating_
    bool floatingTried_ = false;           // whether the screen was asked for a floating window

    // Shaping without a compositing manager; device pixels.
    bool shaped_ = false;
    bool translucent_ = true;  // the window has an alpha channel (a 32-bit visual)
    QRegion mask_;             // the opaque pixels of the backing image while shaped
    QTimer unshapeDelay_;      // a compositing manager came: the shape goes when it has settled
    QRegion applied_;          // the bounding region last sent
    bool emptied_ = false;     // cut to nothing while it draws nothing and its floating window shows
    // Its one pixel sent again a while after the window was cut: see settleMapping.
    QTimer cutRepaint_;

    // The bounding region also limits input: a panel that takes clicks puts an input-only window
    // over itself that catches every press on its area while its window is shaped (no compositing
    // manager) or cut to what it drew before (until its first frame over the whole area is
    // painted), so that it takes every click on its area from the moment it takes any.
    XWindow catcher_;
    bool catcherMapped_ = false;
    int catcherFilter_ = 0;

    PaintStats paintStats_;  // the benchmarks' paint log, when one is asked for
    // The window of showPictureInside's picture.
    std::unique_ptr<LensPicture> picture_;
    // What the picture was made with, to make it again.
    struct PictureArgs {
        std::shared_ptr<PictureLayer> layer;
        Rect inner;
        double radius = 0;
    } pictureArgs_;
};

}  // namespace platform::x11
