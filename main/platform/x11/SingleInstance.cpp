// One Spotlumen per X display: the selection "_SPOTLUMEN_INSTANCE_S<screen>", owned by a small
// unmapped window of the first instance's connection, which also receives a later launch's
// request to open the control panel (a "_SPOTLUMEN_OPEN_PANEL" client message) and the frame-sync
// requests of clients that drive the program (see FrameSync) and the heap reports (see HeapReport).
#include "platform/x11/SingleInstance.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <utility>

#include "platform/x11/FrameSync.h"
#include "platform/x11/HeapReport.h"
#include "platform/x11/TimerService.h"

namespace platform::x11 {

namespace {

constexpr const char* openPanelMessage = "_SPOTLUMEN_OPEN_PANEL";

xcb_atom_t selectionAtom(XcbConnection& connection) {
    const std::string name = "_SPOTLUMEN_INSTANCE_S" + std::to_string(connection.screenNumber());
    return connection.atom(name.c_str());
}

xcb_window_t selectionOwner(xcb_connection_t* c, xcb_atom_t selection) {
    auto reply = awaitReply(c, xcb_get_selection_owner(c, selection), xcb_get_selection_owner_reply);
    return reply ? reply->owner : xcb_window_t{XCB_WINDOW_NONE};
}

}  // namespace

SingleInstance::Stamp SingleInstance::Stamp::now() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    const auto seconds = std::uint64_t(t.tv_sec);
    return {
        {std::uint32_t(seconds >> 32), std::uint32_t(seconds), std::uint32_t(t.tv_nsec), std::uint32_t(::getpid())}};
}

std::optional<SingleInstance::Stamp> SingleInstance::stampOf(XcbConnection& connection, xcb_window_t window) {
    xcb_connection_t* c = connection.get();
    auto reply =
        awaitReply(c, xcb_get_property(c, 0, window, connection.atom(startedProperty), XCB_ATOM_CARDINAL, 0, 4),
                   xcb_get_property_reply);
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 16) return std::nullopt;
    Stamp stamp;
    std::memcpy(stamp.words.data(), xcb_get_property_value(reply.get()), 16);
    return stamp;
}

xcb_window_t SingleInstance::makeOwnerWindow(XcbConnection& connection, const Stamp& started) {
    xcb_connection_t* c = connection.get();
    // Told when another client destroys it; it carries when this instance started, so that of two
    // instances that meet after a gap the earlier one stays.
    const xcb_window_t window = xcb_generate_id(c);
    const std::uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, connection.root(), -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, connection.atom(startedProperty), XCB_ATOM_CARDINAL, 32, 4,
                        started.words.data());
    return window;
}

std::unique_ptr<SingleInstance> SingleInstance::claim(XcbConnection& connection) {
    xcb_connection_t* c = connection.get();
    const xcb_atom_t selection = selectionAtom(connection);
    if (selection == XCB_ATOM_NONE) return nullptr;

    // The owner window lives as long as the connection: the server drops the selection when
    // either goes.
    const Stamp started = Stamp::now();
    const xcb_window_t window = makeOwnerWindow(connection, started);

    // Looking and taking under a server grab: two launches at the same moment cannot both find
    // the selection free.
    xcb_grab_server(c);
    bool ours = false;
    if (selectionOwner(c, selection) == XCB_WINDOW_NONE) {
        xcb_set_selection_owner(c, window, selection, XCB_CURRENT_TIME);
        ours = selectionOwner(c, selection) == window;
    }
    xcb_ungrab_server(c);
    if (!ours) xcb_destroy_window(c, window);
    xcb_flush(c);
    if (!ours) return nullptr;
    return std::unique_ptr<SingleInstance>(new SingleInstance(connection, window, started));
}

void SingleInstance::keep() {
    xcb_connection_t* c = connection_.get();
    const xcb_atom_t selection = selectionAtom(connection_);
    xcb_grab_server(c);
    const xcb_window_t owner = selectionOwner(c, selection);
    bool yield = false;
    if (owner != window_ && owner != XCB_WINDOW_NONE) {
        // Another Spotlumen that started first (it took the display while ours was without its
        // window) keeps it; anyone else's hold is taken back.
        const std::optional<Stamp> theirs = stampOf(connection_, owner);
        yield = theirs && theirs->words < started_.words;
    }
    if (!yield && owner != window_) xcb_set_selection_owner(c, window_, selection, XCB_CURRENT_TIME);
    xcb_ungrab_server(c);
    xcb_flush(c);
    if (!yield) return;
    superseded_ = true;
    if (supersededHandler_) {
        auto handler = supersededHandler_;
        handler();
    }
}

void SingleInstance::onSuperseded(std::function<void()> handler) {
    supersededHandler_ = std::move(handler);
    if (superseded_ && supersededHandler_) supersededHandler_();
}

