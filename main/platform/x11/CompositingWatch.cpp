// The compositing manager's selection, watched through XFixes selection events, and KWin's own
// word on the session bus.
#include "platform/x11/CompositingWatch.h"

#include <xcb/xfixes.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QTimer>
#include <string>

namespace platform::x11 {

CompositingWatch::CompositingWatch(XcbConnection& connection) : connection_(connection) {
    xcb_connection_t* c = connection.get();
    // Each screen has its own selection: screen 0 gives "_NET_WM_CM_S0".
    const std::string name = "_NET_WM_CM_S" + std::to_string(connection.screenNumber());
    selection_ = connection.atom(name.c_str());

    Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection_), nullptr));
    // No reply counts as no owner.
    owned_ = owner && owner->owner != XCB_WINDOW_NONE;
    // Has to run before the next line: it may ask KWin and wait, which fills kwinComposites_.
    watchKWin();
    // Set directly, not through update(), since no observer can be registered yet. An owned
    // selection with no word from KWin gives true, with KWin saying false it gives false; without
    // an owner KWin's word does not count.
    active_ = owned_ && kwinComposites_.value_or(true);

    // From here on only live news of the selection is at stake: an early return leaves filter_ at
    // 0, while the KWin watch set up above keeps working.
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
    // No reply is awaited for the selection request, so without a flush it could sit in the output
    // buffer.
    connection.flush();
    // The server assigns extension event numbers at run time, hence base plus offset.
    const std::uint8_t notify = xfixes->firstEvent + XCB_XFIXES_SELECTION_NOTIFY;
    filter_ = connection.addEventFilter([this, notify](const xcb_generic_event_t& event) {
        // The top bit only marks events sent by another client, so it is masked off.
        if ((event.response_type & 0x7f) != notify) return false;
        const auto& e = reinterpret_cast<const xcb_xfixes_selection_notify_event_t&>(event);
        if (e.selection != selection_) return false;
        // The destroy and close subtypes mean the owner is gone, whatever the owner field says.
        owned_ = e.subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER && e.owner != XCB_WINDOW_NONE;
        update();
        return false;  // others may watch selections too
    });
}

CompositingWatch::~CompositingWatch() {
    // The filter captures `this`, so it must not outlive the object.
    if (filter_) connection_.removeEventFilter(filter_);
}

// The observer is not called with the present state, only with later changes; read active() for
// the start.
void CompositingWatch::observe(std::function<void(bool)> observer) { observers_.push_back(std::move(observer)); }

namespace {

const QString kwinService = QStringLiteral("org.kde.KWin");
const QString kwinPath = QStringLiteral("/Compositor");
const QString kwinInterface = QStringLiteral("org.kde.kwin.Compositing");
constexpr int askTimeout = 1000;  // ms: a bus that does not answer leaves the selection's word

QDBusMessage activeQuery() {
    QDBusMessage m = QDBusMessage::createMethodCall(
        kwinService, kwinPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    m << kwinInterface << QStringLiteral("active");
    return m;
}

// Gives nothing for an error, a timeout, an empty reply or a value that is not a bool, and the
// selection alone then decides.
std::optional<bool> activeOf(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
    // Properties.Get wraps its result in a D-Bus variant, which is unwrapped before the type
    // check.
    const QVariant v = reply.arguments().first().value<QDBusVariant>().variant();
    if (v.typeId() != QMetaType::Bool) return std::nullopt;
    return v.toBool();
}

}  // namespace

void CompositingWatch::watchKWin() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    kwin_ = std::make_unique<QObject>();
    // Any change of KWin's compositing state, or of KWin on the bus, asks again: a slot without
    // arguments takes the signals whatever they carry.
    auto* again = new QTimer(kwin_.get());
    again->setSingleShot(true);
    // Fires on the next pass of the event loop, so a burst of signals restarts one timer and leads
    // to a single query.
    again->setInterval(0);
    QObject::connect(again, &QTimer::timeout, kwin_.get(), [this] { askKWin(false); });
    bus.connect(kwinService, kwinPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                QStringLiteral("PropertiesChanged"), again, SLOT(start()));
    bus.connect(kwinService, kwinPath, kwinInterface, QStringLiteral("compositingToggled"), again, SLOT(start()));
    auto* presence = new QDBusServiceWatcher(
        kwinService, bus, QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration,
        kwin_.get());
    QObject::connect(presence, &QDBusServiceWatcher::serviceRegistered, again, qOverload<>(&QTimer::start));
    // With KWin gone there is nobody to ask: its last word is dropped and the selection decides
    // again.
    QObject::connect(presence, &QDBusServiceWatcher::serviceUnregistered, kwin_.get(), [this] {
        kwinComposites_.reset();
        update();
    });
    if (bus.interface() && bus.interface()->isServiceRegistered(kwinService)) askKWin(true);
}

void CompositingWatch::askKWin(bool wait) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (wait) {
        // Blocks for up to askTimeout and does not call update(): the constructor works out
        // active_ itself afterwards.
        kwinComposites_ = activeOf(bus.call(activeQuery(), QDBus::Block, askTimeout));
        return;
    }
    // Owned by kwin_, so a call still pending at destruction goes with it and its handler never
    // runs on a dead object.
    auto* pending = new QDBusPendingCallWatcher(bus.asyncCall(activeQuery(), askTimeout), kwin_.get());
    QObject::connect(pending, &QDBusPendingCallWatcher::finished, kwin_.get(), [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        kwinComposites_ = activeOf(call->reply());
        update();
    });
}

void CompositingWatch::update() { set(owned_ && kwinComposites_.value_or(true)); }

void CompositingWatch::set(bool active) {
    if (active == active_) return;
    active_ = active;
    // Iterates over a copy, so an observer may call observe() meanwhile; the newcomer first hears
    // of the next change.
    const auto observers = observers_;
    for (const auto& o : observers) o(active);
}

}  // namespace platform::x11
