// Streams of live surfaces: one frame at the start and one at each new part of the display.
#include "platform/wayland/WaylandCapture.h"

#include <mutex>

#include "platform/wayland/WaylandScreens.h"

namespace platform::wayland {

namespace {

// Turns parts of a display into frames that carry a description of the place instead of pixels.
// The service lists the screens as displays and makes streams; a stream takes its outputs, and
// from startCapture on posts one frame to each output's queue, then another at each
// updateConfiguration until it is stopped. The mutex guards the configuration, the outputs and the
// running flag.
class LiveStream : public CaptureStream, public std::enable_shared_from_this<LiveStream> {
public:
    LiveStream(const ContentFilter& filter, const StreamConfiguration& configuration)
        : display_(filter.display), configuration_(configuration) {}

    bool addStreamOutput(std::shared_ptr<StreamOutput> output, OutputType type,
                         std::shared_ptr<SerialQueue> queue) override {
        if (type != OutputType::screen || !output || !queue) return false;
        std::lock_guard lock(mutex_);
        outputs_.push_back({std::move(output), std::move(queue)});
        return true;
    }
    void startCapture(CaptureCompletion completion) override {
        {
            std::lock_guard lock(mutex_);
            running_ = true;
        }
        // Outside the locked block, because deliver locks mutex_ itself and a std::mutex cannot be
        // locked twice by one thread.
        deliver();
        if (completion) completion(std::nullopt);
    }
    void stopCapture(CaptureCompletion completion) override {
        {
            std::lock_guard lock(mutex_);
            running_ = false;
        }
        if (completion) completion(std::nullopt);
    }
    void updateConfiguration(const StreamConfiguration& configuration) override {
        {
            std::lock_guard lock(mutex_);
            // Only the source rectangle is taken over; the rest stays as the stream was created.
            configuration_.sourceRect = configuration.sourceRect;
        }
        deliver();
    }

private:
    void deliver() {
        std::vector<Output> outputs;
        PixelRegion part{0, 0, display_.width, display_.height};
        {
            std::lock_guard lock(mutex_);
            if (!running_) return;
            // A copy, so that the queues are fed without the lock held.
            outputs = outputs_;
            if (configuration_.sourceRect) part = *configuration_.sourceRect;
        }
        auto pixels = std::make_shared<const LivePixels>(display_.displayId);
        SampleBuffer sample;
        sample.hasImageBuffer = true;
        sample.surface = std::make_shared<Surface>(part.width, part.height, pixels,
                                                   SurfacePlace{part.x, part.y, display_.width, display_.height});
        // Each queued block owns the stream, so the reference given to the output stays valid even
        // when the caller has dropped it. This needs a shared owner, which createStream provides.
        auto self = shared_from_this();
        for (const Output& o : outputs) {
            o.queue->async([output = o.output, sample, self] { output->stream(*self, sample, OutputType::screen); });
        }
    }
    struct Output {
        std::shared_ptr<StreamOutput> output;
        std::shared_ptr<SerialQueue> queue;
    };
    CaptureDisplay display_;
    StreamConfiguration configuration_;
    std::mutex mutex_;
    std::vector<Output> outputs_;
    bool running_ = false;
};

}  // namespace

void WaylandCapture::getShareableContent(
    bool, bool, std::function<void(std::optional<ShareableContent>, std::optional<std::string>)> completion) {
    ShareableContent content;
    for (const Screen& s : screens_.screens()) {
        // Size in pixels, cut to whole numbers: 1280 × 720 at scale 1.5 gives 1920 × 1080.
        content.displays.push_back(
            CaptureDisplay{s.displayId, int(s.frame.width() * s.backingScale), int(s.frame.height() * s.backingScale)});
    }
    completion(std::move(content), std::nullopt);
}

std::shared_ptr<CaptureStream> WaylandCapture::createStream(const ContentFilter& filter,
                                                            const StreamConfiguration& configuration) {
    return std::make_shared<LiveStream>(filter, configuration);
}

}  // namespace platform::wayland
