// The session with the compositor's agent: the handshake, batched updates, the agent's signals,
// and the agent leaving and coming back.
#include "platform/wayland/AgentSession.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QSet>
#include <QTimer>
#include <cstdio>

#include "../../../agents/protocol/AgentProtocol.h"

namespace platform::wayland {

namespace {

namespace proto = spotlumen::agent;

// Builds a fresh message without arguments; callNow() and post() add theirs, while Close is sent
// as it is.
QDBusMessage callTo(const QString& method) {
    return QDBusMessage::createMethodCall(QLatin1String(proto::service), QLatin1String(proto::path),
                                          QLatin1String(proto::interface), method);
}

// A call answered within `timeoutMs`, or its error.
QDBusMessage callNow(const QString& method, const QVariantList& arguments, int timeoutMs = 2000) {
    QDBusMessage m = callTo(method);
    m.setArguments(arguments);
    // QDBus::Block waits without running the event loop, so no slot or timer of this thread runs
    // before the answer or the timeout.
    return QDBusConnection::sessionBus().call(m, QDBus::Block, timeoutMs);
}

}  // namespace

// QtDBus can only marshal a list of maps once its type is registered. Update carries one, so this
// comes before any post().
AgentSession::AgentSession() { qDBusRegisterMetaType<QList<QVariantMap>>(); }

AgentSession::~AgentSession() {
    // NoBlock sends the call without waiting for an answer, so closing the program is not held up
    // by the agent. With the agent gone there is nobody to tell.
    if (present_) QDBusConnection::sessionBus().call(callTo(QStringLiteral("Close")), QDBus::NoBlock);
}

std::unique_ptr<AgentSession> AgentSession::open(QString* why) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        if (why) *why = QStringLiteral("no session bus");
        return nullptr;
    }
    // The constructor is private, so std::make_unique cannot reach it.
    std::unique_ptr<AgentSession> session(new AgentSession());
    // Signals are connected only after the agent has accepted the session, so a refused session
    // never reaches the slots.
    if (!session->handshake(why)) return nullptr;
    const QString service = QLatin1String(proto::service), path = QLatin1String(proto::path),
                  iface = QLatin1String(proto::interface);
    // The raw pointer stays valid when the unique_ptr is handed to the caller. As the context of
    // the lambdas below, it also ends those connections when the session is destroyed.
    AgentSession* s = session.get();
    // The slot's parameter types must match the signal's D-Bus signature, here uint, two doubles
    // and a bool; otherwise nothing is delivered.
    bus.connect(service, path, iface, QStringLiteral("Pressed"), s, SLOT(onPressed(uint, double, double, bool)));
    bus.connect(service, path, iface, QStringLiteral("PointerMoved"), s, SLOT(onPointerMoved(double, double)));
    bus.connect(service, path, iface, QStringLiteral("KeyPressed"), s, SLOT(onKeyPressed(uint)));
    bus.connect(service, path, iface, QStringLiteral("Released"), s, SLOT(onReleased()));
    s->watcher_ = std::make_unique<QDBusServiceWatcher>(
        service, bus, QDBusServiceWatcher::WatchForUnregistration | QDBusServiceWatcher::WatchForRegistration);
    connect(s->watcher_.get(), &QDBusServiceWatcher::serviceUnregistered, s, [s] { s->agentGone(); });
    connect(s->watcher_.get(), &QDBusServiceWatcher::serviceRegistered, s, [s] { s->agentBack(); });
    return session;
}

// Succeeds only when the agent answers Open with the same version number. Used both by open() and
// after the agent returns, so it touches no session state.
bool AgentSession::handshake(QString* why) {
    const QDBusMessage reply = callNow(QStringLiteral("Open"), {uint(proto::version)});
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
        reply.arguments().first().toUInt() == proto::version)
        return true;
    if (why) *why = reply.type() == QDBusMessage::ErrorMessage ? reply.errorMessage() : QStringLiteral("no answer");
    return false;
}

