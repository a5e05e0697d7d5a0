// A panel: a Qt window drawn through a backing store by the layer renderer, frame by frame while
// something changes and not at all otherwise; its stacking, input and bounding regions are set on
// the program's own connection.
#include "platform/x11/X11Panel.h"

#include <xcb/xcb.h>

#include <QBackingStore>
#include <QExposeEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QSurfaceFormat>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "platform/Clock.h"
#include "platform/x11/X11Screens.h"
#include "platform/x11/X11Shape.h"

namespace platform::x11 {

namespace {

// Frames are paced at the usual display rate while something animates.
constexpr double frameInterval = 1.0 / 60.0;

QRegion toDevicePixels(const QRegion& logical, double ratio) {
    if (ratio == 1.0) return logical;
    QRegion out;
    for (const QRect& r : logical) {
        const QRectF f(r.x() * ratio, r.y() * ratio, r.width() * ratio, r.height() * ratio);
        out += f.toAlignedRect();
    }
    return out;
}

}  // namespace

// ---- Paint statistics ----------------------------------------------------------------------
// For the process benchmarks (tools/bench.sh): when SPOTLUMEN_PAINT_STATS names a file, each
// painted frame of each panel appends one line to it:
//     <monotonic seconds> <window id> <painted pixels> <window pixels>
// the painted pixels being the summed areas of the damage region's rectangles, both counts in
// device pixels. The file is opened once per process; without the variable every panel keeps a
// null pointer and a frame costs one test of it.

namespace {

std::FILE* paintStatsFile() {
    static std::FILE* const file = []() -> std::FILE* {
        const char* path = std::getenv("SPOTLUMEN_PAINT_STATS");
        if (!path || !*path) return nullptr;
        std::FILE* f = std::fopen(path, "a");
        if (f) std::setvbuf(f, nullptr, _IOLBF, 0);  // whole lines, readable while the program runs
        return f;
    }();
    return file;
}

}  // namespace

void X11Panel::recordPaint(const QRegion& region) {
    long long painted = 0;
    for (const QRect& r : toDevicePixels(region, pixelRatio())) painted += 1LL * r.width() * r.height();
    const QSize size = nativeGeometry().size();
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::fprintf(paintStats_, "%lld.%06ld 0x%x %lld %lld\n", static_cast<long long>(now.tv_sec), now.tv_nsec / 1000,
                 static_cast<unsigned>(windowId()), painted, 1LL * size.width() * size.height());
}

// ---- Panels --------------------------------------------------------------------------------

X11Panel* PanelSet::findWindow(const QObject* window) const {
    for (X11Panel* p : panels_)
        if (p->window() == window) return p;
    return nullptr;
}

X11Panel* PanelSet::findX(xcb_window_t window) const {
    if (window == XCB_WINDOW_NONE) return nullptr;
    for (X11Panel* p : panels_)
        if (p->windowId() == window || p->catcherId() == window) return p;
    return nullptr;
}

// The Qt window: hands exposure and outside resizes to its panel.
class X11Panel::Window : public QWindow {
public:
    explicit Window(X11Panel& owner) : owner_(owner) {}

protected:
    void exposeEvent(QExposeEvent*) override {
        // Qt expects a raster window to paint and flush at once when it is exposed.
        if (isExposed()) owner_.paintNow(QRect(QPoint(0, 0), size()));
    }
    void resizeEvent(QResizeEvent* e) override {
        if (owner_.store_ && owner_.store_->size() != e->size()) {
            owner_.store_->resize(e->size());
            owner_.exposed_ += QRect(QPoint(0, 0), e->size());
            owner_.scheduleFrame();
        }
    }

private:
    X11Panel& owner_;
};

X11Panel::X11Panel(PanelContext& context, const Rect& frame)
    : context_(context), frame_(frame), window_(std::make_unique<Window>(*this)) {
    // A tool tip is override-redirect: no window manager frame, task-bar entry or focus; with an
    // alpha channel Qt picks a 32-bit visual. Qt adds stays-on-top to every tool tip and, finding
    // that flag changed, would make a new X window at the first show (losing its shapes): so it
    // is given from the start.
    window_->setFlags(Qt::ToolTip | Qt::WindowDoesNotAcceptFocus | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    window_->setSurfaceType(QSurface::RasterSurface);
    QSurfaceFormat format = window_->format();
    format.setAlphaBufferSize(8);
    window_->setFormat(format);
    const QRect g = currentCoordinates().toX11Pixels(frame);
    window_->setGeometry(g);
    window_->create();
    knownId_ = windowId();

    store_ = std::make_unique<QBackingStore>(window_.get());
    store_->resize(g.size());

    frameTimer_.setSingleShot(true);
    frameTimer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&frameTimer_, &QTimer::timeout, &frameTimer_, [this] { paintNow(); });

    // Set up while detached, so that nothing animates.
    root_ = Layer::create();
    root_->setFrame(Rect{0, 0, double(g.width()), double(g.height())});
    root_->setContentsScale(pixelRatio());
    renderer_ = std::make_unique<qt::LayerRenderer>([this] { scheduleFrame(); });
    renderer_->setRoot(root_, QSizeF(g.size()));

    shaped_ = !context_.compositing.active();
    if (shaped_) applyBounding(QRegion());

    catcherFilter_ = context_.connection.addEventFilter([this](const xcb_generic_event_t& event) {
        if ((event.response_type & 0x7f) != XCB_BUTTON_PRESS || catcher_ == XCB_WINDOW_NONE) return false;
        const auto& e = reinterpret_cast<const xcb_button_press_event_t&>(event);
        if (e.event != catcher_) return false;
        if (context_.catcherPress) context_.catcherPress(*this, e.detail, e.time / 1000.0, e.root_x, e.root_y);
        return true;
    });

    context_.stacking.add(this);
    context_.panels.add(this);
    paintStats_ = paintStatsFile();
}

X11Panel::~X11Panel() {
    context_.panels.remove(this);
    context_.stacking.remove(this);
    context_.connection.removeEventFilter(catcherFilter_);
    if (catcher_ != XCB_WINDOW_NONE) {
        xcb_destroy_window(context_.connection.get(), catcher_);
        context_.connection.flush();
    }
    frameTimer_.stop();
    renderer_->setRoot(nullptr, QSizeF());
    renderer_.reset();
    store_.reset();
    window_.reset();
}

double X11Panel::pixelRatio() const { return window_->devicePixelRatio(); }

QRect X11Panel::nativeGeometry() const {
    const QRect g = window_->geometry();
    const double r = pixelRatio();
    if (r == 1.0) return g;
    return QRectF(g.x() * r, g.y() * r, g.width() * r, g.height() * r).toAlignedRect();
}

std::vector<xcb_window_t> X11Panel::stackWindows() const {
    std::vector<xcb_window_t> out{windowId()};
    if (catcherMapped_) out.push_back(catcher_);
    return out;
}

void X11Panel::setFrame(const Rect& frame) {
    frame_ = frame;
    const QRect g = currentCoordinates().toX11Pixels(frame);
    const bool resized = g.size() != window_->size();
    window_->setGeometry(g);
    if (resized) {
        store_->resize(g.size());
        {
            Transaction::Scope still(std::nullopt, true);
            root_->setFrame(Rect{0, 0, double(g.width()), double(g.height())});
        }
        renderer_->setRoot(root_, QSizeF(g.size()));  // the whole window is damaged
        mask_ &= QRect(QPoint(0, 0), nativeGeometry().size());
        // Qt set the input region at the size the window had when clicks were last let in.
        if (!ignoresMouse_) resetInputRegion();
    }
    if (catcher_ != XCB_WINDOW_NONE) {
        const QRect n = nativeGeometry();
        const std::uint32_t values[] = {std::uint32_t(n.x()), std::uint32_t(n.y()), std::uint32_t(n.width()),
                                        std::uint32_t(n.height())};
        xcb_configure_window(
            context_.connection.get(), catcher_,
            XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
        context_.connection.flush();
    }
    scheduleFrame();
}

void X11Panel::setFrameOrigin(Point origin) { setFrame(Rect{origin, frame_.size}); }

void X11Panel::setLevel(int level) {
    level_ = level;
    if (visible_) context_.stacking.raise(this);
}

void X11Panel::setIgnoresMouseEvents(bool ignore) {
    ignoresMouse_ = ignore;
    // On the QWindow: Qt empties or restores the input region in place, without unmapping.
    window_->setFlag(Qt::WindowTransparentForInput, ignore);
    if (!ignore) resetInputRegion();
    updateCatcher();
}

void X11Panel::resetInputRegion() {
    // After Qt's own input region has reached the server, so that ours wins.
    sync(context_.qtConnection);
    clearInputRegion(context_.connection.get(), windowId());
    context_.connection.flush();
}

void X11Panel::orderFrontRegardless() {
    if (closed_) return;
    if (!visible_) {
        visible_ = true;
        if (shaped_) {
            // Nothing shows until the first paint has found the opaque pixels.
            mask_ = QRegion();
            applyBounding(QRegion());
            sync(context_.connection.get());
        }
        exposed_ += QRect(QPoint(0, 0), window_->size());
        window_->show();
        if (windowId() != knownId_) {
            // Qt made a new X window after all: it has Qt's shapes, not ours.
            knownId_ = windowId();
            if (shaped_) applyBounding(QRegion());
            if (!ignoresMouse_) resetInputRegion();
        }
        updateCatcher();
    }
    context_.stacking.raise(this);
}

void X11Panel::orderOut() {
    if (!visible_) return;
    visible_ = false;
    frameTimer_.stop();
    window_->hide();
    updateCatcher();
}

void X11Panel::close() {
    orderOut();
    closed_ = true;
}

void X11Panel::setShaped(bool shaped) {
    if (shaped == shaped_) return;
    shaped_ = shaped;
    if (shaped) {
        // The compositing manager left: translucent pixels would show black from now on. Show
        // nothing until a full repaint has found the opaque ones.
        mask_ = QRegion();
        applyBounding(QRegion());
        exposed_ += QRect(QPoint(0, 0), window_->size());
        paintNow();
    } else {
        clearBoundingRegion(context_.connection.get(), windowId());
        applied_ = QRegion();
        context_.connection.flush();
    }
    updateCatcher();
}

void X11Panel::scheduleFrame() {
    if (frameTimer_.isActive()) return;
    const double wait = lastFrame_ < 0 ? 0.0 : std::max(0.0, lastFrame_ + frameInterval - mediaTime());
    frameTimer_.start(int(std::lround(wait * 1000.0)));
}

void X11Panel::paintNow(const QRegion& extra) {
    exposed_ += extra;
    // A window off screen paints nothing; what changed meanwhile is repainted when it shows.
    if (!visible_ || !window_->isExposed()) return;
    frameTimer_.stop();
    const double t = mediaTime();
    QRegion region = renderer_->takeDamage(t) + exposed_;
    exposed_ = QRegion();
    region &= QRect(QPoint(0, 0), window_->size());
    if (!region.isEmpty()) paint(region, t);
    lastFrame_ = t;
    if (renderer_->needsFrame(t)) scheduleFrame();
}

void X11Panel::paint(const QRegion& region, double t) {
    if (paintStats_) recordPaint(region);
    store_->beginPaint(region);
    QPaintDevice* device = store_->paintDevice();
    if (shaped_) {
        // Only the shape shows, unblended: the renderer writes what is drawn at least half opaque
        // as opaque pixels, whatever the window's depth, and says which pixels those are.
        renderer_->paintShaped(*device, region, t, mask_);
    } else {
        QPainter painter(device);
        renderer_->paint(painter, region, t);
    }
    store_->endPaint();

    if (!shaped_) {
        store_->flush(region);
        return;
    }
    // Pixels that turn translucent leave the shape before the new image shows; pixels that turn
    // opaque join it only after the new image has reached the server.
    const QRegion keep = applied_ & mask_;
    if (keep != applied_) {
        applyBounding(keep);
        sync(context_.connection.get());
    }
    store_->flush(region);
    if (mask_ != applied_) {
        sync(context_.qtConnection);
        applyBounding(mask_);
    }
}

void X11Panel::applyBounding(const QRegion& region) {
    setBoundingRegion(context_.connection.get(), windowId(), region);
    applied_ = region;
    context_.connection.flush();
}

void X11Panel::updateCatcher() {
    const bool want = visible_ && !ignoresMouse_ && shaped_;
    xcb_connection_t* c = context_.connection.get();
    if (want && catcher_ == XCB_WINDOW_NONE) {
        catcher_ = xcb_generate_id(c);
        const QRect g = nativeGeometry();
        const std::uint32_t values[] = {1u, XCB_EVENT_MASK_BUTTON_PRESS};
        xcb_create_window(c, 0, catcher_, context_.connection.root(), std::int16_t(g.x()), std::int16_t(g.y()),
                          std::uint16_t(std::max(1, g.width())), std::uint16_t(std::max(1, g.height())), 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                          XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    }
    if (want && !catcherMapped_) {
        xcb_map_window(c, catcher_);
        catcherMapped_ = true;
        context_.stacking.raise(this);
    } else if (!want && catcherMapped_) {
        xcb_unmap_window(c, catcher_);
        catcherMapped_ = false;
    }
    context_.connection.flush();
}

}  // namespace platform::x11