SingleInstance::Asked SingleInstance::askOwnerToOpenPanel(XcbConnection& connection, int timeoutMs) {
    xcb_connection_t* c = connection.get();
    const xcb_atom_t selection = selectionAtom(connection);
    const xcb_atom_t type = connection.atom(openPanelMessage);
    if (selection == XCB_ATOM_NONE || type == XCB_ATOM_NONE) return Asked::noOwner;
    const xcb_window_t owner = selectionOwner(c, selection);
    if (owner == XCB_WINDOW_NONE) return Asked::noOwner;
    // The answer comes to a window of ours: the owner sends it without an event mask, so it
    // reaches the client that made the window.
    const xcb_window_t reply = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, reply, connection.root(), -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = owner;
    message.type = type;
    message.data.data32[0] = selection;
    message.data.data32[1] = reply;
    // No event mask: the event goes to the client that made the window, the owner.
    const xcb_void_cookie_t sent =
        xcb_send_event_checked(c, 0, owner, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    // The owner may have left between the two requests.
    if (Error error(checkRequest(c, sent)); error) return Asked::noOwner;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        while (Event e{xcb_poll_for_event(c)}) {
            if ((e->response_type & 0x7f) != XCB_CLIENT_MESSAGE) continue;
            const auto& answer = reinterpret_cast<const xcb_client_message_event_t&>(*e);
            if (answer.window == reply && answer.type == type && answer.format == 32 && answer.data.data32[1] == reply)
                return Asked::opened;
        }
        if (xcb_connection_has_error(c)) return Asked::noAnswer;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return Asked::noAnswer;
        pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
        ::poll(&fd, 1, int(std::min<std::int64_t>(left.count() + 1, 100)));
    }
}

SingleInstance::SingleInstance(XcbConnection& connection, xcb_window_t window, const Stamp& started)
    : connection_(connection), window_(window), started_(started) {
    filter_ = connection_.addEventFilter([this](const xcb_generic_event_t& event) {
        const std::uint8_t type = event.response_type & 0x7f;
        if (type == XCB_SELECTION_CLEAR) {
            const auto& clear = reinterpret_cast<const xcb_selection_clear_event_t&>(event);
            if (clear.owner != window_ || clear.selection != selectionAtom(connection_)) return false;
            // Another client took the selection: taken back, unless that client is an earlier
            // Spotlumen.
            keep();
            return true;
        }
        if (type == XCB_DESTROY_NOTIFY) {
            const auto& destroyed = reinterpret_cast<const xcb_destroy_notify_event_t&>(event);
            if (destroyed.window != window_) return false;
            // Another client destroyed the owner window, and the server dropped the selection with
            // it: a new window takes it again at once.
            window_ = makeOwnerWindow(connection_, started_);
            keep();
            return true;
        }
        if (type != XCB_CLIENT_MESSAGE) return false;
        const auto& message = reinterpret_cast<const xcb_client_message_event_t&>(event);
        // Only requests sent to our owner window, of the request's type.
        if (message.window != window_ || message.format != 32) return false;
        if (message.type == connection_.atom(FrameSync::messageType)) {
            // Named by its requester's window: one that names none cannot be answered.
            const xcb_window_t requester = message.data.data32[0];
            if (requester == XCB_WINDOW_NONE) return true;
            if (frameSync_) {
                frameSync_(requester, message.data.data32[1]);
            } else {
                // Taken while the program starts, handed on once something answers them.
                syncsAsked_.emplace_back(requester, message.data.data32[1]);
            }
            return true;
        }
        if (message.type == connection_.atom(HeapReport::messageType)) {
            HeapReport::answer(connection_, message.data.data32[0], message.data.data32[1]);
            return true;
        }
        // The later launch's request is about our selection.
        if (message.type != connection_.atom(openPanelMessage) || message.data.data32[0] != selectionAtom(connection_))
            return false;
        relaunchAsked(message.data.data32[1]);
        return true;
    });
    self_ = std::make_shared<SingleInstance*>(this);
}

void SingleInstance::relaunchAsked(xcb_window_t requester) {
    // Bounded: beyond that many waiting, a requester goes unanswered (and says so itself).
    if (requester != XCB_WINDOW_NONE && requesters_.size() < maxAnswers) requesters_.push_back(requester);
    openAsked_ = true;
    if (!opened_ || openQueued_) return;
    openQueued_ = true;
    // From the event loop, once the events read with this one are handled: one panel for a flood.
    postToMain([self = std::weak_ptr<SingleInstance*>(self_)] {
        if (auto s = self.lock()) (*s)->openPanel();
    });
}

void SingleInstance::openPanel() {
    openQueued_ = false;
    openAsked_ = false;
    if (opened_) {
        auto opened = opened_;
        opened();
    }
    xcb_connection_t* c = connection_.get();
    const xcb_atom_t type = connection_.atom(openPanelMessage);
    for (xcb_window_t requester : std::exchange(requesters_, {})) {
        xcb_client_message_event_t answer{};
        answer.response_type = XCB_CLIENT_MESSAGE;
        answer.format = 32;
        answer.window = requester;
        answer.type = type;
        answer.data.data32[0] = selectionAtom(connection_);
        answer.data.data32[1] = requester;
        // A requester that has gone away makes an error, which nobody waits for.
        xcb_send_event(c, 0, requester, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&answer));
    }
    connection_.flush();
}

SingleInstance::~SingleInstance() { connection_.removeEventFilter(filter_); }

void SingleInstance::onRelaunch(std::function<void()> opened) {
    opened_ = std::move(opened);
    if (opened_ && openAsked_) relaunchAsked(XCB_WINDOW_NONE);
}

void SingleInstance::onFrameSync(std::function<void(xcb_window_t requester, std::uint32_t token)> asked) {
    frameSync_ = std::move(asked);
    if (!frameSync_) return;
    for (const auto& [requester, token] : std::exchange(syncsAsked_, {})) frameSync_(requester, token);
}

}  // namespace platform::x11
