// Small xcb helpers of the capture code: waiting for a reply while dropping an error answer, and
// a resource id that frees itself.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/x11/XcbConnection.h"

namespace platform::x11 {

// Waits for the reply to `cookie`. An error answer (the window went away meanwhile, say) is freed
// here and gives null, so no error ever reaches the event queue from a request with a reply.
template <class ReplyT, class Cookie>
Reply<ReplyT> awaitReply(xcb_connection_t* c, Cookie cookie,
                         ReplyT* (*replyFn)(xcb_connection_t*, Cookie, xcb_generic_error_t**)) {
    xcb_generic_error_t* error = nullptr;
    Reply<ReplyT> reply(replyFn(c, cookie, &error));
    Reply<xcb_generic_error_t> dropped(error);
    if (error) reply.reset();
    return reply;
}

// The atom named `name`, interned if need be; None when the server does not answer.
inline xcb_atom_t internAtom(xcb_connection_t* c, const char* name) {
    auto r = awaitReply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), xcb_intern_atom_reply);
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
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

}  // namespace platform::x11
