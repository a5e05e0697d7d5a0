// The program's own xcb connection: opening it, reading its events inside Qt's event loop, handing
// them to the backend's filters, and the extension and atom look-ups that every service shares.
#include "platform/x11/XcbConnection.h"

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/render.h>
#include <xcb/shape.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>
#include <xcb/xinput.h>
// xcb's XKB header names a field `explicit`, which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xcb/xtest.h>

#include <QAbstractEventDispatcher>
#include <QMetaObject>
#include <QObject>
#include <QSocketNotifier>
#include <algorithm>
#include <cstring>

namespace platform::x11 {

namespace {

// The extensions the backend uses, by protocol name; asked for at once when the connection opens.
struct KnownExtension {
    const char* name;
    xcb_extension_t* id;
};
const KnownExtension kExtensions[] = {
    {"XInputExtension", &xcb_input_id}, {"SHAPE", &xcb_shape_id},
    {"Composite", &xcb_composite_id},   {"RENDER", &xcb_render_id},
    {"XFIXES", &xcb_xfixes_id},         {"MIT-SHM", &xcb_shm_id},
    {"DAMAGE", &xcb_damage_id},         {"RANDR", &xcb_randr_id},
    {"XKEYBOARD", &xcb_xkb_id},         {"XTEST", &xcb_test_id},
};

const char* connectionErrorText(int code) {
    switch (code) {
        case XCB_CONN_ERROR:
            return "the connection failed (no X server there, or access was refused)";
        case XCB_CONN_CLOSED_EXT_NOTSUPPORTED:
            return "an extension is not supported";
        case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
            return "out of memory";
        case XCB_CONN_CLOSED_REQ_LEN_EXCEED:
            return "a request was too long";
        case XCB_CONN_CLOSED_PARSE_ERR:
            return "the display name is not valid";
        case XCB_CONN_CLOSED_INVALID_SCREEN:
            return "the display has no such screen";
        case XCB_CONN_CLOSED_FDPASSING_FAILED:
            return "passing a file descriptor failed";
        default:
            return "unknown error";
    }
}

}  // namespace

// The socket notifier and the hook before the loop blocks; both live on the main thread, and the
// notifier is the context of the queued `lost` call, so that call is dropped with the connection.
struct XcbConnection::Watch {
    std::unique_ptr<QSocketNotifier> notifier;
    QMetaObject::Connection aboutToBlock;
    ~Watch() { QObject::disconnect(aboutToBlock); }
};

std::unique_ptr<XcbConnection> XcbConnection::open(const char* display, std::string* error) {
    auto fail = [&](int code) {
        if (error) {
            const char* name = display ? display : std::getenv("DISPLAY");
            if (!name || !*name) {
                // xcb reads an unset display name as one that is not valid.
                *error = "cannot open a display: DISPLAY is not set (Spotlumen needs an X11 session)";
            } else {
                *error = std::string("cannot open display ") + name + ": " + connectionErrorText(code);
            }
        }
        return nullptr;
    };
    Display d = connectDisplay(display);
    if (!d) return fail(d.error);
    std::unique_ptr<XcbConnection> c(new XcbConnection);
    c->screen_ = d.screen;
    c->screenNumber_ = d.screenNumber;
    xcb_connection_t* conn = c->conn_ = d.conn.release();
    for (const KnownExtension& ext : kExtensions) xcb_prefetch_extension_data(conn, ext.id);
    return c;
}

XcbConnection::~XcbConnection() {
    watch_.reset();
    xcb_disconnect(conn_);
}

int XcbConnection::addEventFilter(EventFilter filter) {
    int id = nextFilterId_++;
    filters_.push_back(std::make_unique<Filter>(Filter{id, std::move(filter)}));
    return id;
}

void XcbConnection::removeEventFilter(int id) {
    auto it = std::find_if(filters_.begin(), filters_.end(), [id](const auto& f) { return f->id == id; });
    if (it == filters_.end()) return;
    // A filter may remove itself (or another) while it runs: keep the function alive until the
    // dispatch is over.
    if (dispatching_)
        (*it)->removed = true;
    else
        filters_.erase(it);
}

void XcbConnection::dispatch(xcb_generic_event_t* event) {
    Reply<xcb_generic_event_t> owned(event);
    ++dispatching_;
    // Indexes, not iterators: a filter may add filters while it runs. Filters added now see the
    // next event, not this one.
    const std::size_t count = filters_.size();
    for (std::size_t i = 0; i < count && i < filters_.size(); ++i) {
        Filter* filter = filters_[i].get();
        if (!filter->removed && filter->fn(*owned)) break;
    }
    if (--dispatching_ == 0) std::erase_if(filters_, [](const auto& f) { return f->removed; });
}

void XcbConnection::drain(bool queuedOnly) {
    while (xcb_generic_event_t* event = queuedOnly ? xcb_poll_for_queued_event(conn_) : xcb_poll_for_event(conn_))
        dispatch(event);
    checkLost();
}

void XcbConnection::checkLost() {
    // Without a watch there is nobody to tell yet; watch() looks again.
    if (lostReported_ || !watch_ || !xcb_connection_has_error(conn_)) return;
    lostReported_ = true;
    // A dead socket stays readable: stop listening, or the loop would spin.
    watch_->notifier->setEnabled(false);
    QObject::disconnect(watch_->aboutToBlock);
    if (lost_) {
        QMetaObject::invokeMethod(
            watch_->notifier.get(), [this] { lost_(); }, Qt::QueuedConnection);
    }
}

void XcbConnection::watch(std::function<void()> lost) {
    lost_ = std::move(lost);
    if (watch_) return;
    watch_ = std::make_unique<Watch>();
    watch_->notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(conn_), QSocketNotifier::Read);
    QObject::connect(watch_->notifier.get(), &QSocketNotifier::activated, watch_->notifier.get(),
                     [this] { drain(false); });
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance()) {
        // Events read while waiting for a reply sit in xcb's queue and will not wake the socket
        // again; requests queued without a flush would wait for the next one. Both are settled
        // here, before the loop sleeps.
        watch_->aboutToBlock =
            QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, watch_->notifier.get(), [this] {
                drain(true);
                if (!lostReported_) xcb_flush(conn_);
            });
    }
    // The server may be gone already, or events may be waiting from before.
    drain(false);
}

