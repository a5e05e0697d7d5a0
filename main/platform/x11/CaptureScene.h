// One display's windows as a capture stream sees them, on an X connection of the stream's own:
// the top-level windows bottom to top with their named Composite pixmaps, composed with Render
// into a display-sized picture, leaving out the windows of excluded processes, and read through
// MIT-SHM (or a plain GetImage where the server has none). Only the frame's region is composed
// and read, and of it only what Damage and the events on the root say has changed since.
#pragma once

#include <xcb/render.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/x11/WindowOwners.h"
#include "platform/x11/Xcb.h"

namespace platform::x11 {

// A rectangle in X root pixels, y down.
struct PixelRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool empty() const { return width <= 0 || height <= 0; }
    PixelRect intersected(const PixelRect& o) const;
    PixelRect united(const PixelRect& o) const;  // the bounding box of both
    bool contains(const PixelRect& o) const;
    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

class CaptureScene {
public:
    struct Options {
        std::string display;                     // the X display name; empty: $DISPLAY
        std::uint32_t displayId = 0;             // when it names a RandR monitor, the monitor is followed
        PixelRect area;                          // the display's pixels in the root
        std::vector<std::int64_t> excludedPids;  // their windows are never composed
        bool sharedMemory = true;                // read through MIT-SHM where the server has it
        // Every frame is composed whole into a picture of its own (composeInto): a window that
        // changes where the next frame is composed is told of again only once that frame is
        // composed, so that a window changing faster than the frame rate wakes no one between.
        bool wholeFrames = false;
    };

    // Connects and prepares the frame picture. None, with the reason, when the server lacks
    // Composite 0.2 or Render, or answers in an unexpected byte order.
    static std::unique_ptr<CaptureScene> open(const Options& options, std::string* error);
    ~CaptureScene();
    CaptureScene(const CaptureScene&) = delete;
    CaptureScene& operator=(const CaptureScene&) = delete;

    xcb_connection_t* connection() const { return c_; }
    int fileDescriptor() const { return xcb_get_file_descriptor(c_); }
    bool broken() const { return xcb_connection_has_error(c_) != 0; }

    // Handles every event that has arrived so far (reading the socket once). Errors caused by
    // this connection's unchecked requests (a window unmapped under a request) are dropped here.
    void handleEvents();
    // Handles one event read elsewhere from this connection.
    void handleEvent(const xcb_generic_event_t& event) { handle(event); }
    // Handles the events read from the socket but not handled yet (while sending requests or
    // waiting for a reply), without reading the socket; whether there were any.
    bool handleQueuedEvents();
    // The part of the display that frames hold, in the display's pixels (cut to it); none: the
    // whole display.
    void setRegion(std::optional<PixelRect> region);
    // The frame's region now, in the display's pixels.
    PixelRect region() const;
    // Whether a frame read now would differ from the last one read: something in the region has
    // changed, or the region itself. True before the first frame, and always without Damage.
    bool changed() const;
    // Whether changes can be seen at all; without Damage every frame must be composed.
    bool tracksDamage() const { return damage_.has_value(); }
    // Whether frames are read through MIT-SHM (read) or with a plain GetImage (readImage).
    bool sharedMemory() const { return shm_; }

    // Sends the requests that compose what has changed in the region: black, the desktop's
    // background (the root's background pixmap, or the colour the screen shows where no window
    // is), then every mapped window that is not excluded. Waits only for the window tree, when
    // the events on the root say it may have changed, and for what it learns of new windows.
    void compose();
    // Reads the region into `segment` (a segment attached to this connection) as BGRA rows of
    // stride() bytes; false when the server refused.
    bool read(xcb_shm_seg_t segment);
    // Composes the whole region into `target` (a picture of the region's size, its top-left
    // pixel the region's), for a frame whose pixels stay in the server: no composed display is
    // kept (or even made) and nothing is read. Marks the region up to date, as compose and read do.
    void composeInto(xcb_render_picture_t target);
    // The 32-bit ARGB format and a drawable of the display's screen, for pictures of frames.
    std::uint32_t frameFormat() const { return argbFormat_; }
    xcb_drawable_t frameDrawable() const { return root_; }
    // Reads the region with a plain GetImage: BGRA rows of stride() bytes in the reply's data;
    // null when the server refused.
    Reply<xcb_get_image_reply_t> readImage();

    int width() const { return region().width; }
    int height() const { return region().height; }
    std::size_t stride() const { return std::size_t(width()) * 4; }
    std::size_t frameBytes() const { return stride() * std::size_t(height()); }
    // The display's size in pixels.
    int displayWidth() const { return area_.width; }
    int displayHeight() const { return area_.height; }

