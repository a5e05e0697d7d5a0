// Screen capture: the displays and applications that can be captured, a content filter that
// leaves applications out, and a stream of frames delivered as surfaces on a serial queue. A
// stream may be told to capture only a part of its display, and told again while it runs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/SerialQueue.h"
#include "platform/Surface.h"

namespace platform {

struct CaptureDisplay {
    std::uint32_t displayId = 0;  // equal to Screen::displayId of the same display
    int width = 0, height = 0;    // pixels
};

struct CaptureApplication {
    std::int64_t processId = 0;
};

struct ShareableContent {
    std::vector<CaptureDisplay> displays;
    std::vector<CaptureApplication> applications;
};

// The whole display minus every window of the excluded applications.
struct ContentFilter {
    CaptureDisplay display;
    std::vector<CaptureApplication> excludedApplications;
};

inline constexpr std::uint32_t pixelFormatBGRA = 1111970369;  // 'BGRA'

// A rectangle of a display's pixels, rows from the top.
struct PixelRegion {
    int x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const PixelRegion&, const PixelRegion&) = default;
};

struct StreamConfiguration {
    int width = 0, height = 0;  // pixels
    // The part of the display the frames hold (cut to the display); none: all of it. A frame of a
    // part is a surface of that part's size whose place is the part within the display.
    std::optional<PixelRegion> sourceRect;
    // Minimum frame interval value / timescale seconds: at most timescale / value frames a second.
    std::int64_t minimumFrameIntervalValue = 1;
    std::int32_t minimumFrameIntervalTimescale = 60;
    bool showsCursor = true;
    std::uint32_t pixelFormat = pixelFormatBGRA;
    int queueDepth = 3;
    // Frames may leave their pixels in the display server (Surface::serverPixels), for a consumer
    // that shows them there (Panel::showPictureInside); a stream that cannot delivers pixels.
    bool pixelsInServer = false;
};

enum class OutputType : int { screen = 0, audio = 1, microphone = 2 };

// One delivered sample: a frame has an image buffer, and the buffer may have a surface.
struct SampleBuffer {
    bool hasImageBuffer = false;
    SurfaceRef surface;  // the pixels behind the image buffer, if any
};

class CaptureStream;

// Receives the samples of a stream on the queue it was added with.
class StreamOutput {
public:
    virtual ~StreamOutput() = default;
    virtual void stream(CaptureStream& stream, const SampleBuffer& sample, OutputType type) = 0;
};

using CaptureCompletion = std::function<void(std::optional<std::string> error)>;

class CaptureStream {
public:
    virtual ~CaptureStream() = default;
    // False (with the output not added) when the stream cannot deliver that type.
    virtual bool addStreamOutput(std::shared_ptr<StreamOutput> output, OutputType type,
                                 std::shared_ptr<SerialQueue> queue) = 0;
    // Both run asynchronously; the completion may run on any thread.
    virtual void startCapture(CaptureCompletion completion) = 0;
    virtual void stopCapture(CaptureCompletion completion) = 0;
    // Applies a new source rectangle and frame rate from the next frame on (the size, the cursor
    // and the queue depth stay as the stream was made). A stream that cannot change keeps its own.
    virtual void updateConfiguration(const StreamConfiguration&) {}
};

class CaptureService {
public:
    virtual ~CaptureService() = default;
    // Whether capture is allowed now; requestAccess lets the system ask the user.
    virtual bool preflightAccess() = 0;
    virtual void requestAccess() = 0;
    // Answers once, on any thread, with the content or an error.
    virtual void getShareableContent(
        bool excludeDesktopWindows, bool onScreenWindowsOnly,
        std::function<void(std::optional<ShareableContent> content, std::optional<std::string> error)> completion) = 0;
    // A stream that is not running yet.
    virtual std::shared_ptr<CaptureStream> createStream(const ContentFilter& filter,
                                                        const StreamConfiguration& configuration) = 0;
    // Gets the display ready to be captured at once, and keeps it so until the last holder drops
    // what this returns (null: nothing to hold). Taken before the program's windows that must
    // stay out of the frames are shown.
    virtual std::shared_ptr<const void> hold() { return nullptr; }
};

}  // namespace platform
