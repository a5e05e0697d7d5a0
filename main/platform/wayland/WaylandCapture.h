// The lens's capture on a Wayland desktop: no pixels ever reach the program. A stream's frames are
// surfaces whose pixels stay in the compositor (LivePixels): they name the display and the part
// of it the lens shows, and the panel that shows such a surface has the compositor's agent
// magnify that part of each frame it paints, live. A stream delivers one frame when it starts and
// one more each time it is told of another part.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/Capture.h"

namespace platform::wayland {

class WaylandScreens;

// The pixels of a display as the compositor paints them.
class LivePixels : public ServerPixels {
public:
    explicit LivePixels(std::uint32_t displayId) : displayId(displayId) {}
    const std::uint32_t displayId;
};

class WaylandCapture : public CaptureService {
public:
    explicit WaylandCapture(const WaylandScreens& screens) : screens_(screens) {}

    // The agent reads the compositor's own frames: nothing to ask.
    bool preflightAccess() override { return true; }
    void requestAccess() override {}
    void getShareableContent(
        bool excludeDesktopWindows, bool onScreenWindowsOnly,
        std::function<void(std::optional<ShareableContent>, std::optional<std::string>)> completion) override;
    std::shared_ptr<CaptureStream> createStream(const ContentFilter& filter,
                                                const StreamConfiguration& configuration) override;

private:
    const WaylandScreens& screens_;
};

}  // namespace platform::wayland
