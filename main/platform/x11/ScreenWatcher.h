// The screens as the program sees them: Qt's screens (RandR monitors) in the program's
// coordinates, primary first, each with the display id that screen capture uses too; and one
// coalesced notification after every change of the screen set.
#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/Screen.h"
#include "platform/x11/Coordinates.h"
#include "platform/x11/XcbConnection.h"

class QScreen;

namespace platform::x11 {

// A screen's display id is the atom of its RandR monitor's name (Qt names each screen after its
// monitor), on the program's own connection. Capture finds the same number in the `name` field of
// xcb_randr_monitor_info_t, or through screenForDisplayId. A screen without a name has id 0.
std::uint32_t displayIdFor(XcbConnection& connection, const QScreen* screen);
// The Qt screen with that display id, or nullptr.
QScreen* screenForDisplayId(XcbConnection& connection, std::uint32_t displayId);

// The conversion in force now, taken from the primary screen's place.
Coordinates currentCoordinates();

// QGuiApplication's screens, primary first, the others in Qt's order.
std::vector<Screen> currentScreens(XcbConnection& connection);

// Watches Qt's screen signals and tells its observers once per change: Qt sends several signals
// for one change (added, geometry, primary...), so they are gathered until the event loop turns,
// and the observers run only when the screen list really differs from the last one they saw.
class ScreenWatcher : public QObject {
public:
    explicit ScreenWatcher(XcbConnection& connection);
    void observe(std::function<void()> observer);

private:
    void watchScreen(QScreen* screen);
    void schedule();
    void deliver();

    XcbConnection& connection_;
    std::vector<std::function<void()>> observers_;
    std::vector<Screen> last_;
    bool pending_ = false;
};

}  // namespace platform::x11
