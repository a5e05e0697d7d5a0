// The program's windows: a panel that shows a layer tree above every ordinary window, and the
// levels that stack panels among themselves.
#pragma once

#include "platform/Geometry.h"
#include "platform/Layer.h"

namespace platform {

// Window levels: a higher one stacks above a lower one; both lie above every ordinary window.
namespace Level {
constexpr int overlay = 1000;
constexpr int lens = 1001;
}  // namespace Level

// A borderless, transparent, shadowless window that shows only its layer tree, is present on
// every workspace, stays out of task bars and window cycling, and never takes the keyboard focus.
class Panel {
public:
    virtual ~Panel() = default;

    virtual Rect frame() const = 0;  // global coordinates
    virtual void setFrame(const Rect& frame) = 0;
    virtual void setFrameOrigin(Point origin) = 0;
    virtual int level() const = 0;
    virtual void setLevel(int level) = 0;
    // A window that ignores the mouse lets every click through to what lies below it.
    virtual bool ignoresMouseEvents() const = 0;
    virtual void setIgnoresMouseEvents(bool ignore) = 0;
    // On screen, above the other windows, without activating the program or taking focus.
    virtual void orderFrontRegardless() = 0;
    virtual void orderOut() = 0;
    // Off screen for good; the object stays until its owner drops it.
    virtual void close() = 0;
    virtual bool isVisible() const = 0;
    // The root layer: its bounds are the window's content, origin at the bottom-left.
    virtual const LayerRef& contentLayer() const = 0;
    // Shows `layer` above what the content layer holds now, in the content layer's coordinates:
    // for a small drawing that moves much and changes little and whose position is the pointer's
    // (the halo). A backend may give it a window of its own that the window system moves, outside
    // the content layer's tree, and may move that window with the pointer between the program's
    // updates of the position; by default it becomes the content layer's topmost sublayer.
    virtual void addFloatingLayer(const LayerRef& layer) { contentLayer()->addSublayer(layer); }
    // Shows `layer` above everything the panel shows, its floating layers included, in the content
    // layer's coordinates: for a short-lived drawing that stays where it was put (a click's
    // ripple). A backend that floats layers in a window of their own may give these another
    // window above that one; by default it becomes the content layer's topmost sublayer.
    virtual void addTopLayer(const LayerRef& layer) { contentLayer()->addSublayer(layer); }
    // Shows the contents of `layer`, a picture layer in the content layer's coordinates that is
    // in no tree, above everything the content layer draws, but only inside `inner` (a rectangle
    // of the content layer with corners rounded by `radius`): for a picture that changes at every
    // frame inside a frame that never does (the lens). Its background is not drawn. A backend
    // that can, shows it in a window of its own and draws surfaces whose pixels stay in the
    // display server there, without reading them; false when it cannot (the caller then puts the
    // layer into the tree, and its surfaces must hold their pixels).
    virtual bool showPictureInside(const std::shared_ptr<PictureLayer>&, const Rect& /*inner*/, double /*radius*/) {
        return false;
    }
};

}  // namespace platform
