// The pool of server-side frame pictures and the draws made from them.
#include "platform/x11/ServerFrames.h"

#include <cstring>

namespace platform::x11 {

std::shared_ptr<ServerFramePool> ServerFramePool::create(xcb_connection_t* c, xcb_drawable_t drawable,
                                                         std::uint32_t format, int capacity, std::function<void()> wake,
                                                         std::function<void()> eventsRead) {
    if (!eventsRead) eventsRead = wake;
    return std::shared_ptr<ServerFramePool>(
        new ServerFramePool(c, drawable, format, std::max(1, capacity), std::move(wake), std::move(eventsRead)));
}

void ServerFramePool::make(Frame& frame, int width, int height) {
    frame.pixmap = xcb_generate_id(c_);
    xcb_create_pixmap(c_, 32, frame.pixmap, drawable_, std::uint16_t(width), std::uint16_t(height));
    frame.picture = xcb_generate_id(c_);
    // Beyond the frame its edge pixels repeat, as they do beyond a surface of pixels.
    const std::uint32_t repeat = XCB_RENDER_REPEAT_PAD;
    xcb_render_create_picture(c_, frame.picture, frame.pixmap, format_, XCB_RENDER_CP_REPEAT, &repeat);
    frame.width = width;
    frame.height = height;
}

void ServerFramePool::free(Frame& frame) {
    if (frame.picture) xcb_render_free_picture(c_, frame.picture);
    if (frame.pixmap) xcb_free_pixmap(c_, frame.pixmap);
    frame.picture = frame.pixmap = 0;
}

ServerFramePool::Frame* ServerFramePool::acquire(int width, int height) {
    if (width <= 0 || height <= 0) return nullptr;
    std::lock_guard lock(mutex_);
    if (closed_) return nullptr;
    Frame* other = nullptr;  // a free one of another size
    for (const auto& f : frames_) {
        if (f->inUse) continue;
        if (f->width == width && f->height == height) {
            f->inUse = true;
            return f.get();
        }
        other = f.get();
    }
    if (int(frames_.size()) < capacity_) {
        frames_.push_back(std::make_unique<Frame>());
        other = frames_.back().get();
    }
    if (!other) {
        starved_ = true;
        return nullptr;
    }
    // Freed after every draw from it: those were made before it came back, on this connection.
    free(*other);
    make(*other, width, height);
    other->inUse = true;
    return other;
}

SurfaceRef ServerFramePool::surface(Frame* frame, SurfacePlace place) {
    auto self = shared_from_this();
    auto pixels = std::shared_ptr<const ServerFrame>(new ServerFrame(self, frame), [self, frame](const ServerFrame* p) {
        delete p;
        self->release(frame);
    });
    return std::make_shared<Surface>(frame->width, frame->height, std::move(pixels), place);
}

void ServerFramePool::release(Frame* frame) {
    std::lock_guard lock(mutex_);
    frame->inUse = false;
    // Only a producer that waits for a frame is woken: one that has a frame to fill sleeps on.
    if (std::exchange(starved_, false) && !closed_ && wake_) wake_();
}

void ServerFramePool::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    wake_ = nullptr;
    eventsRead_ = nullptr;
}

int ServerFramePool::size() const {
    std::lock_guard lock(mutex_);
    return int(frames_.size());
}

bool ServerFramePool::draw(const Frame& frame, xcb_render_picture_t destination,
                           const xcb_render_transform_t& transform, bool linear, const xcb_rectangle_t& area,
                           const Move* move) {
    std::lock_guard lock(mutex_);
    if (closed_ || !frame.picture) return false;
    std::lock_guard sending(connection_);
    if (move) {
        const std::uint32_t at[] = {std::uint32_t(move->x), std::uint32_t(move->y)};
        xcb_configure_window(c_, move->window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, at);
    }
    // The transform and filter belong to the frame's picture; every draw sets its own.
    xcb_render_set_picture_transform(c_, frame.picture, transform);
    const char* filter = linear ? "bilinear" : "nearest";
    xcb_render_set_picture_filter(c_, frame.picture, std::uint16_t(std::strlen(filter)), filter, 0, nullptr);
    xcb_render_composite(c_, XCB_RENDER_PICT_OP_SRC, frame.picture, XCB_NONE, destination, std::int16_t(area.x),
                         std::int16_t(area.y), 0, 0, area.x, area.y, area.width, area.height);
    xcb_flush(c_);
    // The stream's thread sleeps until the socket has something to read: what the flush read
    // instead is handed to it.
    const bool none = events_.empty();
    while (Reply<xcb_generic_event_t> event{xcb_poll_for_queued_event(c_)}) events_.push_back(std::move(event));
    if (none && !events_.empty() && eventsRead_) eventsRead_();
    return true;
}

}  // namespace platform::x11