    // A round trip: every request sent so far has been handled. For benchmarks.
    void sync();
    // Marks the whole display as changed, so the next compose composes all of the region. For
    // benchmarks.
    void invalidateAll() { invalidate(area_); }

private:
    struct Window {
        bool known = false;  // attributes and geometry read
        bool viewable = false;
        bool inputOnly = false;
        bool classified = false;  // owners looked up since it was last mapped
        bool excluded = false;
        bool shaped = false;  // has a bounding shape of its own
        xcb_visualid_t visual = 0;
        int x = 0, y = 0, width = 0, height = 0, border = 0;
        XResource pixmap, picture, damage;
        XResource shape;  // the bounding shape as a region, for shaped windows
        bool alpha = false;
        bool armed = true;  // its damage reports the next change (not left until the next frame)
        // The sibling directly below it when the root's children were last read (none at the
        // bottom), and whether it was among them: a ConfigureNotify that names the same one only
        // moved or resized it, and the order stands.
        xcb_window_t below = XCB_WINDOW_NONE;
        bool stacked = false;

        PixelRect outer() const { return {x, y, width + 2 * border, height + 2 * border}; }
        void releasePixmap() {
            armed = true;  // a new damage object reports from the start
            shape.reset();
            damage.reset();
            picture.reset();
            pixmap.reset();
        }
    };

    CaptureScene() = default;
    bool setUp(const Options& options, std::string* error);
    void handle(const xcb_generic_event_t& event);
    Window& entry(xcb_window_t window);
    bool matters(const Window& w) const { return w.viewable && !w.inputOnly && !(w.classified && w.excluded); }
    void learn(const std::vector<xcb_window_t>& stack);
    void drawWindow(xcb_window_t id, Window& w, const PixelRect& shown);
    void composeRegion(bool whole);
    // Lets every window whose damage was left until the frame report its next change again.
    void rearm();
    void unclipFrame();
    void loadBackground();
    // Checks the root pixmap against what the screen shows, or finds the colour it shows.
    void chooseBackground(const std::vector<xcb_window_t>& stack);
    // Marks root pixels as changed.
    void invalidate(const PixelRect& r);
    void changedAt(const Window& w);
    PixelRect regionInRoot() const;
    void followMonitor();
    PixelRect visible() const;

    xcb_connection_t* c_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_visualid_t rootVisual_ = 0;
    std::uint8_t rootDepth_ = 0;
    PixelRect area_;
    PixelRect rootRect_;
    std::uint32_t displayId_ = 0;
    bool followsMonitor_ = false;       // the display is a RandR monitor, followed as it changes
    std::optional<PixelRect> monitor_;  // its rectangle now; none once it is gone
    std::vector<std::int64_t> excluded_;
    bool shm_ = false;
    bool wholeFrames_ = false;
    std::optional<PixelRect> region_;  // as set, in display pixels
    bool regionMoved_ = true;          // since the last read
    // Root pixels whose composed frame is out of date (overlapping rectangles, merged into their
    // bounding box when there are many). Outside the region they wait until it moves there.
    std::vector<PixelRect> stale_;

    std::unordered_map<xcb_visualid_t, std::pair<std::uint32_t, bool>> formats_;  // visual → format, alpha
    std::uint32_t argbFormat_ = 0;
    XResource framePixmap_, framePicture_;
    // What compose draws into now, and the root pixel at its top-left corner.
    xcb_render_picture_t target_ = 0;
    int targetX_ = 0, targetY_ = 0;
    XResource background_;  // a picture of the root's background pixmap
    xcb_pixmap_t backgroundPixmap_ = 0;
    std::pair<int, int> backgroundSize_{1, 1};
    // Without one, the colour the screen shows where no window is, learnt once the tree is read.
    std::optional<xcb_render_color_t> backgroundColour_;
    bool backgroundSampled_ = false;
    xcb_atom_t rootPixmapAtoms_[2] = {XCB_ATOM_NONE, XCB_ATOM_NONE};

    std::optional<std::uint8_t> damage_;  // first event of each extension the scene listens to
    std::optional<std::uint8_t> shape_;
    std::optional<std::uint8_t> randr_;
    bool xfixes_ = false;
    bool frameClipped_ = false;  // the frame picture is clipped to a shaped window's region

    // The root's children bottom to top, from the last tree read; none once an event on the root
    // says it may be out of date.
    std::optional<std::vector<xcb_window_t>> stack_;
    std::unique_ptr<WindowOwners> owners_;
    std::unordered_map<xcb_window_t, Window> windows_;
};

}  // namespace platform::x11
