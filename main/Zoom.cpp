// The zoom lens: window, frame output and controller.
#include "Zoom.h"

#include <algorithm>
#include <cmath>

#include "Style.h"
#include "platform/MainThread.h"

using platform::Point;
using platform::Rect;
using platform::Size;

namespace {
constexpr const char* zoomLevelKey = "zoomLevel";

// A stream's serial queue. Its blocks only hand frames on to the main queue, so each runs at once
// on the thread that delivers it: one stream delivers from one thread, in order, so they never
// overlap, and a frame reaches the main queue without a hop in between.
class HandOnQueue : public platform::SerialQueue {
public:
    explicit HandOnQueue(std::string label) : label_(std::move(label)) {}
    const std::string& label() const override { return label_; }
    void async(std::function<void()> block) override { block(); }

private:
    std::string label_;
};
}  // namespace

// ---- Lens window ---------------------------------------------------------------------------

platform::Path LensWindow::framePath(Size size) {
    const double d = Style::lensOutline * 0.5;
    Rect bounds{0, 0, size.width, size.height};
    return platform::Path::roundedRect(bounds.insetBy(d, d), Style::lensCorner - d, Style::lensCorner - d);
}

LensWindow::LensWindow(platform::Platform& platform)
    : image_(platform::PictureLayer::create()),
      panel_(platform.createPanel(Rect{0, 0, Style::lensSize.width, Style::lensSize.height})) {
    panel_->setLevel(platform::Level::lens);
    panel_->setIgnoresMouseEvents(true);

    const platform::LayerRef& root = panel_->contentLayer();
    image_->setCornerRadius(Style::lensCorner);
    image_->setMasksToBounds(true);
    image_->setBackgroundColor(Style::lensBackground());
    image_->setMagnificationFilter(platform::PictureLayer::Filter::linear);
    // The outline covers the picture's edge: only what lies inside it shows. Where the panel can
    // show the picture there by itself, the tree keeps only the background below it, which never
    // changes while the frames do.
    const Rect bounds{0, 0, size_.width, size_.height};
    const Rect inner = bounds.insetBy(Style::lensOutline, Style::lensOutline);
    showsInPlace_ = panel_->showPictureInside(image_, inner, Style::lensCorner - Style::lensOutline);
    if (showsInPlace_) {
        background_ = platform::Layer::create();
        background_->setCornerRadius(Style::lensCorner);
        background_->setMasksToBounds(true);
        background_->setBackgroundColor(Style::lensBackground());
        root->addSublayer(background_);
    } else {
        root->addSublayer(image_);
    }

    outline_ = platform::ShapeLayer::create();
    outline_->setStrokeColor(Style::outline());
    outline_->setLineWidth(Style::lensOutline);
    outline_->setFillColor(nullptr);
    ring_ = platform::ShapeLayer::create();
    ring_->setStrokeColor(Style::lensRing());
    ring_->setLineWidth(Style::lensLine);
    ring_->setFillColor(nullptr);
    root->addSublayer(outline_);
    root->addSublayer(ring_);
    layOut(size_);
}

void LensWindow::layOut(Size size) {
    platform::Transaction::Scope still(std::nullopt, true);
    size_ = size;
    const Rect bounds{0, 0, size.width, size.height};
    image_->setFrame(bounds);
    if (background_) background_->setFrame(bounds);
    const platform::Path path = framePath(size);
    outline_->setPath(path);
    ring_->setPath(path);
}

