// The compositing manager's selection, watched through XFixes selection events.
#include "platform/x11/CompositingWatch.h"

#include <xcb/xfixes.h>

#include <string>

namespace platform::x11 {

CompositingWatch::CompositingWatch(XcbConnection& connection) : connection_(connection) {
    xcb_connection_t* c = connection.get();
    const std::string name = "_NET_WM_CM_S" + std::to_string(connection.screenNumber());
    selection_ = connection.atom(name.c_str());

    Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection_), nullptr));
    active_ = owner && owner->owner != XCB_WINDOW_NONE;

    const auto xfixes = connection.extension("XFIXES");
    if (!xfixes) return;  // no live updates: the state at start stays
    // XFixes answers nothing until the client has told the version it speaks.
    Reply<xcb_xfixes_query_version_reply_t> version(
        xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
    if (!version) return;
    xcb_xfixes_select_selection_input(c, connection.root(), selection_,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    connection.flush();
    const std::uint8_t notify = xfixes->firstEvent + XCB_XFIXES_SELECTION_NOTIFY;
    filter_ = connection.addEventFilter([this, notify](const xcb_generic_event_t& event) {
        if ((event.response_type & 0x7f) != notify) return false;
        const auto& e = reinterpret_cast<const xcb_xfixes_selection_notify_event_t&>(event);
        if (e.selection != selection_) return false;
        set(e.subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER && e.owner != XCB_WINDOW_NONE);
        return false;  // others may watch selections too
    });
}

CompositingWatch::~CompositingWatch() {
    if (filter_) connection_.removeEventFilter(filter_);
}

void CompositingWatch::observe(std::function<void(bool)> observer) { observers_.push_back(std::move(observer)); }

void CompositingWatch::set(bool active) {
    if (active == active_) return;
    active_ = active;
    const auto observers = observers_;
    for (const auto& o : observers) o(active);
}

}  // namespace platform::x11
