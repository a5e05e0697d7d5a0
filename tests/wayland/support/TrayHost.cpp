// The test's tray host: the watcher's methods and properties, and calls on the items.
#include "support/TrayHost.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>

#include "support/KWinDesktop.h"

namespace wl {

namespace {

// Plays both sides of the tray protocol on the test desktop's bus. Incoming calls reach
// handleMessage(), which records registering items in items_ and answers property reads from it.
// Outgoing calls go to a bus name taken from that list: property() reads one value, and menu() and
// clickMenuEntry() first use it to find the item's menu object. The outgoing calls block for up to
// five seconds without running the event loop, so handleMessage() answers nothing meanwhile;
// registrations come in only while the test pumps events.
const QString watcherName = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString itemInterface = QStringLiteral("org.kde.StatusNotifierItem");

// One entry of a dbusmenu layout: (ia{sv}av), its children entries of the same kind.
void readLayout(const QDBusArgument& arg, std::vector<std::pair<int, QString>>& out) {
    // Fields must be read in signature order, and each begin call needs its matching end, or the
    // parent's reading position is lost.
    int id = 0;
    QVariantMap properties;
    arg.beginStructure();
    arg >> id >> properties;
    // Entries without a label are left out, but their children are still read. A root 0 without a
    // label holding 1 "Settings", 2 unlabelled and 3 "Quit" gives (1, Settings), (3, Quit):
    // parents before children, in menu order.
    if (properties.contains(QStringLiteral("label")))
        out.emplace_back(id, properties.value(QStringLiteral("label")).toString());
    arg.beginArray();
    while (!arg.atEnd()) {
        QDBusVariant child;
        arg >> child;
        // Each child arrives wrapped in a variant, whose content is again an undecoded structure
        // for the recursion to read.
        readLayout(child.variant().value<QDBusArgument>(), out);
    }
    arg.endArray();
    arg.endStructure();
}

}  // namespace

std::unique_ptr<TrayHost> TrayHost::start(KWinDesktop& desktop) {
    std::unique_ptr<TrayHost> host(new TrayHost(desktop));
    QDBusConnection bus = desktop.connection();
    // The object goes up before the name, so a program that sees the name appear finds the watcher
    // already there. On either failure the host is destroyed, and its destructor withdraws what
    // was registered.
    if (!bus.registerVirtualObject(watcherPath, host.get())) return nullptr;
    if (!bus.registerService(watcherName)) return nullptr;
    return host;
}

TrayHost::~TrayHost() {
    // Uses the desktop's connection, so the host must be destroyed before the desktop.
    QDBusConnection bus = desktop_.connection();
    bus.unregisterService(watcherName);
    bus.unregisterObject(watcherPath);
}

QString TrayHost::introspect(const QString&) const {
    // Only describes the watcher to callers; handleMessage() matches member names itself, so a
    // change to one must be made in the other.
    return QStringLiteral(
        "<interface name=\"org.kde.StatusNotifierWatcher\">"
        "<method name=\"RegisterStatusNotifierItem\"><arg name=\"service\" type=\"s\" direction=\"in\"/></method>"
        "<method name=\"RegisterStatusNotifierHost\"><arg name=\"service\" type=\"s\" direction=\"in\"/></method>"
        "<property name=\"RegisteredStatusNotifierItems\" type=\"as\" access=\"read\"/>"
        "<property name=\"IsStatusNotifierHostRegistered\" type=\"b\" access=\"read\"/>"
        "<property name=\"ProtocolVersion\" type=\"i\" access=\"read\"/>"
        "</interface>");
}

bool TrayHost::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
    const QString member = message.member();
    auto property = [this](const QString& name) -> QVariant {
        if (name == QLatin1String("RegisteredStatusNotifierItems")) return items_;
        if (name == QLatin1String("IsStatusNotifierHostRegistered")) return true;
        if (name == QLatin1String("ProtocolVersion")) return 0;
        return {};
    };
    if (member == QLatin1String("RegisterStatusNotifierItem")) {
        QString service = message.arguments().value(0).toString();
        // An item may register with an object path instead of a bus name; the sender's own name is
        // then stored. "/Item" sent by ":1.7" becomes ":1.7", and registering again adds no second
        // entry.
        if (service.startsWith(QLatin1Char('/'))) service = message.service();
        if (!items_.contains(service)) items_.push_back(service);
        connection.send(message.createReply());
        return true;
    }
    if (member == QLatin1String("RegisterStatusNotifierHost")) {
        connection.send(message.createReply());
        return true;
    }
    if (member == QLatin1String("Get")) {
        // Argument 0 is the interface and 1 the property name; the value must be wrapped to go out
        // as a D-Bus variant.
        connection.send(
            message.createReply(QVariant::fromValue(QDBusVariant(property(message.arguments().value(1).toString())))));
        return true;
    }
    if (member == QLatin1String("GetAll")) {
        QVariantMap all;
        for (const char* name : {"RegisteredStatusNotifierItems", "IsStatusNotifierHostRegistered", "ProtocolVersion"})
            all.insert(QLatin1String(name), property(QLatin1String(name)));
        connection.send(message.createReply(all));
        return true;
    }
    // Tells Qt that the message was not handled here.
    return false;
}

std::optional<QVariant> TrayHost::property(const QString& item, const QString& name) {
    QDBusMessage m =
        QDBusMessage::createMethodCall(item, QStringLiteral("/StatusNotifierItem"),
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    m.setArguments({itemInterface, name});
    const QDBusMessage reply = desktop_.connection().call(m, QDBus::Block, 5000);
    // An error reply and a timeout both end as nullopt.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
    return reply.arguments().first().value<QDBusVariant>().variant();
}

bool TrayHost::activate(const QString& item, int x, int y) {
    QDBusMessage m = QDBusMessage::createMethodCall(item, QStringLiteral("/StatusNotifierItem"), itemInterface,
                                                    QStringLiteral("Activate"));
    m.setArguments({x, y});
    // True means the item answered without an error, not that its window has appeared.
    return desktop_.connection().call(m, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
}

std::vector<std::pair<int, QString>> TrayHost::menu(const QString& item) {
    std::vector<std::pair<int, QString>> out;
    const std::optional<QVariant> path = property(item, QStringLiteral("Menu"));
    if (!path) return out;
    QDBusMessage m =
        QDBusMessage::createMethodCall(item, path->value<QDBusObjectPath>().path(),
                                       QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("GetLayout"));
    // Asks from the root entry 0, at every depth (-1), with no filter on properties.
    m.setArguments({0, -1, QStringList()});
    const QDBusMessage reply = desktop_.connection().call(m, QDBus::Block, 5000);
    // The reply holds a revision number, then the layout, hence index 1. An empty result can mean
    // a failed call as well as a menu without labels.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2) return out;
    readLayout(reply.arguments().at(1).value<QDBusArgument>(), out);
    return out;
}

bool TrayHost::clickMenuEntry(const QString& item, int id) {
    const std::optional<QVariant> path = property(item, QStringLiteral("Menu"));
    if (!path) return false;
    QDBusMessage m = QDBusMessage::createMethodCall(item, path->value<QDBusObjectPath>().path(),
                                                    QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("Event"));
    // The types must marshal as (isvu): the data needs its variant wrapper and the timestamp must
    // be unsigned. `id` is one that menu() returned.
    m.setArguments({id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(QString())), 0u});
    return desktop_.connection().call(m, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
}

}  // namespace wl
