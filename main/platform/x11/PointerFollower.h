// The pointer's own thread: it hears of each input on a connection of its own and moves the
// windows that follow the pointer (the floating halo) at each motion, without waking the main
// thread. Where the server's SYNC extension counts the time since the last input (IDLETIME), the
// thread leaves a pointer query waiting behind the next input (an Await on that counter), so that
// the server answers with the pointer's place as the pointer moves: one wake-up a motion. Without
// it, the thread reads XInput 2 raw motion and then queries the pointer: two. The main thread
// hears of the motion only when no window follows the pointer where it is, and once when a
// followed motion comes to rest: a moving halo then costs what a moving window costs. The thread
// also watches the root's stacking on another connection while a window of ours is kept above the
// others, read every few motions, so that the ConfigureNotify of each move wakes nobody; with no
// such window shown it listens to nothing of other programs' windows.
#pragma once

#include <xcb/xcb.h>

#include <QPoint>
#include <QRect>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

namespace platform::x11 {

class PointerFollower {
public:
    struct Handlers {
        // The pointer moved: where no window follows it, at each motion (coalesced until the main
        // thread has taken the last), and once when a followed motion has rested a while.
        std::function<void()> motion;
        // An event of the root's SubstructureNotify that may have changed the stacking (not the
        // followers' own moves).
        std::function<void(const xcb_generic_event_t& event)> root;
        // The stacking changed while the thread read the root's children instead of its events.
        std::function<void()> restack;
        // One of the thread's connections broke (another client killed it, say): the thread has
        // ended, and the windows on its connection are gone.
        std::function<void()> lost;
    };
    // Follows the pointer on the screen of `root`. None when the display cannot be opened twice
    // more or has no XInput 2.2; the handlers run on the main thread.
    static std::unique_ptr<PointerFollower> start(xcb_window_t root, Handlers handlers);
    ~PointerFollower();
    PointerFollower(const PointerFollower&) = delete;
    PointerFollower& operator=(const PointerFollower&) = delete;

    // The connection of the following windows: every request on them goes here, under `lock()`,
    // so that the thread's moves and the main thread's changes reach the server in order.
    xcb_connection_t* connection() const { return motion_; }
    std::unique_lock<std::mutex> lock() const { return std::unique_lock<std::mutex>(mutex_); }

    // The server is asked for motion only while the main thread follows the pointer.
    void setMotionWanted(bool wanted);
    // Main thread: the root's stacking is watched only while `wanted`. Once its events are
    // taken again the main thread is told to restack, for what changed while none came.
    void watchStacking(bool wanted);

    // Under the lock. The pointer's latest known place in root pixels, whichever thread read it.
    std::optional<QPoint> pointer() const { return pointer_; }
    // A thread read the pointer: the latest read is the pointer's place. (Reads that cross give
    // the older place until the next motion, which a newer place always brings.)
    void notePointer(QPoint root);
    // `window` follows the pointer at `offset` from it while all of it lies in `area`; it covers
    // `placed` now.
    void follow(xcb_window_t window, const QRect& area, QPoint offset, const QRect& placed);
    void unfollow(xcb_window_t window);
    // Where a following window stands now.
    std::optional<QPoint> placed(xcb_window_t window);

    // Main thread: the thread reads the pointer now and moves the followers there, as it would at
    // a motion, and returns once the server has handled every request on its connection.
    void sync();

private:
    PointerFollower() = default;
    void run();
    // Reads the pointer, unless `known` gives its place, and moves the followers; false when none
    // follows it there, and then the main thread is told when `tell`.
    bool onMotion(bool tell, std::optional<QPoint> known = std::nullopt);
    // Moves the followers to `pointer_`; under the lock. False when the pointer lies where none
    // follows it.
    bool place();
    void drainRoot();
    // While the followers move on waits, the root's ConfigureNotify of each move would go to
    // the stacking connection: its events are left off, and the root's children are read every
    // few motions instead. `rewatchRoot` takes the events again at the rest and compares the
    // children once more. `stopWatchingRoot` leaves both off, while the main thread does not
    // want the stacking.
    void unwatchRoot();
    void rewatchRoot();
    void stopWatchingRoot();
    // Asks for the root's children, unless an answer is still to come.
    void askTree();
    // Reads the children asked for last, once they have come (waiting for them when `wait`); the
    // main thread restacks when their order changed.
    void readTree(bool wait);
    void post();
    // Sets up the waits for input on their own connection; false when the server cannot wait so.
    bool startInputWaits();
    // Leaves a pointer query waiting behind the next input; false when it could not be sent.
    bool armInputWait();
    // The waiting query's answer, once it has come: the pointer's place at the input.
    std::optional<QPoint> takeInputWait();
    // From waits to raw motion, for good: the server refused a wait.
    void useRawMotion();
    void selectRawMotion(bool wanted);  // under the lock

    // Writes whole requests straight to a connection's socket (see PointerFollower.cpp).
    class DirectWriter {
    public:
        void attach(xcb_connection_t* c) { c_ = c; }
        // Writes `count` whole requests of `size` bytes in all and gives the sequence number of
        // the last; 0 when the connection cannot take them that way (then nothing was sent).
        std::uint64_t send(const void* requests, std::size_t size, std::uint64_t count);

    private:
        // xcb takes the socket's writes back: another request is to be sent through it.
        static void giveBack(void* writer);
        xcb_connection_t* c_ = nullptr;
        // Both under the mutex, which xcb's hand-back waits for.
        std::mutex mutex_;
        bool owns_ = false;
        std::uint64_t lastSent_ = 0;  // the sequence number of the last request on the connection
    };

    Handlers handlers_;
    xcb_connection_t* motion_ = nullptr;  // raw motion, pointer queries, the followers' requests
    xcb_connection_t* watch_ = nullptr;   // the root's SubstructureNotify
    xcb_connection_t* input_ = nullptr;   // the thread's waits for input; none without them
    xcb_window_t root_ = XCB_WINDOW_NONE;
    xcb_window_t wakeWindow_ = XCB_WINDOW_NONE;  // its client messages ask the thread for a sync
    std::uint8_t xiOpcode_ = 0;
    std::uint8_t syncOpcode_ = 0;
    std::uint32_t idleCounter_ = 0;   // the server's IDLETIME
    std::atomic<bool> waits_{false};  // input comes through waits, not raw motion
    std::uint64_t inputWait_ = 0;     // the waiting query's sequence number, while one waits
    // How the root's stacking is watched: not at all, by its events, or by its children read
    // every few motions while the followers move.
    enum class RootWatch { off, events, tree };
    RootWatch rootWatch_ = RootWatch::off;
    std::atomic<bool> stackingWanted_{false};
    std::optional<xcb_query_tree_cookie_t> treeAsked_;
    std::vector<xcb_window_t> tree_;  // the root's children, bottom first, as last read
    DirectWriter motionWrites_, inputWrites_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> wanted_{false};
    std::atomic<bool> posted_{false};  // a motion is on its way to the main thread

    std::mutex syncMutex_;
    std::condition_variable synced_;
    std::uint32_t syncAsked_ = 0, syncDone_ = 0;

    mutable std::mutex mutex_;
    struct Follower {
        xcb_window_t window;
        QRect area;
        QPoint offset;
        QRect placed;
    };
    std::vector<Follower> followers_;
    // The window below each of the root's children that has been configured: the thread's own.
    std::unordered_map<xcb_window_t, xcb_window_t> belowOf_;
    Follower* find(xcb_window_t window);  // under the lock
    std::optional<QPoint> pointer_;
};

}  // namespace platform::x11
