// The xcb toolkit of the X11 backend, its tests, benchmarks and tools: holders for replies,
// resources, windows and connections, and the few requests everyone makes the same way (a round
// trip, an atom, an extension, the RandR monitors). Header only, so that a program that links
// nothing but xcb can use it.
#pragma once

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace platform::x11 {

// Every xcb reply, error and event is freed by this deleter, never by hand.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;
using Error = Reply<xcb_generic_error_t>;
using Event = Reply<xcb_generic_event_t>;

// Waits for the reply to `cookie`. An error answer (the window went away meanwhile, say) gives
// null and is handed to `error` when one is asked for, freed otherwise; either way it never
// reaches the event queue.
template <class ReplyT, class Cookie>
Reply<ReplyT> awaitReply(xcb_connection_t* c, Cookie cookie,
                         ReplyT* (*replyFn)(xcb_connection_t*, Cookie, xcb_generic_error_t**), Error* error = nullptr) {
    xcb_generic_error_t* raw = nullptr;
    Reply<ReplyT> reply(replyFn(c, cookie, &raw));
    Error answer(raw);
    if (answer) reply.reset();
    if (error) *error = std::move(answer);
    return reply;
}

// The error answer to a checked request without a reply, or null when the server took it.
inline Error checkRequest(xcb_connection_t* c, xcb_void_cookie_t cookie) { return Error(xcb_request_check(c, cookie)); }

// A round trip: once it returns, the server has handled every request sent before it and every
// event they caused is queued on the connection.
inline void roundTrip(xcb_connection_t* c) { awaitReply(c, xcb_get_input_focus(c), xcb_get_input_focus_reply); }

// The atom named `name`, interned if need be; None when the server does not answer.
inline xcb_atom_t internAtom(xcb_connection_t* c, const char* name) {
    auto r = awaitReply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), xcb_intern_atom_reply);
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// Drops every event already queued on the connection.
inline void dropEvents(xcb_connection_t* c) {
    while (Event e{xcb_poll_for_event(c)}) {
    }
}

// An X resource id with the request that frees it, sent unchecked when the holder goes: an error
// (the resource already freed with its window) ends up in the event queue, where it is dropped.
class XResource {
public:
    using Free = xcb_void_cookie_t (*)(xcb_connection_t*, std::uint32_t);
    XResource() = default;
    XResource(xcb_connection_t* c, std::uint32_t id, Free free) : c_(c), id_(id), free_(free) {}
    ~XResource() { reset(); }
    XResource(XResource&& other) noexcept { *this = std::move(other); }
    XResource& operator=(XResource&& other) noexcept {
        if (this != &other) {
            reset();
            c_ = std::exchange(other.c_, nullptr);
            id_ = std::exchange(other.id_, 0);
            free_ = std::exchange(other.free_, nullptr);
        }
        return *this;
    }
    XResource(const XResource&) = delete;
    XResource& operator=(const XResource&) = delete;

    std::uint32_t get() const { return id_; }
    explicit operator bool() const { return id_ != 0; }
    void reset() {
        if (id_ && free_) free_(c_, id_);
        id_ = 0;
    }

private:
    xcb_connection_t* c_ = nullptr;
    std::uint32_t id_ = 0;
    Free free_ = nullptr;
};

// A window of ours, destroyed when the holder goes.
class XWindow : public XResource {
public:
    XWindow() = default;
    XWindow(xcb_connection_t* c, xcb_window_t id) : XResource(c, id, xcb_destroy_window) {}
};

// A connection of our own, disconnected when the holder goes.
struct DisconnectDeleter {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, DisconnectDeleter>;

// Screen `number` of the connection's server; null when there is no such screen.
inline xcb_screen_t* screenOf(xcb_connection_t* c, int number) {
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < number && it.rem; ++i) xcb_screen_next(&it);
    return it.rem ? it.data : nullptr;
}

// A TrueColor visual of `depth` on `screen`, or 0 when it has none.
inline xcb_visualid_t trueColorVisual(xcb_screen_t* screen, std::uint8_t depth) {
    for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d)) {
        if (d.data->depth != depth) continue;
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
            if (v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR) return v.data->visual_id;
    }
    return 0;
}

// A connection to `display` (null: $DISPLAY) with its default screen. `error` is the connection's
// error code (XCB_CONN_CLOSED_INVALID_SCREEN when the screen is missing); then `screen` is null,
// and `conn` is still held, since xcb gives an object even when it cannot connect.
struct Display {
    Connection conn;
    xcb_screen_t* screen = nullptr;
    int screenNumber = 0;
    int error = 0;

    xcb_connection_t* get() const { return conn.get(); }
    explicit operator bool() const { return error == 0; }
};
inline Display connectDisplay(const char* display) {
    Display d;
    d.conn.reset(xcb_connect(display, &d.screenNumber));
    if ((d.error = xcb_connection_has_error(d.get()))) return d;
    d.screen = screenOf(d.get(), d.screenNumber);
    if (!d.screen) d.error = XCB_CONN_CLOSED_INVALID_SCREEN;
    return d;
}

// What the server says of an extension (xcb owns and caches it), or null when it lacks one.
inline const xcb_query_extension_reply_t* extensionData(xcb_connection_t* c, xcb_extension_t* ext) {
    const xcb_query_extension_reply_t* r = xcb_get_extension_data(c, ext);
    return r && r->present ? r : nullptr;
}

// Whether the server lists RandR monitors (RandR 1.5), telling it the version this client
// speaks, which RandR wants before it answers.
inline bool negotiateRandrMonitors(xcb_connection_t* c) {
    if (!extensionData(c, &xcb_randr_id)) return false;
    auto version = awaitReply(c, xcb_randr_query_version(c, 1, 5), xcb_randr_query_version_reply);
    return version && (version->major_version > 1 || version->minor_version >= 5);
}

// One active RandR monitor, in root window pixels.
struct RandrMonitor {
    xcb_atom_t name = XCB_ATOM_NONE;
    bool primary = false;
    std::int16_t x = 0, y = 0;
    std::uint16_t width = 0, height = 0;
};
// The active monitors under `root`; none when the server does not answer.
inline std::optional<std::vector<RandrMonitor>> randrMonitors(xcb_connection_t* c, xcb_window_t root) {
    auto reply = awaitReply(c, xcb_randr_get_monitors(c, root, 1), xcb_randr_get_monitors_reply);
    if (!reply) return std::nullopt;
    std::vector<RandrMonitor> monitors;
    for (auto m = xcb_randr_get_monitors_monitors_iterator(reply.get()); m.rem; xcb_randr_monitor_info_next(&m))
        monitors.push_back({m.data->name, m.data->primary != 0, m.data->x, m.data->y, m.data->width, m.data->height});
    return monitors;
}

}  // namespace platform::x11
