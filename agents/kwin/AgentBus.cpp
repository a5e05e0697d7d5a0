// The agent's D-Bus object: sessions, the owner check, argument checks and targeted signals.
#include "AgentBus.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <cmath>

#include "../protocol/AgentProtocol.h"

namespace spotlumen::agent {

// Works down through the value by recursion, so a list inside a map inside a variant comes out as
// QVariantList and QVariantMap at each depth. The model's readers compare exact types and would
// refuse a QDBusArgument. A value that is none of the bus's wrappers comes back unchanged.
QVariant plainValue(const QVariant& value) {
    if (value.userType() == qMetaTypeId<QDBusVariant>()) return plainValue(value.value<QDBusVariant>().variant());
    if (value.userType() == QMetaType::QVariantMap) {
        QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) *it = plainValue(*it);
        return map;
    }
    if (value.userType() == QMetaType::QVariantList) {
        QVariantList list = value.toList();
        for (QVariant& v : list) v = plainValue(v);
        return list;
    }
    if (value.userType() != qMetaTypeId<QDBusArgument>()) return value;
    const QDBusArgument arg = value.value<QDBusArgument>();
    // Reading moves the argument on: each asVariant() takes one element, and a nested container
    // comes out as another QDBusArgument, hence the recursive calls. The begin and end calls must
    // pair up, or the elements after the container are read wrongly.
    switch (arg.currentType()) {
        case QDBusArgument::ArrayType: {
            QVariantList list;
            arg.beginArray();
            while (!arg.atEnd()) list.push_back(plainValue(arg.asVariant()));
            arg.endArray();
            return list;
        }
        case QDBusArgument::StructureType: {
            QVariantList list;
            arg.beginStructure();
            while (!arg.atEnd()) list.push_back(plainValue(arg.asVariant()));
            arg.endStructure();
            return list;
        }
        case QDBusArgument::MapType: {
            QVariantMap map;
            arg.beginMap();
            while (!arg.atEnd()) {
                arg.beginMapEntry();
                const QVariant key = arg.asVariant();
                const QVariant v = arg.asVariant();
                arg.endMapEntry();
                // Keys become strings whatever their D-Bus type: a numeric key 5 is stored as "5".
                // When two keys give the same string, the later entry stays.
                map.insert(key.toString(), plainValue(v));
            }
            arg.endMap();
            return map;
        }
        case QDBusArgument::VariantType: {
            QDBusVariant v;
            arg >> v;
            return plainValue(v.variant());
        }
        case QDBusArgument::BasicType:
            return arg.asVariant();
        default:
            return QVariant();
    }
}

AgentBus::AgentBus(Host& host, std::function<double()> clock, QObject* parent)
    : QObject(parent), host_(host), clock_(std::move(clock)) {
    // Update takes a list of dictionaries, which Qt can read from a message only once the type is
    // registered, so this comes before publish().
    qDBusRegisterMetaType<QList<QVariantMap>>();
    watcher_.setConnection(QDBusConnection::sessionBus());
    watcher_.setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
    connect(&watcher_, &QDBusServiceWatcher::serviceUnregistered, this, [this](const QString& name) {
        // The name is compared because a notice may still arrive for a client whose session has
        // already ended or been replaced.
        if (name == owner_) endSession();
    });
}

AgentBus::~AgentBus() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterObject(QLatin1String(path));
    bus.unregisterService(QLatin1String(service));
}

// The object goes up before the name, so a client that sees the service appear finds the object
// there. If the name is taken, the object is withdrawn again and a failed publish() leaves nothing
// registered.
bool AgentBus::publish() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    if (!bus.registerObject(QLatin1String(path), this,
                            QDBusConnection::ExportScriptableSlots | QDBusConnection::ExportScriptableSignals))
        return false;
    if (!bus.registerService(QLatin1String(service))) {
        bus.unregisterObject(QLatin1String(path));
        return false;
    }
    return true;
}

void AgentBus::refuse(const char* error, const QString& why) { sendErrorReply(QLatin1String(error), why); }

// Sends the error reply itself, so a slot just returns on false and its return value is not sent.
// A call made from C++ rather than the bus has no message to look at and gets false without a
// reply.
bool AgentBus::fromOwner() {
    if (!calledFromDBus()) return false;
    if (!owner_.isEmpty() && message().service() == owner_) return true;
    refuse(errorNotOwner, QStringLiteral("open a session first"));
    return false;
}

uint AgentBus::Open(uint clientVersion) {
    if (!calledFromDBus()) return 0;
    const QString caller = message().service();
    // Checked before anything about the session, so a wrong version leaves the current owner as it
    // was.
    if (clientVersion != version) {
        refuse(errorVersion, QStringLiteral("this agent speaks version %1, not %2").arg(version).arg(clientVersion));
        return 0;
    }
    if (!owner_.isEmpty() && owner_ != caller) {
        // The owner may have gone without the watcher having told yet: ask the bus.
        QDBusConnectionInterface* names = connection().interface();
        if (names && names->isServiceRegistered(owner_).value()) {
            refuse(errorBusy, QStringLiteral("another client holds the session"));
            return 0;
        }
        // Drops the departed client's sprites, keys and tracking before the new caller takes over.
        endSession();
    }
    // A repeated Open from the owner skips this and keeps all it had set up.
    if (owner_ != caller) {
        owner_ = caller;
        QDBusConnectionInterface* names = connection().interface();
        // Stays 0 when the bus cannot tell the process, and PlaceWindow then answers false.
        ownerPid_ = names ? qint64(names->servicePid(caller).value()) : 0;
        watcher_.setWatchedServices({caller});
    }
    return version;
}

