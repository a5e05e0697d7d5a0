// One Spotlumen per X display: the first launch owns a selection on the display, and keeps it
// against other clients; a later launch finds it owned, asks the owner to open its control panel
// and leaves. The owner window also takes
// the frame-sync requests of clients that drive the program (see FrameSync). The X server releases the
// selection when the owner's connection closes, so a crashed instance never blocks the next one.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/x11/XcbConnection.h"

namespace platform::x11 {

class SingleInstance {
public:
    // The hold on the display when this process now owns the selection; none when another
    // process holds it.
    static std::unique_ptr<SingleInstance> claim(XcbConnection& connection);
    // Asks the process that holds the selection to open its control panel: a client message to
    // the selection's owner window, naming a window of ours for the answer, which the owner sends
    // once the panel is open. Waits for it for at most `timeoutMs`.
    enum class Asked { noOwner, opened, noAnswer };
    static Asked askOwnerToOpenPanel(XcbConnection& connection, int timeoutMs = 3000);

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Runs `opened` on the main thread for the later launches' requests, then answers them; only
    // messages of the request's type sent to the owner window count. Requests that came before it
    // was set wait for it, and many that come at once (a flood from another client) open the panel
    // once, from the event loop, and are answered together, up to `maxAnswers` of them.
    void onRelaunch(std::function<void()> opened);
    static constexpr std::size_t maxAnswers = 64;
    // Runs `handler` once another Spotlumen that started earlier holds the display: this one must
    // end. Another client that takes the selection, or destroys the owner window, is otherwise
    // undone at once: the selection is taken back, by a new owner window if need be, so that no
    // later launch finds the display free while this one runs.
    void onSuperseded(std::function<void()> handler);

    // Runs `asked` on the main thread for each frame-sync request (see FrameSync) sent to the owner
    // window with a requester's window; those that came before it was set are handed to it now.
    void onFrameSync(std::function<void(xcb_window_t requester, std::uint32_t token)> asked);

    // When an instance started (CLOCK_REALTIME seconds, high and low words, nanoseconds, pid), as
    // its owner window's _SPOTLUMEN_STARTED property holds it.
    struct Stamp {
        std::array<std::uint32_t, 4> words{};
        static Stamp now();
    };
    static constexpr const char* startedProperty = "_SPOTLUMEN_STARTED";

private:
    SingleInstance(XcbConnection& connection, xcb_window_t window, const Stamp& started);
    static xcb_window_t makeOwnerWindow(XcbConnection& connection, const Stamp& started);
    static std::optional<Stamp> stampOf(XcbConnection& connection, xcb_window_t window);
    // Takes the selection back for the owner window, or yields it to an earlier Spotlumen.
    void keep();

    XcbConnection& connection_;
    xcb_window_t window_;
    Stamp started_;
    bool superseded_ = false;
    std::function<void()> supersededHandler_;
    int filter_ = 0;
    void relaunchAsked(xcb_window_t requester);
    void openPanel();

    std::function<void()> opened_;
    bool openQueued_ = false;
    bool openAsked_ = false;  // before anyone answers
    std::vector<xcb_window_t> requesters_;
    std::shared_ptr<SingleInstance*> self_;
    std::function<void(xcb_window_t, std::uint32_t)> frameSync_;
    std::vector<std::pair<xcb_window_t, std::uint32_t>> syncsAsked_;
};

// True when this process now owns the selection (for good: its owner window lives as long as the
// connection, without listening for later launches); false when another process holds it.
inline bool claimSingleInstance(XcbConnection& connection) { return SingleInstance::claim(connection) != nullptr; }

}  // namespace platform::x11
