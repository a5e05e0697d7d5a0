// One Spotlumen per X display: the first launch owns a selection on the display; a later launch
// finds it owned, asks the owner to open its control panel and leaves. The X server releases the
// selection when the owner's connection closes, so a crashed instance never blocks the next one.
#pragma once

#include <functional>
#include <memory>

#include "platform/x11/XcbConnection.h"

namespace platform::x11 {

class SingleInstance {
public:
    // The hold on the display when this process now owns the selection; none when another
    // process holds it.
    static std::unique_ptr<SingleInstance> claim(XcbConnection& connection);
    // Asks the process that holds the selection to open its control panel: a client message to
    // the selection's owner window. False when there is no owner to tell.
    static bool askOwnerToOpenPanel(XcbConnection& connection);

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Runs `opened` on the main thread for each later launch's request; only messages of the
    // request's type sent to the owner window count.
    void onRelaunch(std::function<void()> opened);

private:
    SingleInstance(XcbConnection& connection, xcb_window_t window);

    XcbConnection& connection_;
    xcb_window_t window_;
    int filter_ = 0;
    std::function<void()> opened_;
};

// True when this process now owns the selection (for good: its owner window lives as long as the
// connection, without listening for later launches); false when another process holds it.
inline bool claimSingleInstance(XcbConnection& connection) { return SingleInstance::claim(connection) != nullptr; }

}  // namespace platform::x11
