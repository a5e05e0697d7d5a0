// The zoom lens: window, frame output and controller.
#include "Zoom.h"

#include <algorithm>
#include <cmath>

#include "Style.h"

using platform::Point;
using platform::Rect;
using platform::Size;

namespace {
constexpr const char* zoomLevelKey = "zoomLevel";
}

// ---- Lens window ---------------------------------------------------------------------------

platform::Path LensWindow::framePath() {
    const double d = Style::lensOutline * 0.5;
    Rect bounds{0, 0, Style::lensSize.width, Style::lensSize.height};
    return platform::Path::roundedRect(bounds.insetBy(d, d), Style::lensCorner - d, Style::lensCorner - d);
}

LensWindow::LensWindow(platform::Platform& platform)
    : image_(platform::PictureLayer::create()),
      panel_(platform.createPanel(Rect{0, 0, Style::lensSize.width, Style::lensSize.height})) {
    panel_->setLevel(platform::Level::lens);
    panel_->setIgnoresMouseEvents(true);

    const platform::LayerRef& root = panel_->contentLayer();
    Rect bounds{0, 0, Style::lensSize.width, Style::lensSize.height};
    image_->setFrame(bounds);
    image_->setCornerRadius(Style::lensCorner);
    image_->setMasksToBounds(true);
    image_->setBackgroundColor(Style::lensBackground());
    image_->setMagnificationFilter(platform::PictureLayer::Filter::linear);
    root->addSublayer(image_);

    platform::Path path = framePath();
    auto outline = platform::ShapeLayer::create();
    outline->setPath(path);
    outline->setStrokeColor(Style::outline());
    outline->setLineWidth(Style::lensOutline);
    outline->setFillColor(nullptr);
    auto ring = platform::ShapeLayer::create();
    ring->setPath(path);
    ring->setStrokeColor(Style::lensRing());
    ring->setLineWidth(Style::lensLine);
    ring->setFillColor(nullptr);
    root->addSublayer(outline);
    root->addSublayer(ring);
}

// ---- Frame output --------------------------------------------------------------------------

void FrameOutput::stream(platform::CaptureStream&, const platform::SampleBuffer& sample, platform::OutputType type) {
    if (type != platform::OutputType::screen) return;
    if (!sample.hasImageBuffer) return;
    if (!sample.surface) return;
    handler_(sample.surface);
}

// ---- Zoom controller -----------------------------------------------------------------------

Zoom::Zoom(platform::Platform& platform) : platform_(platform), lens_(std::make_unique<LensWindow>(platform)) {
    const auto count = static_cast<std::int64_t>(Style::zoomLevels().size());
    // A missing or foreign value reads as 0; a negative one is treated as 0 as well.
    std::int64_t stored = platform.preferences().integer(zoomLevelKey);
    levelIndex_ = std::max<std::int64_t>(0, std::min(count - 1, stored));
}

double Zoom::currentLevel() const {
    const auto& levels = Style::zoomLevels();
    return levels[Style::entryIndex(levelIndex_, levels.size())];
}

std::optional<double> Zoom::level() const {
    if (!isOn_) return std::nullopt;
    return currentLevel();
}

void Zoom::setLevel(std::int64_t index) {
    levelIndex_ = index;
    platform_.preferences().setInteger(zoomLevelKey, index);
    if (onChange) onChange();
}

void Zoom::toggle() {
    if (isOn_) {
        isOn_ = false;
        stop();
        if (onChange) onChange();
        return;
    }
    platform::CaptureService& capture = platform_.capture();
    if (!capture.preflightAccess()) {
        capture.requestAccess();
        return;
    }
    isOn_ = true;
    // Ready before the lens shows: a capture that starts later could find the lens in its frames.
    hold_ = capture.hold();
    lens_->panel().orderFrontRegardless();
    if (!timer_) {
        std::weak_ptr<Zoom> weak = weak_from_this();
        timer_ = platform_.scheduleTimer(trackingInterval, true, [weak] {
            platform::assertMainThread();
            if (auto self = weak.lock()) self->track();
        });
    }
    track();
    if (onChange) onChange();
}

