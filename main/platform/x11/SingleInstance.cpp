// One Spotlumen per X display: the selection "_SPOTLUMEN_INSTANCE_S<screen>", owned by a small
// unmapped window of the first instance's connection.
#include "platform/x11/SingleInstance.h"

#include <string>

namespace platform::x11 {

bool claimSingleInstance(XcbConnection& connection) {
    xcb_connection_t* c = connection.get();
    const std::string name = "_SPOTLUMEN_INSTANCE_S" + std::to_string(connection.screenNumber());
    const xcb_atom_t selection = connection.atom(name.c_str());
    if (selection == XCB_ATOM_NONE) return false;

    // The owner window lives as long as the connection: the server drops the selection when
    // either goes.
    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, connection.root(), -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);

    // Looking and taking under a server grab: two launches at the same moment cannot both find
    // the selection free.
    xcb_grab_server(c);
    auto owner = [&] {
        Reply<xcb_get_selection_owner_reply_t> reply(
            xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
        return reply ? reply->owner : xcb_window_t{XCB_WINDOW_NONE};
    };
    bool ours = false;
    if (owner() == XCB_WINDOW_NONE) {
        xcb_set_selection_owner(c, window, selection, XCB_CURRENT_TIME);
        ours = owner() == window;
    }
    xcb_ungrab_server(c);
    if (!ours) xcb_destroy_window(c, window);
    xcb_flush(c);
    return ours;
}

}  // namespace platform::x11
