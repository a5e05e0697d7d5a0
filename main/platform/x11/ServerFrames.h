// The pictures that captured frames stay in when their pixels need not leave the X server: a small
// pool per stream of region-sized pixmaps on the stream's connection, each handed on as a surface
// without pixels of its own and taken back when the last reference to that surface goes. Whoever
// shows such a frame draws from it with Render on that same connection (ServerFrame::draw), so
// the server handles every draw from a frame before the pool can hand its pixmap out again: the
// stream's connection carries both, in the order they were made. Sending on a connection may read
// what the server sent meanwhile: events read so by a draw are kept for the stream's thread
// (takeEvents), which is woken for them.
#pragma once

#include <xcb/render.h>
#include <xcb/xcb.h>

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/Surface.h"
#include "platform/x11/Xcb.h"

namespace platform::x11 {

class ServerFramePool : public std::enable_shared_from_this<ServerFramePool> {
public:
    struct Frame {
        xcb_pixmap_t pixmap = 0;
        xcb_render_picture_t picture = 0;  // ARGB, edge pixels repeating beyond it
        int width = 0, height = 0;
        bool inUse = false;
    };

    // At most `capacity` pictures of `format` (32-bit ARGB) on `c`, made on the screen of
    // `drawable`. `wake` runs (under the pool's lock, on any thread) when a frame comes back after
    // `acquire` found none free; `eventsRead` when a draw read events for the producer (by
    // default `wake`).
    static std::shared_ptr<ServerFramePool> create(xcb_connection_t* c, xcb_drawable_t drawable, std::uint32_t format,
                                                   int capacity, std::function<void()> wake,
                                                   std::function<void()> eventsRead = nullptr);

    // A free picture of `width` × `height`, made (or made again at that size) while under
    // capacity; null when every one is out. Only the producer's thread calls it.
    Frame* acquire(int width, int height);
    // The frame as a surface at `place`; its release gives the picture back.
    SurfaceRef surface(Frame* frame, SurfacePlace place);
    // The connection is closing (which frees every picture in the server): from now on nothing is
    // drawn from the frames still out, and nothing wakes.
    void close();

    // A window of any connection moved to (x, y) of its parent in the same flush as a draw.
    struct Move {
        xcb_window_t window = XCB_WINDOW_NONE;
        int x = 0, y = 0;
    };
    // Draws `frame` onto `destination` (a picture of any connection) with `op`, through
    // `transform` (destination pixels to the frame's) and bilinear or nearest sampling, over the
    // destination's rectangle `area`; with `move`, moves that window first, so that the server
    // and a compositing manager take the move and the new pixels together. False once the pool
    // is closed (nothing is sent then).
    bool draw(const Frame& frame, xcb_render_picture_t destination, const xcb_render_transform_t& transform,
              bool linear, const xcb_rectangle_t& area, const Move* move = nullptr);

    // Held while the stream's thread reads or flushes the connection, and by every draw, so that
    // events read by a draw reach the stream's thread in order: first those taken here, then
    // whatever it reads itself.
    std::unique_lock<std::mutex> lockConnection() { return std::unique_lock(connection_); }
    // The events a draw read, oldest first (with lockConnection held).
    std::vector<Reply<xcb_generic_event_t>> takeEvents() { return std::exchange(events_, {}); }
    bool hasEvents() const { return !events_.empty(); }

    // How many pictures exist now, idle or out; for tests.
    int size() const;

private:
    ServerFramePool(xcb_connection_t* c, xcb_drawable_t drawable, std::uint32_t format, int capacity,
                    std::function<void()> wake, std::function<void()> eventsRead)
        : c_(c),
          drawable_(drawable),
          format_(format),
          capacity_(capacity),
          wake_(std::move(wake)),
          eventsRead_(std::move(eventsRead)) {}
    void release(Frame* frame);
    void make(Frame& frame, int width, int height);
    void free(Frame& frame);

    xcb_connection_t* const c_;
    const xcb_drawable_t drawable_;
    const std::uint32_t format_;
    const int capacity_;
    mutable std::mutex mutex_;  // the frames' states, and every request made from another thread
    std::function<void()> wake_;
    std::function<void()> eventsRead_;
    bool closed_ = false;
    bool starved_ = false;  // acquire found every frame out: the producer waits for one
    std::vector<std::unique_ptr<Frame>> frames_;
    std::mutex connection_;
    std::vector<Reply<xcb_generic_event_t>> events_;  // read by draws, for the stream's thread
};

// A frame left in the X server: what a surface made by ServerFramePool::surface holds.
class ServerFrame : public ServerPixels {
public:
    ServerFrame(std::shared_ptr<ServerFramePool> pool, ServerFramePool::Frame* frame)
        : pool_(std::move(pool)), frame_(frame) {}
    bool draw(xcb_render_picture_t destination, const xcb_render_transform_t& transform, bool linear,
              const xcb_rectangle_t& area, const ServerFramePool::Move* move = nullptr) const {
        return pool_->draw(*frame_, destination, transform, linear, area, move);
    }

private:
    std::shared_ptr<ServerFramePool> pool_;
    ServerFramePool::Frame* frame_;
};

}  // namespace platform::x11
