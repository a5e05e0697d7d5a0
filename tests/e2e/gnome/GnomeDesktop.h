// A headless GNOME Shell for the end-to-end tests: a private session bus, a private stand-in for
// the system bus, PipeWire, and `gnome-shell --headless --wayland --no-x11` with two virtual
// monitors of 1280 × 720 side by side and the build tree's Spotlumen extension enabled. Input goes
// through Mutter's RemoteDesktop D-Bus interface (no dialog), screenshots are taken inside the
// Shell by the extension's test-only call. Every process is the test's own, ended by its pid.
#pragma once

#include <QDBusConnection>
#include <QImage>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QString>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/Process.h"

namespace e2e::gnome {

// Linux input codes, as Mutter takes them.
namespace keys {
constexpr int esc = 1, one = 2, two = 3, three = 4, alt = 56;
constexpr int leftButton = 272, rightButton = 273;
}  // namespace keys

class GnomeDesktop {
public:
    // Why GNOME Shell cannot run here (not installed, no PipeWire), or empty when it can.
    static std::string unavailable();

    // Starts everything; none, with the reason and the Shell's log in `error`, on failure.
    static std::unique_ptr<GnomeDesktop> start(const std::string& name, std::string* error);
    ~GnomeDesktop();

    const std::filesystem::path& dir() const { return dir_; }
    Environment clientEnvironment() const;
    QDBusConnection bus() const { return bus_; }
    std::filesystem::path settingsPath() const;
    void writeSettings(const std::string& text) const;

    // A client of the Shell's Wayland display, its output in the test's folder.
    std::unique_ptr<Process> launch(std::vector<std::string> argv, const std::string& name,
                                    const EnvironmentChanges& changes = {}) const;

    // Input, in the layout's coordinates.
    bool move(QPoint p);
    bool button(int code, bool pressed);
    bool click(QPoint p, int code = keys::leftButton, std::chrono::milliseconds hold = std::chrono::milliseconds(20));
    bool key(const std::vector<int>& codes);

    // The whole layout as the Shell composes it; null on failure. `save` keeps it in dir().
    QImage shot(const std::string& save = {});
    // The whole layout as the next painted frame showed it, with the pointer's place in that
    // frame; null on failure.
    QImage shotOfNextFrame(QPointF* pointer);

    // The top-bar button of the program's tray icon, and the entries of its menu while it is open
    // (from the extension's test-only calls); none when they are not shown.
    std::optional<QRect> trayButton();
    struct MenuEntry {
        QString title;
        bool checked = false;
        QRect place;
    };
    std::vector<MenuEntry> trayMenu();

    // For the benchmarks: the Shell's pid, the extension switched on or off through the Shell,
    // a setting of the Shell's changed, and how many times the Shell has painted a monitor since
    // counting was switched on (counting costs a JS call per paint, so it is off unless asked).
    pid_t shellPid() const;
    bool setExtensionEnabled(bool on);
    bool setSetting(const std::string& schema, const std::string& key, const std::string& value) const;
    bool countFrames(bool on);
    std::optional<unsigned> frames();

    // Whether the session bus has an owner for `name`.
    bool hasOwner(const QString& name) const;

private:
    GnomeDesktop() = default;
    bool startInput(std::string* error);

    std::string name_;
    std::filesystem::path dir_;
    Environment environment_;  // the session's, for every process in it
    std::unique_ptr<Process> sessionBus_, systemBus_, pipewire_, shell_;
    QDBusConnection bus_{QString()};
    QString busName_;
    QString remoteSession_;
    std::vector<QString> streams_;
    int shots_ = 0;
};

}  // namespace e2e::gnome
