// A StatusNotifierItem host on the test desktop's bus, as Plasma's panel is one: it owns
// org.kde.StatusNotifierWatcher, takes the items that register, and acts as a tray does on them
// (reads their properties and menu, activates them at a point, clicks menu entries).
#pragma once

#include <QDBusVirtualObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wl {

class KWinDesktop;

class TrayHost : public QDBusVirtualObject {
public:
    // Serves the watcher on the desktop's bus, from now on; none when the name is taken.
    static std::unique_ptr<TrayHost> start(KWinDesktop& desktop);
    ~TrayHost() override;

    // The items registered so far (their bus names).
    const QStringList& items() const { return items_; }
    std::optional<QVariant> property(const QString& item, const QString& name);
    bool activate(const QString& item, int x, int y);
    // The labels of the item's menu entries in order, with the id of each.
    std::vector<std::pair<int, QString>> menu(const QString& item);
    bool clickMenuEntry(const QString& item, int id);

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    explicit TrayHost(KWinDesktop& desktop) : desktop_(desktop) {}
    KWinDesktop& desktop_;
    QStringList items_;
};

}  // namespace wl
