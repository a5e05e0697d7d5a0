// Raising our windows with ConfigureWindow(StackMode Above) on the program's own connection, after
// other top-level windows change their place in the root's stacking order.
#include "platform/x11/X11Stacking.h"

#include <algorithm>

namespace platform::x11 {

Stacking::Stacking(XcbConnection& connection, std::function<void(bool)> watchRoot)
    : connection_(connection), watchRoot_(std::move(watchRoot)) {
    filter_ = connection.addEventFilter([this](const xcb_generic_event_t& event) {
        if (event.response_type == 0) {
            lostWindow(reinterpret_cast<const xcb_generic_error_t&>(event));
        } else if (!watchRoot_) {
            rootEvent(event);
        }
        return false;
    });
}

// A raise of a window of ours that another client has destroyed fails with BadWindow: that is how
// a destroy is found that no DestroyNotify told (the root unwatched, or its events read past while
// the pointer's thread followed a motion).
void Stacking::lostWindow(const xcb_generic_error_t& error) {
    if (error.error_code == XCB_WINDOW && destroyed_ && isOurs(error.resource_id)) {
        auto observer = destroyed_;
        observer(error.resource_id);
    }
}

void Stacking::selectRoot(bool watch) {
    xcb_connection_t* c = connection_.get();
    // Other parts of the backend may listen on the root too: change only our bit of their mask.
    Reply<xcb_get_window_attributes_reply_t> attrs(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, connection_.root()), nullptr));
    std::uint32_t mask = attrs ? attrs->your_event_mask : 0;
    mask =
        watch ? mask | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY : mask & ~std::uint32_t(XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
    xcb_change_window_attributes(c, connection_.root(), XCB_CW_EVENT_MASK, &mask);
    connection_.flush();
}

void Stacking::watchWhileShown() {
    const bool shown = std::any_of(windows_.begin(), windows_.end(),
                                   [](const Stacked* s) { return s->stackVisible() && s->stackLevel() >= keptAbove; });
    if (shown == watching_) return;
    watching_ = shown;
    if (watchRoot_) {
        watchRoot_(shown);
    } else {
        selectRoot(shown);
        // What changed before the events were asked for is caught by a restack after them.
        if (shown) schedule();
    }
}

void Stacking::rootEvent(const xcb_generic_event_t& event) {
    // A window of ours destroyed by another client matters whether the stacking is watched or not.
    if ((event.response_type & 0x7f) == XCB_DESTROY_NOTIFY) {
        const auto& e = reinterpret_cast<const xcb_destroy_notify_event_t&>(event);
        if (e.event == connection_.root() && destroyed_ && isOurs(e.window)) {
            auto observer = destroyed_;
            observer(e.window);
        }
        return;
    }
    if (!watching_) return;  // one still on its way after the watch ended
    xcb_window_t parent = XCB_WINDOW_NONE, window = XCB_WINDOW_NONE;
    switch (event.response_type & 0x7f) {
        case XCB_CONFIGURE_NOTIFY: {
            const auto& e = reinterpret_cast<const xcb_configure_notify_event_t&>(event);
            parent = e.event, window = e.window;
            break;
        }
        case XCB_MAP_NOTIFY: {
            const auto& e = reinterpret_cast<const xcb_map_notify_event_t&>(event);
            parent = e.event, window = e.window;
            break;
        }
        case XCB_CIRCULATE_NOTIFY: {
            const auto& e = reinterpret_cast<const xcb_circulate_notify_event_t&>(event);
            parent = e.event, window = e.window;
            break;
        }
        default:
            return;
    }
    // Our own raises come back as ConfigureNotify of our windows: those change nothing.
    if (parent == connection_.root() && !isOurs(window)) schedule();
}

Stacking::~Stacking() {
    if (filter_) connection_.removeEventFilter(filter_);
}

void Stacking::add(Stacked* window) { windows_.push_back(window); }

void Stacking::remove(Stacked* window) {
    std::erase(windows_, window);
    watchWhileShown();
}

void Stacking::hidden() { watchWhileShown(); }

bool Stacking::isOurs(xcb_window_t w) const {
    for (const Stacked* s : windows_) {
        for (xcb_window_t x : s->stackWindows())
            if (x == w) return true;
    }
    return false;
}

void Stacking::raise(Stacked* window) {
    raiseWindows(*window);
    restack();
}

void Stacking::schedule() {
    if (pending_) return;
    pending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            pending_ = false;
            restack();
        },
        Qt::QueuedConnection);
}

void Stacking::raiseWindows(const Stacked& window) {
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    for (xcb_window_t w : window.stackWindows())
        xcb_configure_window(connection_.get(), w, XCB_CONFIG_WINDOW_STACK_MODE, &above);
}

void Stacking::restack() {
    std::vector<const Stacked*> shown;
    for (const Stacked* s : windows_)
        if (s->stackVisible() && s->stackLevel() >= keptAbove) shown.push_back(s);
    watchWhileShown();
    if (shown.empty()) return;
    // Each raise puts a window on top: raising from the lowest level up leaves the highest on top;
    // windows of one level keep the order in which they were made.
    std::stable_sort(shown.begin(), shown.end(),
                     [](const Stacked* a, const Stacked* b) { return a->stackLevel() < b->stackLevel(); });
    for (const Stacked* s : shown) raiseWindows(*s);
    connection_.flush();
    ++restacks_;
}

}  // namespace platform::x11