void Zoom::stop() {
    if (timer_) timer_->invalidate();
    timer_.reset();
    lens_->panel().orderOut();
    if (stream_) stream_->stopCapture([](std::optional<std::string>) {});
    stream_.reset();
    output_.reset();
    displayID_.reset();
    region_.reset();
    lens_->image()->setContents(nullptr);
    hold_.reset();
}

void Zoom::track() {
    if (!isOn_) return;
    const double L = currentLevel();
    Point p = platform_.pointerLocation();
    std::optional<platform::Screen> screen;
    for (const platform::Screen& s : platform_.screens()) {
        if (s.frame.containsPointer(p)) {
            screen = s;
            break;
        }
    }
    if (!screen) return;
    const std::uint32_t id = screen->displayId;
    if (!displayID_ || *displayID_ != id) {
        displayID_ = id;
        screenFrame_ = screen->frame;
        pixelWidth_ = static_cast<int>(screen->frame.width() * screen->backingScale);
        pixelHeight_ = static_cast<int>(screen->frame.height() * screen->backingScale);
        region_.reset();
        ++streamGeneration_;  // frames of the old display still on their way are dropped
        lens_->image()->setContents(nullptr);
        startStream(id, screen->frame.size, screen->backingScale);
    }

    const double W = Style::lensSize.width, H = Style::lensSize.height;
    const Rect& F = screenFrame_;
    const Size s{W / L, H / L};
    const Point origin{p.x - 0.5 * W, p.y - 0.5 * H};
    const Rect contents{(p.x - F.minX() - 0.5 * s.width) / F.width(), (p.y - F.minY() - 0.5 * s.height) / F.height(),
                        s.width / F.width(), s.height / F.height()};

    contents_ = contents;
    followRegion(contents);

    platform::Transaction::Scope still(std::nullopt, true);
    lens_->panel().setFrameOrigin(origin);
    lens_->image()->setContentsRect(contentsIn(contents, lens_->image()->contents().get()));
}

void Zoom::followRegion(const Rect& contents) {
    if (pixelWidth_ <= 0 || pixelHeight_ <= 0) return;
    const double pw = pixelWidth_, ph = pixelHeight_;
    const double scale = screenFrame_.width() > 0 ? pw / screenFrame_.width() : 1;
    // The contents rectangle in pixels of the display, rows from the top, grown by `margin`
    // pixels on every side and cut to the display.
    auto around = [&](double margin) {
        const double left = std::floor(contents.minX() * pw - margin), right = std::ceil(contents.maxX() * pw + margin);
        const double top = std::floor((1 - contents.maxY()) * ph - margin);
        const double bottom = std::ceil((1 - contents.minY()) * ph + margin);
        const int x0 = static_cast<int>(std::clamp(left, 0.0, pw)), x1 = static_cast<int>(std::clamp(right, 0.0, pw));
        const int y0 = static_cast<int>(std::clamp(top, 0.0, ph)), y1 = static_cast<int>(std::clamp(bottom, 0.0, ph));
        return platform::PixelRegion{x0, y0, x1 - x0, y1 - y0};
    };
    const platform::PixelRegion needed = around(0.5 * regionMargin * scale);
    if (region_ && needed.x >= region_->x && needed.y >= region_->y &&
        needed.x + needed.width <= region_->x + region_->width &&
        needed.y + needed.height <= region_->y + region_->height)
        return;
    region_ = around(regionMargin * scale);
    if (!stream_) return;  // the stream is made with it
    configuration_.sourceRect = region_;
    stream_->updateConfiguration(configuration_);
}

