// Frame sync for clients that drive the program from outside (the end-to-end tests): a client
// asks, with a "_SPOTLUMEN_FRAME_SYNC" client message to the single-instance owner window, to be
// told once the program has put on screen what the input sent before the request made it draw;
// the program answers with a message of the same type to the window the request named.
#pragma once

#include <xcb/xcb.h>

#include <QTimer>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/x11/XcbConnection.h"

namespace platform::x11 {

class InputRouter;
class PointerFollower;
class PanelSet;

// The request: format 32, sent to the owner window; data32[0] is the requester's window, data32[1]
// a token of its choosing. The answer: format 32, sent to the requester's window (so that it goes
// to the client that made that window), with the same two values.
//
// Events on the program's connection are handled in the order the server sent them, so every
// press, key and motion that the requester caused before its request has reached the program
// when the request does. What they start may wait a frame on a timer: the pointer's motion is
// handed on once a frame, and the overlays and the lens follow it at their next tick, a frame
// later. So the answer waits one frame after the request, and one more after the first motion
// frame within it; Qt runs due timers in the order they fall due, so those ticks have run by
// then. Then it paints every panel's due frame at once, waits for each window that the server
// has yet to expose (its first frame is painted then), has the server handle Qt's connection, and
// answers. A request that names no window is dropped; one whose window is gone by the answer is
// answered into the void (the server's error is read and dropped). Requests are taken only once
// the program has launched, so the first answer also says that it has.
class FrameSync {
public:
    static constexpr const char* messageType = "_SPOTLUMEN_FRAME_SYNC";

    // `follower`: the pointer's thread, where one runs; its windows are brought to the pointer too.
    FrameSync(XcbConnection& connection, xcb_connection_t* qtConnection, const PanelSet& panels, InputRouter& input,
              PointerFollower* follower = nullptr);
    ~FrameSync();
    FrameSync(const FrameSync&) = delete;
    FrameSync& operator=(const FrameSync&) = delete;

    // A request that reached the owner window (SingleInstance takes it): answered to `requester`.
    void request(xcb_window_t requester, std::uint32_t token);
    // A panel has painted a frame (see PanelContext::framePainted): a window that waited for its
    // expose may be drawn now.
    void framePainted();

private:
    struct Request {
        xcb_window_t requester;
        std::uint32_t token;
        double due;             // when what the input before it started has surely run
        bool followed = false;  // a motion frame came since, and pushed `due` one frame on
    };
    void motionFrame();
    void armTimer();
    // Paints what is due and answers, or waits for the windows yet to be exposed.
    void settle();
    bool awaitsExpose() const;
    void answer();

    XcbConnection& connection_;
    xcb_connection_t* qtConnection_;
    const PanelSet& panels_;
    InputRouter& input_;
    PointerFollower* follower_;
    std::optional<std::uint64_t> motionObserver_;  // while requests wait
    std::vector<Request> waiting_;                 // before their due time
    std::vector<Request> ready_;                   // past it: answered with the next settled frame
    QTimer due_;                                   // at the earliest due time of the waiting requests
    QTimer retry_;                                 // while a window awaits its expose
    int retries_ = 0;
};

}  // namespace platform::x11
