// The zoom lens: the magnifier window that follows the pointer, the receiver of captured frames,
// and the controller that decides when the lens shows, which display it captures and which part
// of the picture it magnifies.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "Style.h"
#include "platform/Capture.h"
#include "platform/Layer.h"
#include "platform/Platform.h"

// A borderless, click-through, never-focused window with rounded corners and a two-tone frame,
// above the overlays. Its picture layer shows the latest frame through a contents rectangle, in
// the panel's tree or, where the panel can, inside the frame by the panel itself.
class LensWindow {
public:
    explicit LensWindow(platform::Platform& platform);
    LensWindow(const LensWindow&) = delete;
    LensWindow& operator=(const LensWindow&) = delete;

    const std::shared_ptr<platform::PictureLayer>& image() const { return image_; }
    platform::Panel& panel() const { return *panel_; }
    // Whether the panel shows the picture by itself (Panel::showPictureInside): frames may then
    // leave their pixels in the display server.
    bool showsInPlace() const { return showsInPlace_; }

    // The frame path of a lens of `size`: its bounds inset by half the outline width, corners to
    // match the picture.
    static platform::Path framePath(platform::Size size = Style::lensSize);

    // The lens's size: its usual one, made smaller (the same shape) on a screen it would not fit.
    platform::Size size() const { return size_; }
    void fitTo(platform::Size screen);

private:
    // Lays the picture, its background and the frame out at `size`.
    void layOut(platform::Size size);

    std::shared_ptr<platform::PictureLayer> image_;
    std::unique_ptr<platform::Panel> panel_;
    bool showsInPlace_ = false;
    platform::Size size_ = Style::lensSize;
    platform::LayerRef background_;
    std::shared_ptr<platform::ShapeLayer> outline_, ring_;
};

// Hands the surface of every usable screen frame to its handler, on the capture queue.
class FrameOutput : public platform::StreamOutput {
public:
    explicit FrameOutput(std::function<void(platform::SurfaceRef)> handler) : handler_(std::move(handler)) {}
    void stream(platform::CaptureStream& stream, const platform::SampleBuffer& sample,
                platform::OutputType type) override;

private:
    std::function<void(platform::SurfaceRef)> handler_;
};

class Zoom : public std::enable_shared_from_this<Zoom> {
public:
    // Reads "zoomLevel" and builds the hidden lens; starts nothing.
    explicit Zoom(platform::Platform& platform);
    ~Zoom();
    Zoom(const Zoom&) = delete;
    Zoom& operator=(const Zoom&) = delete;

    // Called after every change of isOn or levelIndex made by toggle() or setLevel().
    std::function<void()> onChange;

    bool isOn() const { return isOn_; }
    std::int64_t levelIndex() const { return levelIndex_; }
    void setLevelIndex(std::int64_t index);  // neither persists nor notifies
    // The magnification while the lens is on.
    std::optional<double> level() const;

    // Selects a zoom level and persists it; a running lens uses it from its next tick.
    void setLevel(std::int64_t index);
    // Shows or hides the lens. Must be owned by a shared_ptr.
    void toggle();

    // Read-only views for inspection.
    const LensWindow& lens() const { return *lens_; }
    // Whether anything still drives the lens: the pointer's motion or a track asked for.
    bool hasTimer() const { return motionObserver_ || timer_ != nullptr; }
    bool hasStream() const { return stream_ != nullptr; }
    std::optional<std::uint32_t> displayID() const { return displayID_; }

    static constexpr double trackingInterval = 1.0 / 60.0;
    // The lens shows at most one new picture a display frame: a move or a captured frame that
    // comes sooner after the last waits. Moves come at the display's rate: a little less than a
    // frame apart still counts as the next frame.
    static constexpr double pictureInterval = trackingInterval - 0.0015;
    // Frames hold what the lens shows and this many points around it, so that the pointer may
    // move that far before the next frame; the part is moved once less than half of it is left.
    static constexpr double regionMargin = 64;

private:
    void stop();
    void track();
    // A captured frame for the lens: shown at once, or with the next move, or a frame after the
    // last picture when the pointer does not move by then.
    void frameArrived(platform::SurfaceRef surface);
    // Shows the waiting frame (if any) with the contents rectangle for it, and notes the time.
    void showPicture();
    // The time a new picture may show from (see pictureInterval).
    double nextPictureTime() const { return shownAt_ + pictureInterval; }
    // One track at the next frame, for a change the pointer's motion does not tell.
    void trackSoon();
    void trackAfter(double delay);
    void startStream(std::uint32_t display, platform::Size size, double scale);
    void begin(const std::optional<platform::ShareableContent>& content, std::uint32_t id, platform::Size size,
               double scale);
    double currentLevel() const;
    // The part of the display the frames must hold for the lens's contents rectangle `contents`.
    void followRegion(const platform::Rect& contents);
    // The lens's contents rectangle for the picture `surface`: the display's rectangle `contents`
    // in the part of the display the surface holds.
    static platform::Rect contentsIn(const platform::Rect& contents, const platform::Surface* surface);

    platform::Platform& platform_;
    std::unique_ptr<LensWindow> lens_;
    std::shared_ptr<const void> hold_;  // the capture kept ready while the lens is on
    std::shared_ptr<platform::CaptureStream> stream_;
    platform::StreamConfiguration configuration_;  // of stream_
    std::shared_ptr<FrameOutput> output_;
    std::optional<std::uint32_t> displayID_;
    platform::Rect screenFrame_;
    int pixelWidth_ = 0, pixelHeight_ = 0;         // the captured display's pixels
    platform::Rect contents_;                      // what the lens shows, in unit coordinates of the display
    std::optional<platform::PixelRegion> region_;  // the part of the display the frames hold
    std::optional<std::uint64_t> motionObserver_;  // runs track while the pointer moves
    platform::TimerRef timer_;                     // of trackSoon
    platform::SurfaceRef waitingFrame_;            // captured, to show with the next picture
    platform::TimerRef frameTimer_;                // shows waitingFrame_ when no move comes
    double shownAt_ = -1e9;                        // when the lens last showed a new picture
    double movedAt_ = -1e9;                        // when it last moved with the pointer
    bool observesScreens_ = false;
    std::uint64_t streamGeneration_ = 0;  // of the stream whose frames the lens shows
    bool isOn_ = false;
    std::int64_t levelIndex_ = 0;
};