Rect Zoom::contentsIn(const Rect& contents, const platform::Surface* surface) {
    if (!surface) return contents;
    const platform::SurfacePlace& place = surface->place();
    if (place == platform::SurfacePlace{0, 0, surface->width(), surface->height()}) return contents;
    if (surface->width() <= 0 || surface->height() <= 0) return contents;
    const double dw = place.width, dh = place.height, w = surface->width(), h = surface->height();
    // Unit coordinates of the part, y up: its bottom row lies place.y + h rows from the top.
    return Rect{(contents.minX() * dw - place.x) / w, (place.y + h - (1 - contents.minY()) * dh) / h,
                contents.width() * dw / w, contents.height() * dh / h};
}

// ---- Capture -------------------------------------------------------------------------------

void Zoom::startStream(std::uint32_t display, Size size, double scale) {
    if (stream_) stream_->stopCapture([](std::optional<std::string>) {});
    stream_.reset();
    std::shared_ptr<Zoom> self = shared_from_this();
    platform::Platform* platform = &platform_;
    platform_.capture().getShareableContent(
        false, true,
        [self, platform, display, size, scale](std::optional<platform::ShareableContent> content,
                                               std::optional<std::string>) {
            platform->async([self, content = std::move(content), display, size, scale] {
                platform::assertMainThread();
                self->begin(content, display, size, scale);
            });
        });
}

void Zoom::begin(const std::optional<platform::ShareableContent>& content, std::uint32_t id, Size size, double scale) {
    if (!displayID_ || *displayID_ != id) return;  // the pointer has moved to another display
    if (!isOn_) return;                            // the lens was closed meanwhile
    if (!content) return;
    const platform::CaptureDisplay* display = nullptr;
    for (const auto& d : content->displays) {
        if (d.displayId == id) {
            display = &d;
            break;
        }
    }
    if (!display) return;

    platform::ContentFilter filter;
    filter.display = *display;
    for (const auto& app : content->applications) {
        if (app.processId == platform_.processId()) filter.excludedApplications.push_back(app);
    }
    platform::StreamConfiguration config;
    config.width = static_cast<int>(size.width * scale);
    config.height = static_cast<int>(size.height * scale);
    config.minimumFrameIntervalValue = 1;
    config.minimumFrameIntervalTimescale = Style::zoomFPS;
    config.showsCursor = false;
    config.pixelFormat = platform::pixelFormatBGRA;
    config.queueDepth = 4;
    config.sourceRect = region_;

    std::weak_ptr<Zoom> weak = weak_from_this();
    platform::Platform* platform = &platform_;
    // Frames of a stream that has been replaced or stopped meanwhile are dropped: a late one
    // would show another display, or a picture after the lens was closed, until the next change.
    const std::uint64_t generation = ++streamGeneration_;
    auto output = std::make_shared<FrameOutput>([weak, platform, generation](platform::SurfaceRef surface) {
        platform->async([weak, generation, surface = std::move(surface)] {
            platform::assertMainThread();
            auto self = weak.lock();
            if (!self || !self->output_ || self->streamGeneration_ != generation) return;
            platform::Transaction::Scope still(std::nullopt, true);
            self->lens_->image()->setContentsRect(contentsIn(self->contents_, surface.get()));
            self->lens_->image()->setContents(surface);
        });
    });
    std::shared_ptr<platform::CaptureStream> stream = platform_.capture().createStream(filter, config);
    if (!stream) return;
    // One queue for every stream: its blocks only hand frames on to the main queue, and the
    // generation check there drops those of a stream that is gone.
    if (!queue_) queue_ = platform_.createSerialQueue("spotlumen.zoom");
    if (!stream->addStreamOutput(output, platform::OutputType::screen, queue_)) return;
    stream->startCapture([](std::optional<std::string>) {});
    // Two answers for the same display can both get here; the older stream is stopped, not leaked.
    if (stream_) stream_->stopCapture([](std::optional<std::string>) {});
    stream_ = std::move(stream);
    output_ = std::move(output);
    configuration_ = config;
}
