// Screen capture on X11: the displays and the applications that own windows, and streams that
// compose a display from the windows' Composite pixmaps without the excluded applications'
// windows, read the part they are asked for through MIT-SHM (a plain GetImage without it) and
// hand each frame on as a surface over the memory it was read into, or, for a consumer that draws
// them in the server, leave each frame there in a picture of its own.
//
// The service keeps an X connection of its own that redirects the root's children automatically
// while someone holds the service (the lens, from before it shows until it closes), so the
// windows' pixmaps are current before the first stream starts. Each stream composes on a thread
// of its own with a connection of its own; nothing here needs the main thread's event loop.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Capture.h"

namespace platform::x11 {

// A display as the capture service is told of it: its id (the same as the Screen's) and its
// pixels in X root coordinates, y down.
struct CaptureScreen {
    std::uint32_t displayId = 0;
    int x = 0, y = 0, width = 0, height = 0;
};

// The RandR monitors of the screen of `root` as capture displays, each with the atom of its name
// as display id (the number the screen list gives the screen of the same monitor). Asks the
// server on `connection` and waits for it.
std::vector<CaptureScreen> monitorScreens(xcb_connection_t* connection, xcb_window_t root);

class X11Capture : public platform::CaptureService {
public:
    // Lists the displays now. Called only on the thread that asks for shareable content or
    // creates a stream (the main thread), never from the capture threads. Without one, the
    // service lists the RandR monitors itself (monitorScreens).
    using ScreenList = std::function<std::vector<CaptureScreen>()>;

    // Connects to `display` (empty: $DISPLAY). Without Composite or Render the service still
    // answers access checks with yes, but every request for content fails, so no stream is ever
    // started.
    X11Capture(std::string display, ScreenList screens);
    ~X11Capture() override;
    X11Capture(const X11Capture&) = delete;
    X11Capture& operator=(const X11Capture&) = delete;

    // Whether capture can work on this display.
    bool available() const { return available_; }
    // Streams made from now on read their frames with a plain GetImage even where the server has
    // MIT-SHM, as they do where it has none. For benchmarks.
    void setSharedMemory(bool use) { sharedMemory_ = use; }

    bool preflightAccess() override { return true; }  // X11 asks no one
    void requestAccess() override {}
    // Redirects the root's children automatically while held; the first holder waits until the
    // server has done it.
    std::shared_ptr<const void> hold() override;
    // Answers once, on the service's worker thread: the displays of the screen list with their
    // pixel sizes, and the processes owning top-level windows (only mapped ones when
    // `onScreenWindowsOnly`), this program's own included whenever it has a window, mapped or
    // not. Desktop windows are listed like any other: `excludeDesktopWindows` changes nothing.
    void getShareableContent(
        bool excludeDesktopWindows, bool onScreenWindowsOnly,
        std::function<void(std::optional<ShareableContent> content, std::optional<std::string> error)> completion)
        override;
    // A stream of the filter's display, in its pixel rectangle of the screen list now. Frames are
    // the configuration's source rectangle (or the whole display) in the display's pixels; the
    // configuration gives the frame rate limit, the number of frames that may be out at once
    // (queue depth + 1) and whether to show the cursor (never shown: the composed windows do not
    // hold it). Frames hold what the windows' pixmaps hold, so a stream shows current pictures
    // only while the service is held. With `pixelsInServer` a frame is a picture of its own in
    // the server (see ServerFramePool), composed and never read: its surface has no pixels.
    std::shared_ptr<CaptureStream> createStream(const ContentFilter& filter,
                                                const StreamConfiguration& configuration) override;

private:
    std::vector<CaptureScreen> screens();
    ShareableContent content(bool onScreenWindowsOnly, std::vector<CaptureScreen> screens);

    // The redirection and how many hold it; shared with the holds, which may outlive the service.
    struct Redirection {
        std::mutex mutex;
        xcb_connection_t* c = nullptr;  // none once the service is gone
        xcb_window_t root = 0;
        int holders = 0;
    };

    std::string display_;
    ScreenList screens_;
    xcb_connection_t* c_ = nullptr;  // holds the redirection; used by the worker thread after start
    std::shared_ptr<Redirection> redirection_;
    xcb_window_t root_ = 0;
    bool available_ = false;
    bool sharedMemory_ = true;

    // Answers content requests in order, off the caller's thread; made on the first request.
    std::shared_ptr<SerialQueue> worker_;
};

}  // namespace platform::x11