void AgentSession::agentGone() {
    if (!present_) return;
    // From here post() drops its calls. The wanted tracking, taking and lens values stay stored
    // and keep being updated, ready for agentBack().
    present_ = false;
    std::fputs("Spotlumen: the compositor's agent has gone; nothing is drawn until it is back.\n", stderr);
    if (handlers_.presence) handlers_.presence(false);
}

void AgentSession::agentBack() {
    if (present_) return;
    QString why;
    // On refusal present_ stays false, so calls are still dropped until the name is registered
    // again.
    if (!handshake(&why)) {
        std::fprintf(stderr, "Spotlumen: the compositor's agent is back but refuses the session: %s\n",
                     qPrintable(why));
        return;
    }
    // Set before anything is resent, because post() drops calls while it is false.
    present_ = true;
    // Everything the agent held went with it: send it all again.
    for (SpriteSource* source : sources_) source->resend();
    // The setters skip a value equal to the stored one. Clearing the flags first makes a wanted
    // true go out again; a wanted false sends nothing.
    const bool tracking = tracking_, coarse = trackingCoarse_;
    tracking_ = trackingCoarse_ = false;
    setTrackingCoarse(coarse);
    setTracking(tracking);
    // setTaking() flushes first, so the resent sprites reach the agent before the taken areas do.
    if (!taking_.empty()) setTaking(taking_);
    if (!lens_.isEmpty()) setLens(lens_);
    // Sends the sprites when no areas are taken; after a flush by setTaking() it sends only what
    // is still outstanding.
    scheduleFlush();
    if (handlers_.presence) handlers_.presence(true);
}

void AgentSession::post(const QString& method, const QVariantList& arguments) {
    if (!present_) return;
    QDBusMessage m = callTo(method);
    m.setArguments(arguments);
    // Parented to the session, so an answer still outstanding when the session is destroyed is
    // dropped with its watcher.
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(m), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [method](QDBusPendingCallWatcher* w) {
        // Static, so each method's refusal is printed once per run of the program, even across
        // sessions.
        static QSet<QString> told;
        // An agent without a method that only saves it work (the KWin effect has no coarse
        // tracking) goes on as before.
        const bool optional =
            method == QLatin1String("SetTrackingCoarse") && w->error().type() == QDBusError::UnknownMethod;
        if (w->isError() && !optional && !told.contains(method)) {
            told.insert(method);
            std::fprintf(stderr, "Spotlumen: the compositor's agent refused %s: %s\n", qPrintable(method),
                         qPrintable(w->error().message()));
        }
        // The watcher is still emitting its signal here, so it must not be deleted directly.
        w->deleteLater();
    });
}

// The pointer is not owned: the source must call removeSource() before it dies, or the next flush
// uses a dead object.
void AgentSession::addSource(SpriteSource* source) { sources_.push_back(source); }

void AgentSession::removeSource(SpriteSource* source) {
    // What it still holds goes in the next message.
    std::vector<QVariantMap> sprites;
    std::vector<uint> removed;
    // Only the removals are sent on; changed sprites are discarded, since their source is leaving.
    source->flush(sprites, removed);
    std::erase(sources_, source);
    if (!removed.empty()) {
        QList<uint> gone(removed.begin(), removed.end());
        post(QStringLiteral("Update"), {QVariant::fromValue(QList<QVariantMap>()), QVariant::fromValue(gone)});
    }
}

void AgentSession::scheduleFlush() {
    if (flushPending_) return;
    flushPending_ = true;
    // A zero timer fires once control is back in the event loop, so ten calls while handling one
    // event give a single Update.
    QTimer::singleShot(0, this, [this] { flush(); });
}

