// The status item on X11: one QSystemTrayIcon (an XEmbed tray icon, or a StatusNotifierItem where
// such a host is registered), showing our symbol drawing and the image's description as tooltip,
// with the item's menu as its context menu.
#pragma once

#include <QIcon>
#include <QObject>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/StatusItem.h"

class QAction;
class QMenu;
class QPoint;
class QSystemTrayIcon;

namespace platform::x11 {

class X11StatusButton;

// Words for the user that must not go unseen: each line is said once, on stderr at once, and in
// the tray as a notification as soon as a tray holds the icon (the lines that waited, together).
class UserNotices {
public:
    UserNotices() = default;
    UserNotices(const UserNotices&) = delete;
    UserNotices& operator=(const UserNotices&) = delete;

    // `line` starts with "Spotlumen: ", which the notification leaves out (its title says it).
    void say(const std::string& line);
    // For the tray only: a line already printed.
    void show(const std::string& line);
    // The icon that shows the notifications; none detaches it.
    void attach(X11StatusButton* button);
    // Shows what waits, if the tray holds the icon now.
    void showWaiting();

    const std::vector<std::string>& said() const { return said_; }
    // The notifications shown so far, each as the tray got it.
    const std::vector<std::string>& shown() const { return shown_; }

private:
    std::vector<std::string> said_;
    std::vector<std::string> waiting_;
    std::vector<std::string> shown_;
    X11StatusButton* button_ = nullptr;
};

class X11StatusButton : public StatusButton {
public:
    // `notice`, when not empty, is shown once as the tray's notification when a tray holds the
    // icon, and so are the lines of `notices`, when given (which must outlive the button). A few
    // seconds after the button is made, if no tray holds it, one line on stderr says so.
    explicit X11StatusButton(std::string notice = {}, UserNotices* notices = nullptr);
    ~X11StatusButton() override;

    void setAction(std::function<void()> action) override;
    // Shows the icon once it has an image; no image hides it. A tray host that starts later
    // receives the icon when it appears, and without any host the program runs on unseen.
    void setImage(std::optional<SymbolImage> image) override;
    const std::optional<SymbolImage>& image() const override { return image_; }
    // The icon's frame where the host tells it (XEmbed). A host over D-Bus tells only the point
    // of the click that activated the icon, where the pointer is when the activation arrives.
    std::optional<Rect> screenFrame() const override;

    // The context menu: kept as long as the entries keep their kinds and titles, so that a
    // D-Bus host that reads it is told only of the checks that changed.
    void setMenu(std::vector<MenuItem> items);

    QSystemTrayIcon& icon() { return *icon_; }
    // Where the pointer is at a click that the tray reports without its place (a D-Bus tray);
    // by default Qt's cursor position, which only X11 knows.
    void setPointerSource(std::function<Point()> pointer) { pointer_ = std::move(pointer); }
    // Whether a tray holds the icon now, so that a notification shows: told to `answer` at once
    // where the X server knows (an XEmbed tray), else once the session's StatusNotifier watcher
    // has answered, on the main thread, while the button lives. Never waits on a tray's host.
    void askTray(std::function<void(bool)> answer);
    // Shows `text` as the tray's notification.
    void notify(const std::string& text);

private:
    void rebuildMenu();
    void runMenuItem(std::size_t index);
    // A few seconds after start: the line for a missing tray, or the notice in the tray.
    void checkTray();
    // A tray host announced itself: once it holds the icon, after the line that said none ran,
    // one line says so and the notices that waited show.
    void trayStarted();
    void lookForTray();
    // The tray icon of a symbol, drawn once and kept for the program's life: there are five.
    const QIcon& iconFor(const std::string& name);

    // The menu before the icon: a D-Bus host reads the icon's menu path when it appears, and a
    // QSystemTrayIcon without a menu names one that does not exist.
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> icon_;
    std::function<void()> action_;
    std::optional<SymbolImage> image_;
    std::map<std::string, QIcon> icons_;
    std::vector<MenuItem> items_;
    std::vector<QAction*> actions_;  // one per entry of items_, owned by menu_
    std::optional<Rect> clickPoint_;
    std::function<Point()> pointer_;
    std::string notice_;
    UserNotices* notices_;
    bool trayMissingSaid_ = false;  // the line that no tray runs was printed, and no tray came since
    int trayWaits_ = 0;             // looks left for a tray that announced itself to hold the icon
    class MenuPlacement;
    std::unique_ptr<MenuPlacement> menuPlacement_;  // watches menu_
    class TrayWatch;
    std::unique_ptr<TrayWatch> trayWatch_;  // last: it reaches the icon
};

class X11StatusItem : public StatusItem {
public:
    explicit X11StatusItem(std::string notice = {}, UserNotices* notices = nullptr)
        : button_(std::move(notice), notices) {}
    StatusButton* button() override { return &button_; }
    void setMenu(std::vector<MenuItem> items) override { button_.setMenu(std::move(items)); }

private:
    X11StatusButton button_;
};

// The warning for a Wayland session (XDG_SESSION_TYPE "wayland", or WAYLAND_DISPLAY set), where
// the program reaches only the X11 windows; empty in an X11 session.
std::string waylandWarning();

}  // namespace platform::x11