void LensWindow::fitTo(Size screen) {
    // A screen smaller than the lens (a 320 × 200 one, say) shows all of the lens, and nothing of
    // it beyond the screen's edges, where the picture would have nothing to show but black.
    const Size usual = Style::lensSize;
    double k = 1;
    if (screen.width > 0 && screen.height > 0)
        k = std::min({1.0, screen.width / usual.width, screen.height / usual.height});
    const Size size{std::floor(usual.width * k), std::floor(usual.height * k)};
    if (size == size_) return;
    layOut(size);
    panel_->setFrame(Rect{panel_->frame().origin, size});
    if (showsInPlace_) {
        const Rect inner = Rect{0, 0, size.width, size.height}.insetBy(Style::lensOutline, Style::lensOutline);
        showsInPlace_ = panel_->showPictureInside(image_, inner, Style::lensCorner - Style::lensOutline);
    }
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

Zoom::~Zoom() {
    if (motionObserver_) platform_.removePointerMotionObserver(*motionObserver_);
    if (timer_) timer_->invalidate();
    if (frameTimer_) frameTimer_->invalidate();
}

void Zoom::setLevelIndex(std::int64_t index) {
    levelIndex_ = index;
    trackSoon();
}

void Zoom::setLevel(std::int64_t index) {
    setLevelIndex(index);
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
    // The lens follows the pointer only when it moves: a pointer at rest wakes nothing here.
    // Screen changes, which move what lies under a resting pointer, ask for one track.
    std::weak_ptr<Zoom> weak = weak_from_this();
    if (!motionObserver_) {
        motionObserver_ = platform_.addPointerMotionObserver([weak] {
            platform::assertMainThread();
            if (auto self = weak.lock()) self->track();
        });
    }
    if (!observesScreens_) {
        observesScreens_ = true;
        platform_.observeScreenChanges([weak] {
            if (auto self = weak.lock()) self->trackSoon();
        });
    }
    track();
    // Once more at the next frame: a move that came while the pointer's motion was being
    // subscribed to is told by nothing else.
    trackSoon();
    if (onChange) onChange();
}

void Zoom::trackSoon() { trackAfter(trackingInterval); }

void Zoom::trackAfter(double delay) {
    if (!isOn_ || timer_) return;
    std::weak_ptr<Zoom> weak = weak_from_this();
    timer_ = platform_.scheduleTimer(delay, false, [weak] {
        platform::assertMainThread();
        auto self = weak.lock();
        if (!self) return;
        self->timer_.reset();
        self->track();
    });
}

void Zoom::stop() {
    if (motionObserver_) platform_.removePointerMotionObserver(*motionObserver_);
    motionObserver_.reset();
    if (timer_) timer_->invalidate();
    timer_.reset();
    if (frameTimer_) frameTimer_->invalidate();
    frameTimer_.reset();
    waitingFrame_.reset();
    // The picture goes with the frame around it: a panel that shows it in a window of its own
    // hides that window as the picture goes.
    lens_->image()->setContents(nullptr);
    lens_->panel().orderOut();
    if (stream_) stream_->stopCapture([](std::optional<std::string>) {});
    stream_.reset();
    output_.reset();
    displayID_.reset();
    region_.reset();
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
        waitingFrame_.reset();
        lens_->image()->setContents(nullptr);
        startStream(id, screen->frame.size, screen->backingScale);
        lens_->fitTo(screen->frame.size);
    }

    const double W = lens_->size().width, H = lens_->size().height;
    const Rect& F = screenFrame_;
    const Size s{W / L, H / L};
    const Point origin{p.x - 0.5 * W, p.y - 0.5 * H};
    const Rect contents{(p.x - F.minX() - 0.5 * s.width) / F.width(), (p.y - F.minY() - 0.5 * s.height) / F.height(),
                        s.width / F.width(), s.height / F.height()};

    contents_ = contents;
    followRegion(contents);

    // A pointer at rest changes nothing: the lens is not asked to move or to change its picture.
    const platform::SurfaceRef& surface = waitingFrame_ ? waitingFrame_ : lens_->image()->contents();
    const Rect shown = contentsIn(contents, surface.get());
    if (lens_->panel().frame().origin == origin && lens_->image()->contentsRect() == shown &&
        surface == lens_->image()->contents())
        return;
    // One picture a display frame: a move that comes sooner is shown once that frame is over.
    const double now = platform_.now();
    if (now < nextPictureTime() && lens_->image()->contents()) {
        trackAfter(nextPictureTime() - now);
        return;
    }
    platform::Transaction::Scope still(std::nullopt, true);
    lens_->panel().setFrameOrigin(origin);
    showPicture();
    movedAt_ = now;
}

void Zoom::frameArrived(platform::SurfaceRef surface) {
    waitingFrame_ = std::move(surface);
    // The first picture, or one a frame after the last while the pointer rests: shown at once.
    const double now = platform_.now();
    const bool following = now < movedAt_ + 2 * trackingInterval;
    if (!lens_->image()->contents() || (!following && now >= shownAt_ + trackingInterval)) {
        platform::Transaction::Scope still(std::nullopt, true);
        showPicture();
        return;
    }
    // Else with the next move, which the pointer in motion brings within the frame; a frame from
    // now (or after the last picture, at rest) at the latest.
    if (frameTimer_) return;
    const double due = following ? now + trackingInterval : shownAt_ + trackingInterval;
    std::weak_ptr<Zoom> weak = weak_from_this();
    frameTimer_ = platform_.scheduleTimer(due - now, false, [weak] {
        platform::assertMainThread();
        auto self = weak.lock();
        if (!self) return;
        self->frameTimer_.reset();
        if (!self->waitingFrame_) return;
        platform::Transaction::Scope still(std::nullopt, true);
        self->showPicture();
    });
}

void Zoom::showPicture() {
    // The waiting frame goes with this picture: the timer that would show it wakes no one.
    if (frameTimer_) frameTimer_->invalidate();
    frameTimer_.reset();
    if (waitingFrame_) {
        lens_->image()->setContentsRect(contentsIn(contents_, waitingFrame_.get()));
        lens_->image()->setContents(std::move(waitingFrame_));
        waitingFrame_.reset();
    } else {
        lens_->image()->setContentsRect(contentsIn(contents_, lens_->image()->contents().get()));
    }
    shownAt_ = platform_.now();
}