void AgentSession::flush() {
    // Cleared before the sources run, so a change scheduled during the flush gets a timer of its
    // own.
    flushPending_ = false;
    std::vector<QVariantMap> sprites;
    std::vector<uint> removed;
    // Sources are emptied even while the agent is away, and post() then drops the batch; resend()
    // makes up for that on its return.
    for (SpriteSource* source : sources_) source->flush(sprites, removed);
    if (sprites.empty() && removed.empty()) return;
    QList<QVariantMap> list(sprites.begin(), sprites.end());
    QList<uint> gone(removed.begin(), removed.end());
    post(QStringLiteral("Update"), {QVariant::fromValue(list), QVariant::fromValue(gone)});
}

void AgentSession::setTaking(const std::vector<QRectF>& rects) {
    // Kept even while the agent is away, so agentBack() can repeat it.
    taking_ = rects;
    QList<double> flat;
    // Four numbers per rectangle: two rectangles give eight. An empty list is sent too, which
    // gives the clicks back.
    for (const QRectF& r : rects) flat << r.x() << r.y() << r.width() << r.height();
    // Drawn first: the veil shows before the clicks are taken, and goes after they are given back.
    flush();
    post(QStringLiteral("SetTaking"), {QVariant::fromValue(flat)});
}

void AgentSession::setTracking(bool on) {
    // Repeated requests cost no bus traffic.
    if (on == tracking_) return;
    tracking_ = on;
    post(QStringLiteral("SetTracking"), {on});
}

void AgentSession::setTrackingCoarse(bool on) {
    if (on == trackingCoarse_) return;
    trackingCoarse_ = on;
    post(QStringLiteral("SetTrackingCoarse"), {on});
}

// Waits up to 500 ms, less than other blocking calls. No agent, an error and a malformed answer
// all give none.
std::optional<QPointF> AgentSession::pointer() {
    if (!present_) return std::nullopt;
    const QDBusMessage reply = callNow(QStringLiteral("Pointer"), {}, 500);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
    // An array arrives still marshalled inside the variant, so it needs qdbus_cast.
    const QList<double> p = qdbus_cast<QList<double>>(reply.arguments().first());
    if (p.size() != 2) return std::nullopt;
    return QPointF(p[0], p[1]);
}

void AgentSession::setLens(const QVariantMap& lens) {
    // Only the given keys are sent, but they are merged into the stored set: {a: 1, b: 2} and then
    // {b: 3} leaves {a: 1, b: 3} for agentBack() to send.
    for (auto it = lens.begin(); it != lens.end(); ++it) lens_.insert(it.key(), it.value());
    post(QStringLiteral("SetLens"), {lens});
}

std::optional<bool> AgentSession::grabKey(uint id, const QString& sequence) {
    if (!present_) return std::nullopt;
    const QDBusMessage reply = callNow(QStringLiteral("GrabKey"), {id, sequence});
    // An error gives none rather than false, which is kept for an agent that answered and refused.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
    return reply.arguments().first().toBool();
}

// Sent without waiting, unlike grabKey().
void AgentSession::ungrabKey(uint id) { post(QStringLiteral("UngrabKey"), {id}); }

bool AgentSession::placeWindow(QPointF topLeft) {
    if (!present_) return false;
    const QDBusMessage reply = callNow(QStringLiteral("PlaceWindow"), {topLeft.x(), topLeft.y()});
    // No answer counts the same as a refusal here.
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           reply.arguments().first().toBool();
}

void AgentSession::onPressed(uint button, double x, double y, bool taken) {
    // A report without a listener is dropped, here and in the slots below.
    if (handlers_.pressed) handlers_.pressed(int(button), QPointF(x, y), taken);
}

void AgentSession::onPointerMoved(double x, double y) {
    if (handlers_.pointerMoved) handlers_.pointerMoved(QPointF(x, y));
}

void AgentSession::onKeyPressed(uint id) {
    if (handlers_.keyPressed) handlers_.keyPressed(id);
}

void AgentSession::onReleased() {
    if (handlers_.released) handlers_.released();
}

}  // namespace platform::wayland
