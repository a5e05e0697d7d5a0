// Frame sync: answers each "_SPOTLUMEN_FRAME_SYNC" request once the program's next frame is on the
// X server.
#include "platform/x11/FrameSync.h"

#include <QRectF>
#include <QRegion>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/Clock.h"
#include "platform/x11/FramePacing.h"
#include "platform/x11/InputRouter.h"
#include "platform/x11/PointerFollower.h"
#include "platform/x11/X11Panel.h"

namespace platform::x11 {

namespace {

// How long a window may keep the answer waiting for its first expose: one that the server never
// shows (covered whole, without a compositing manager) cannot be drawn, and the answer goes anyway.
constexpr int retryMs = 5;
constexpr int maxRetries = 200;

// A frame of the motion or of the ticks that follow it, and a little more for the rounding of
// their timers to whole milliseconds.
constexpr double motionWait = frameInterval + 0.002;

}  // namespace

FrameSync::FrameSync(XcbConnection& connection, xcb_connection_t* qtConnection, const PanelSet& panels,
                     InputRouter& input, PointerFollower* follower)
    : connection_(connection), qtConnection_(qtConnection), panels_(panels), input_(input), follower_(follower) {
    due_.setSingleShot(true);
    due_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&due_, &QTimer::timeout, &due_, [this] {
        const double now = mediaTime();
        auto past =
            std::stable_partition(waiting_.begin(), waiting_.end(), [now](const Request& r) { return r.due <= now; });
        ready_.insert(ready_.end(), waiting_.begin(), past);
        waiting_.erase(waiting_.begin(), past);
        armTimer();
        retries_ = 0;
        settle();
    });
    retry_.setSingleShot(true);
    retry_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&retry_, &QTimer::timeout, &retry_, [this] { settle(); });
}

FrameSync::~FrameSync() {
    if (motionObserver_) input_.removeMotionObserver(*motionObserver_);
}

void FrameSync::request(xcb_window_t requester, std::uint32_t token) {
    waiting_.push_back(Request{requester, token, mediaTime() + motionWait});
    // Told of motion frames only while a request waits: raw motion is asked of the server only
    // while someone follows it.
    if (!motionObserver_) motionObserver_ = input_.addMotionObserver([this] { motionFrame(); });
    armTimer();
}

void FrameSync::motionFrame() {
    // The overlays and the lens follow this motion at their next tick, one frame from now.
    const double due = mediaTime() + motionWait;
    for (Request& r : waiting_) {
        if (r.followed) continue;
        r.followed = true;
        r.due = std::max(r.due, due);
    }
    armTimer();
}

void FrameSync::armTimer() {
    if (waiting_.empty()) {
        due_.stop();
        return;
    }
    double earliest = waiting_.front().due;
    for (const Request& r : waiting_) earliest = std::min(earliest, r.due);
    due_.start(std::max(0, int(std::ceil((earliest - mediaTime()) * 1000.0))));
}

void FrameSync::framePainted() {
    // Called inside the panel's paint: settle once it is over.
    if (!ready_.empty() && !retry_.isActive()) retry_.start(0);
}

bool FrameSync::awaitsExpose() const {
    return std::any_of(panels_.all().begin(), panels_.all().end(),
                       [](const X11Panel* p) { return p->isVisible() && p->isMapped() && !p->window()->isExposed(); });
}

void FrameSync::settle() {
    if (ready_.empty()) return;
    // The windows that follow the pointer stand at its place now, and what each panel has due is
    // painted now rather than at its next frame tick.
    if (follower_) follower_->sync();
    const std::vector<X11Panel*> panels = panels_.all();
    for (X11Panel* p : panels)
        if (p->isVisible()) p->paintNow();
    if (awaitsExpose() && retries_ < maxRetries) {
        ++retries_;
        retry_.start(retryMs);
        return;
    }
    // A window shaped to its opaque pixels (no compositing manager) takes new pixels into its
    // shape only after they were drawn, and the server keeps nothing drawn outside the shape: the
    // server's expose of them would draw them again later. They are drawn again now, once the
    // server has taken the shapes (sent on this connection, the pixels on Qt's).
    roundTrip(connection_.get());
    for (X11Panel* p : panels) {
        if (!p->isVisible() || !p->isMapped() || !p->isShaped() || !p->window()->isExposed()) continue;
        const double ratio = p->window()->devicePixelRatio();
        QRegion logical;
        for (const QRect& r : p->boundingRegion())
            logical += QRectF(r.x() / ratio, r.y() / ratio, r.width() / ratio, r.height() / ratio).toAlignedRect();
        p->paintNow(logical);
    }
    answer();
}

void FrameSync::answer() {
    // Qt's connection carries the frames: once the server has answered on it, they are all in.
    connection_.flush();
    if (qtConnection_) roundTrip(qtConnection_);
    if (follower_) follower_->sync();
    xcb_connection_t* c = connection_.get();
    const xcb_atom_t type = connection_.atom(messageType);
    for (const Request& r : std::exchange(ready_, {})) {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = r.requester;
        message.type = type;
        message.data.data32[0] = r.requester;
        message.data.data32[1] = r.token;
        // No event mask: the event goes to the client that made the window. The requester may be
        // gone: its error is read here, never left to the event queue.
        Error gone(checkRequest(c, xcb_send_event_checked(c, 0, r.requester, XCB_EVENT_MASK_NO_EVENT,
                                                          reinterpret_cast<const char*>(&message))));
    }
    connection_.flush();
    retries_ = 0;
    if (waiting_.empty() && motionObserver_) {
        input_.removeMotionObserver(*motionObserver_);
        motionObserver_.reset();
    }
}

}  // namespace platform::x11
