// Which processes own the top-level windows of the display: the pid the X server knows for the
// client that created a window (X-Resource client ids), else the window's _NET_WM_PID. Capture
// uses it to leave out every window of an excluded application, and to list the applications.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace platform::x11 {

class WindowOwners {
public:
    // Asks the server for X-Resource on `connection` (one round trip); the connection stays the
    // caller's. Without the extension, or for clients whose pid the server does not know, the
    // windows' _NET_WM_PID properties are the only source.
    explicit WindowOwners(xcb_connection_t* connection);

    bool hasClientIds() const { return clientIds_; }

    // Reads the table of client → pid again (one round trip): clients come and go, and a new
    // client may reuse the resource ids of one that left.
    void refresh();

    // The pids owning each of `topLevels`, in the same order: the pid of the client that created
    // the window and its _NET_WM_PID; when the window is a window manager's frame, also those of
    // the application window inside it (the descendant with WM_STATE), or of every window inside
    // when none has WM_STATE yet. Requests are pipelined: a few round trips for the whole list.
    // Windows that vanish meanwhile simply have fewer pids.
    std::vector<std::vector<std::int64_t>> ownersOf(const std::vector<xcb_window_t>& topLevels);

private:
    // The pid of the client whose resource ids include `window`, if the server told it.
    std::int64_t clientPid(xcb_window_t window) const;

    xcb_connection_t* c_;
    bool clientIds_ = false;
    std::uint32_t idMask_ = 0;                              // the resource-id bits of a client
    std::unordered_map<std::uint32_t, std::int64_t> pids_;  // client resource base → pid
    xcb_atom_t netWmPid_ = XCB_ATOM_NONE;
    xcb_atom_t wmState_ = XCB_ATOM_NONE;
};

}  // namespace platform::x11