void AgentBus::Close() {
    if (fromOwner()) endSession();
}

// Reached from Close, from the watcher and from an Open that replaces a departed owner. The host
// gets its keys back while their ids are still listed, and modelChanged() comes last so that it
// finds an empty model and no owner.
void AgentBus::endSession() {
    for (quint32 id : std::as_const(keys_)) host_.ungrabKey(id);
    keys_.clear();
    if (tracking_) host_.setTracking(false);
    tracking_ = false;
    owner_.clear();
    ownerPid_ = 0;
    watcher_.setWatchedServices({});
    model_.clear();
    host_.modelChanged();
}

void AgentBus::Update(const QList<QVariantMap>& sprites, const QList<uint>& removed) {
    if (!fromOwner()) return;
    QVariantList list;
    list.reserve(sprites.size());
    for (const QVariantMap& map : sprites) list.push_back(plainValue(map));
    QVector<quint32> gone(removed.begin(), removed.end());
    // A refused message leaves the model unchanged, so the host is not told to repaint.
    if (auto fault = model_.update(list, gone, clock_())) return refuse(errorInvalid, *fault);
    host_.modelChanged();
}

void AgentBus::SetTaking(const QList<double>& rects) {
    if (!fromOwner()) return;
    if (auto fault = model_.setTaking(QVector<double>(rects.begin(), rects.end()))) return refuse(errorInvalid, *fault);
    host_.modelChanged();
}

void AgentBus::SetTracking(bool on) {
    // The host hears only of real changes, which also lets endSession turn tracking off just when
    // it is on.
    if (!fromOwner() || on == tracking_) return;
    tracking_ = on;
    host_.setTracking(on);
}

QList<double> AgentBus::Pointer() {
    if (!fromOwner()) return {};
    const QPointF p = host_.pointer();
    return {p.x(), p.y()};
}

void AgentBus::SetLens(const QVariantMap& lens) {
    if (!fromOwner()) return;
    if (auto fault = model_.setLens(plainValue(lens).toMap())) return refuse(errorInvalid, *fault);
    host_.modelChanged();
}

bool AgentBus::GrabKey(uint id, const QString& sequence) {
    if (!fromOwner()) return false;
    if (sequence.isEmpty() || sequence.size() > 64) {
        refuse(errorInvalid, QStringLiteral("not a key sequence"));
        return false;
    }
    // Only a new id counts against the limit: with maxKeys held, a held id can still be given
    // another sequence.
    if (!keys_.contains(id) && keys_.size() >= maxKeys) {
        refuse(errorInvalid, QStringLiteral("too many keys"));
        return false;
    }
    // A shortcut the host cannot get is an ordinary false, not a D-Bus error, and its id is not
    // recorded.
    if (!host_.grabKey(id, sequence)) return false;
    // Each id is listed once, so endSession gives it back once.
    if (!keys_.contains(id)) keys_.push_back(id);
    return true;
}

void AgentBus::UngrabKey(uint id) {
    if (!fromOwner() || !keys_.contains(id)) return;
    keys_.removeAll(id);
    host_.ungrabKey(id);
}

bool AgentBus::PlaceWindow(double x, double y) {
    if (!fromOwner()) return false;
    // The finite check is needed because NaN compares false with the limits and would pass them.
    if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > 1e6 || std::fabs(y) > 1e6) {
        refuse(errorInvalid, QStringLiteral("not a place"));
        return false;
    }
    // The process id was taken from the bus at Open, not from the client's arguments, so a client
    // cannot name another process.
    return ownerPid_ > 0 && host_.placeWindow(ownerPid_, QPointF(x, y));
}

// The signal is addressed to the owner's unique name instead of being broadcast, so other
// connections are not sent the input it reports. Without a session it is dropped.
void AgentBus::emitToOwner(const char* name, const QVariantList& arguments) {
    if (owner_.isEmpty()) return;
    QDBusMessage signal =
        QDBusMessage::createTargetedSignal(owner_, QLatin1String(path), QLatin1String(interface), QLatin1String(name));
    signal.setArguments(arguments);
    QDBusConnection::sessionBus().send(signal);
}

void AgentBus::pressed(int button, QPointF at, bool taken) {
    // The C++ types of the arguments fix the signal's D-Bus signature, here uddb; without the cast
    // the button would go out as a signed integer.
    emitToOwner("Pressed", {uint(button), at.x(), at.y(), taken});
}

void AgentBus::pointerMoved(QPointF at) { emitToOwner("PointerMoved", {at.x(), at.y()}); }

void AgentBus::keyPressed(quint32 id) { emitToOwner("KeyPressed", {uint(id)}); }

// The model and the host are dealt with before the client is told, so the release does not depend
// on the client answering or even being there.
void AgentBus::releaseFreeze() {
    model_.release();
    host_.modelChanged();
    emitToOwner("Released", {});
}

}  // namespace spotlumen::agent