void XcbConnection::dispatchPending() { drain(false); }

void XcbConnection::flush() { xcb_flush(conn_); }

bool XcbConnection::hasError() const { return xcb_connection_has_error(conn_) != 0; }

std::optional<XcbConnection::Extension> XcbConnection::extension(xcb_extension_t* ext) const {
    const xcb_query_extension_reply_t* data = extensionData(conn_, ext);
    if (!data) return std::nullopt;
    return Extension{data->major_opcode, data->first_event, data->first_error};
}

std::optional<XcbConnection::Extension> XcbConnection::extension(const char* name) const {
    for (const KnownExtension& ext : kExtensions)
        if (std::strcmp(ext.name, name) == 0) return extension(ext.id);
    auto reply = awaitReply(conn_, xcb_query_extension(conn_, static_cast<std::uint16_t>(std::strlen(name)), name),
                            xcb_query_extension_reply);
    if (!reply || !reply->present) return std::nullopt;
    return Extension{reply->major_opcode, reply->first_event, reply->first_error};
}

xcb_atom_t XcbConnection::atom(const char* name) const {
    for (const auto& [n, a] : atoms_)
        if (n == name) return a;
    const xcb_atom_t atom = internAtom(conn_, name);
    if (atom == XCB_ATOM_NONE) return atom;  // the connection is broken: do not cache
    atoms_.emplace_back(name, atom);
    return atom;
}

}  // namespace platform::x11