namespace {

// A value u near `guess` for which f(u) gives exactly `target`, found by stepping through the
// neighbouring doubles; the guess itself when none near it does.
template <class F>
double solve(double target, F f, double guess) {
    double u = guess;
    for (int i = 0; i < 16 && f(u) != target; ++i) u = std::nextafter(u, f(u) < target ? HUGE_VAL : -HUGE_VAL);
    return f(u) == target ? u : guess;
}

}  // namespace

void Zoom::followRegion(const Rect& contents) {
    if (pixelWidth_ <= 0 || pixelHeight_ <= 0) return;
    const double pw = pixelWidth_, ph = pixelHeight_;
    const double margin = regionMargin * (screenFrame_.width() > 0 ? pw / screenFrame_.width() : 1);
    // What the lens shows, in pixels of the display, rows from the top.
    const double x0 = contents.minX() * pw, x1 = contents.maxX() * pw;
    const double y0 = (1 - contents.maxY()) * ph, y1 = (1 - contents.minY()) * ph;
    // Still inside the part the frames hold, with half the margin to spare: nothing to do.
    auto inside = [](double lo, double hi, double whole, int start, int size) {
        return std::max(0.0, std::floor(lo)) >= start && std::min(whole, std::ceil(hi)) <= start + size;
    };
    if (region_ && inside(x0 - margin / 2, x1 + margin / 2, pw, region_->x, region_->width) &&
        inside(y0 - margin / 2, y1 + margin / 2, ph, region_->y, region_->height))
        return;
    // A new part centred on it, the margin on every side, inside the display.
    auto span = [margin](double lo, double hi, int whole) {
        const int size = static_cast<int>(std::ceil(hi - lo + 2 * margin));
        if (size >= whole) return std::pair{0, whole};
        const int start = static_cast<int>(std::lround((lo + hi - size) / 2));
        return std::pair{std::clamp(start, 0, whole - size), size};
    };
    const auto [x, width] = span(x0, x1, pixelWidth_);
    const auto [y, height] = span(y0, y1, pixelHeight_);
    region_ = platform::PixelRegion{x, y, width, height};
    if (!stream_) return;  // the stream is made with it
    configuration_.sourceRect = region_;
    stream_->updateConfiguration(configuration_);
}

Rect Zoom::contentsIn(const Rect& contents, const platform::Surface* surface) {
    if (!surface) return contents;
    const platform::SurfacePlace& place = surface->place();
    const int w = surface->width(), h = surface->height();
    if (place == platform::SurfacePlace{0, 0, w, h} || w <= 0 || h <= 0) return contents;
    // The picture layer picks pixels minX·w to maxX·w of its surface, and rows (1 − maxY)·h to
    // (1 − minY)·h from the top. Out of the part, those products must come out as the whole
    // display's ones less the part's place: each is solved for, to the last bit where a double
    // gives it.
    double x = contents.minX(), width = contents.width();
    if (place.x != 0 || w != place.width) {
        const double left = contents.minX() * place.width - place.x;
        const double right = contents.maxX() * place.width - place.x;
        auto times = [w](double u) { return u * w; };
        x = solve(left, times, left / w);
        const double maxX = solve(right, times, right / w);
        width = solve(
            maxX, [x](double v) { return x + v; }, maxX - x);
    }
    double y = contents.minY(), height = contents.height();
    if (place.y != 0 || h != place.height) {
        const double top = (1 - contents.maxY()) * place.height - place.y;
        const double bottom = (1 - contents.minY()) * place.height - place.y;
        auto times = [h](double u) { return u * h; };
        auto fromOne = [](double u) { return 1 - u; };
        const double belowMin = solve(bottom, times, bottom / h);  // 1 − minY
        y = solve(belowMin, fromOne, 1 - belowMin);
        const double belowMax = solve(top, times, top / h);  // 1 − maxY
        const double maxY = solve(belowMax, fromOne, 1 - belowMax);
        height = solve(
            maxY, [y](double v) { return y + v; }, maxY - y);
    }
    return Rect{x, y, width, height};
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
    config.pixelsInServer = lens_->showsInPlace();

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
            self->frameArrived(std::move(surface));
        });
    });
    std::shared_ptr<platform::CaptureStream> stream = platform_.capture().createStream(filter, config);
    if (!stream) return;
    if (!stream->addStreamOutput(output, platform::OutputType::screen, std::make_shared<HandOnQueue>("spotlumen.zoom")))
        return;
    stream->startCapture([](std::optional<std::string>) {});
    // Two answers for the same display can both get here; the older stream is stopped, not leaked.
    if (stream_) stream_->stopCapture([](std::optional<std::string>) {});
    stream_ = std::move(stream);
    output_ = std::move(output);
    configuration_ = config;
}
