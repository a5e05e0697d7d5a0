// A panel: a Qt window drawn through a backing store by the layer renderer, frame by frame while
// something changes and not at all otherwise; its stacking, input and bounding regions are set on
// the program's own connection.
#include "platform/x11/X11Panel.h"

#include <xcb/xcb.h>

#include <QBackingStore>
#include <QExposeEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>
#include <QSurfaceFormat>
#include <algorithm>
#include <cmath>

#include "platform/Clock.h"
#include "platform/qt/OpaqueCut.h"
#include "platform/x11/ScreenWatcher.h"
#include "platform/x11/X11Shape.h"
#include "platform/x11/Xcb.h"

namespace platform::x11 {

namespace {

// Frames are paced at the usual display rate while something animates.
constexpr double frameInterval = 1.0 / 60.0;
// How long a compositing manager that has just come is given to redirect the windows, in ms.
constexpr int unshapeDelay = 3000;

QRegion toDevicePixels(const QRegion& logical, double ratio) {
    if (ratio == 1.0) return logical;
    QRegion out;
    for (const QRect& r : logical) {
        const QRectF f(r.x() * ratio, r.y() * ratio, r.width() * ratio, r.height() * ratio);
        out += f.toAlignedRect();
    }
    return out;
}

// `mask` with the pixels of `painted` replaced by those of `image` that a shaped window would
// keep there (at least half opaque).
QRegion keptArea(const QRegion& mask, const QImage& image, const QRegion& painted) {
    QRegion out = mask - painted;
    if (image.format() != QImage::Format_ARGB32_Premultiplied) return out;
    std::vector<QRect> runs;  // one row's runs after another: y-x banded, as setRects wants
    for (const QRect& area : painted) {
        const QRect r = area & image.rect();
        runs.clear();
        for (int y = r.top(); y <= r.bottom(); ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = r.left(); x <= r.right();) {
                while (x <= r.right() && qAlpha(row[x]) < qt::keptAlpha) ++x;
                const int start = x;
                while (x <= r.right() && qAlpha(row[x]) >= qt::keptAlpha) ++x;
                if (x > start) runs.emplace_back(start, y, x - start, 1);
            }
        }
        QRegion kept;
        kept.setRects(runs.data(), int(runs.size()));
        out += kept;
    }
    return out;
}

}  // namespace

// ---- Panels --------------------------------------------------------------------------------

namespace {

// Whether a colour shows at all.
bool shows(const ColorRef& c) { return c && c->alpha > 0; }

bool sameColour(const ColorRef& a, const ColorRef& b) {
    if (a == b) return true;
    return a && b && a->sameValue(*b);
}

}  // namespace

struct X11Panel::Drawn {
    const Layer* layer;
    Transform toBox;  // its coordinates to the box's, where the box's bottom-left is (0, 0)
    Presentation shown;

    bool operator==(const Drawn& o) const {
        const Presentation &a = shown, &b = o.shown;
        return layer == o.layer && toBox == o.toBox && a.bounds == b.bounds && a.opacity == b.opacity &&
               a.cornerRadius == b.cornerRadius && a.contentsRect == b.contentsRect && a.path == b.path &&
               a.lineWidth == b.lineWidth && sameColour(a.backgroundColor, b.backgroundColor) &&
               sameColour(a.fillColor, b.fillColor) && sameColour(a.strokeColor, b.strokeColor);
    }
};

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
    // Qt expects a raster window to paint and flush at once when it is exposed; Qt follows each
    // expose with a paint event that carries the exposed region.
    void exposeEvent(QExposeEvent*) override {
        if (isExposed()) owner_.exposedArea(QRegion());
    }
    void paintEvent(QPaintEvent* e) override {
        if (isExposed()) owner_.exposedArea(e->region());
    }
    void resizeEvent(QResizeEvent* e) override {
        if (owner_.store_ && owner_.store_->size() != e->size()) {
            owner_.store_->resize(e->size());
            owner_.storeFilled_ = false;
            owner_.scheduleFrame();
        }
    }

private:
    X11Panel& owner_;
};

X11Panel::X11Panel(PanelContext& context, const Rect& frame) : X11Panel(context, frame, nullptr) {}

X11Panel::X11Panel(PanelContext& context, const Rect& frame, X11Panel* owner)
    : context_(context), frame_(frame), window_(std::make_unique<Window>(*this)), owner_(owner) {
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
    // A floating window starts as a pixel in its frame's corner, until it knows what it shows.
    window_->setGeometry(owner ? QRect(g.topLeft(), QSize(1, 1)) : g);
    window_->create();
    knownId_ = windowId();

    frameTimer_.setSingleShot(true);
    frameTimer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&frameTimer_, &QTimer::timeout, &frameTimer_, [this] { paintNow(); });
    unshapeDelay_.setSingleShot(true);
    unshapeDelay_.setInterval(unshapeDelay);
    QObject::connect(&unshapeDelay_, &QTimer::timeout, &unshapeDelay_, [this] {
        if (context_.compositing.active()) reshape(false);
    });

    // Set up while detached, so that nothing animates.
    root_ = Layer::create();
    root_->setFrame(Rect{0, 0, double(g.width()), double(g.height())});
    root_->setContentsScale(pixelRatio());
    renderer_ = std::make_unique<qt::LayerRenderer>([this] {
        if (!inFrame_) scheduleFrame();
    });
    renderer_->setRoot(root_, QSizeF(owner ? QSize(1, 1) : g.size()));
    QObject::connect(window_.get(), &QWindow::screenChanged, &frameTimer_, [this] { rescale(); });

    // Qt falls back to the screen's own visual when it has no 32-bit one beside it (screens of
    // depth 16 or 30): such a window has no alpha, so even a compositing manager shows its
    // transparent pixels black, and it is shaped like any window without one.
    if (auto geometry = awaitReply(context_.connection.get(), xcb_get_geometry(context_.connection.get(), windowId()),
                                   xcb_get_geometry_reply)) {
        translucent_ = geometry->depth == 32;
    }
    shaped_ = !translucent_ || !context_.compositing.active();
    if (shaped_) applyBounding(QRegion());

    if (owner) {
        // Never takes a click: not even the input catcher's place.
        ignoresMouse_ = true;
        window_->setFlag(Qt::WindowTransparentForInput, true);
    } else {
        catcherFilter_ = context_.connection.addEventFilter([this](const xcb_generic_event_t& event) {
            if ((event.response_type & 0x7f) != XCB_BUTTON_PRESS || catcher_ == XCB_WINDOW_NONE) return false;
            const auto& e = reinterpret_cast<const xcb_button_press_event_t&>(event);
            if (e.event != catcher_) return false;
            if (context_.catcherPress) context_.catcherPress(*this, e.detail, e.time / 1000.0, e.root_x, e.root_y);
            return true;
        });
        // A floating window is stacked with its owner, directly above it.
        context_.stacking.add(this);
    }
    context_.panels.add(this);
}

X11Panel::~X11Panel() {
    floating_.reset();
    context_.panels.remove(this);
    if (!owner_) {
        context_.stacking.remove(this);
        context_.connection.removeEventFilter(catcherFilter_);
    }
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
    // Qt keeps each screen's X origin and divides only the distances within it by the screen's
    // scale: the window's pixels start at the screen's origin plus its scaled offset.
    const QScreen* screen = window_->screen();
    const QPoint origin = screen ? screen->geometry().topLeft() : QPoint(0, 0);
    return QRectF(origin.x() + (g.x() - origin.x()) * r, origin.y() + (g.y() - origin.y()) * r, g.width() * r,
                  g.height() * r)
        .toAlignedRect();
}

QSize X11Panel::areaSize() const { return currentCoordinates().toX11Pixels(frame_).size(); }

std::vector<xcb_window_t> X11Panel::stackWindows() const {
    std::vector<xcb_window_t> out{windowId()};
    if (floating_) out.push_back(floating_->windowId());
    if (catcherMapped_) out.push_back(catcher_);
    return out;
}

void X11Panel::addFloatingLayer(const LayerRef& layer) {
    if (!floating_) {
        floating_.reset(new X11Panel(context_, frame_, this));
        floating_->level_ = level_;
        if (visible_) floating_->orderFrontRegardless();
    }
    floating_->root_->addSublayer(layer);
}

void X11Panel::setFrame(const Rect& frame) {
    frame_ = frame;
    if (floating_) floating_->setFrame(frame);
    const QRect g = currentCoordinates().toX11Pixels(frame);
    if (owner_) {
        // Only the area changes: the next frame places the window in it.
        {
            Transaction::Scope still(std::nullopt, true);
            inFrame_ = true;
            root_->setFrame(Rect{0, 0, double(g.width()), double(g.height())});
            inFrame_ = false;
        }
        box_ = QRect();
        shown_.clear();
        scheduleFrame();
        return;
    }
    const bool resized = g.size() != window_->size();
    window_->setGeometry(g);
    if (resized) {
        if (store_) store_->resize(g.size());
        storeFilled_ = false;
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
    if (floating_) floating_->level_ = level;
    if (visible_) context_.stacking.raise(this);
}

void X11Panel::setIgnoresMouseEvents(bool ignore) {
    if (owner_) return;  // a floating window never takes clicks
    ignoresMouse_ = ignore;
    // A panel that takes clicks needs its window whatever it draws.
    if (!ignore && visible_ && !mapped_) mapWindow();
    // On the QWindow: Qt empties or restores the input region in place, without unmapping.
    window_->setFlag(Qt::WindowTransparentForInput, ignore);
    if (!ignore) resetInputRegion();
    updateCatcher();
    if (ignore) scheduleFrame();  // it may have nothing left to show
}

void X11Panel::resetInputRegion() {
    // After Qt's own input region has reached the server, so that ours wins.
    roundTrip(context_.qtConnection);
    clearInputRegion(context_.connection.get(), windowId());
    context_.connection.flush();
}

void X11Panel::rescale() {
    // Moved onto a screen of another scale: a backing store keeps the pixel ratio it was made
    // with, and would cover only part of the window (or more than all of it).
    {
        Transaction::Scope still(std::nullopt, true);
        root_->setContentsScale(pixelRatio());
    }
    if (store_) {
        store_ = std::make_unique<QBackingStore>(window_.get());
        store_->resize(window_->size());
    }
    storeFilled_ = false;
    if (shaped_) mask_ = QRegion();  // device pixels of the old scale
    scheduleFrame();
}

void X11Panel::mapWindow() {
    if (mapped_) return;
    mapped_ = true;
    if (!store_) {
        store_ = std::make_unique<QBackingStore>(window_.get());
        store_->resize(window_->size());
    }
    storeFilled_ = false;
    if (shaped_) {
        // Nothing shows until the first paint has found the opaque pixels.
        mask_ = QRegion();
        applyBounding(QRegion());
        roundTrip(context_.connection.get());
    }
    window_->show();
    if (windowId() != knownId_) {
        // Qt made a new X window after all: it has Qt's shapes, not ours.
        knownId_ = windowId();
        if (shaped_) applyBounding(QRegion());
        if (!ignoresMouse_) resetInputRegion();
    }
    context_.stacking.raise(owner_ ? owner_ : this);
}

void X11Panel::unmapWindow() {
    if (!mapped_) return;
    mapped_ = false;
    window_->hide();
    // The backing store is the process's copy of every pixel of the window: made again when the
    // window shows again.
    store_.reset();
    storeFilled_ = false;
}

namespace {

// Walks what `layer` and its sublayers draw at `t`: the union of their boxes in root coordinates
// into `box`, and each drawn layer into `out` (with its transform to root coordinates). False
// when a text or picture layer is drawn, whose content the presentation does not tell.
template <class Drawn>
bool walkDrawn(const Layer& layer, const Transform& toRoot, double t, Rect& box, std::vector<Drawn>& out) {
    Presentation p = layer.presentation(t);
    if (p.hidden || p.opacity <= 0) return true;
    const Transform m = layer.superlayer() ? toRoot.after(p.toSuperlayer()) : toRoot;
    bool exact = true;
    Rect own;
    if (shows(p.backgroundColor)) own = p.bounds;
    switch (layer.kind()) {
        case Layer::Kind::shape:
            if (!p.path.isEmpty() && (shows(p.fillColor) || (shows(p.strokeColor) && p.lineWidth > 0))) {
                Rect r = p.path.boundingBox();
                if (shows(p.strokeColor)) r = r.insetBy(-p.lineWidth / 2, -p.lineWidth / 2);
                own = own.united(r);
            }
            break;
        case Layer::Kind::text:
        case Layer::Kind::picture:
            own = own.united(p.bounds);
            exact = false;
            break;
        case Layer::Kind::plain:
            break;
    }
    if (!own.isEmpty()) box = box.united(m.apply(own));
    out.push_back(Drawn{&layer, m, std::move(p)});
    for (const LayerRef& sub : layer.sublayers()) exact = walkDrawn(*sub, m, t, box, out) && exact;
    return exact;
}

}  // namespace

bool X11Panel::settleMapping(double t) {
    if (!ignoresMouse_) return false;
    Rect box;
    std::vector<Drawn> drawn;
    walkDrawn(*root_, Transform{}, t, box, drawn);
    if (box.isEmpty()) {
        renderer_->takeDamage(t);  // nothing of it would show
        unmapWindow();
        lastFrame_ = t;
        if (renderer_->needsFrame(t)) scheduleFrame();
        return true;
    }
    if (!mapped_) {
        exposed_ = QRect(QPoint(0, 0), window_->size());
        mapWindow();
    }
    return false;
}

void X11Panel::followFrame(double t) {
    frameTimer_.stop();
    const QSize area = areaSize();
    Rect drawnBox;
    std::vector<Drawn> drawn;
    // The root itself draws nothing here; its bounds only place the window in the frame.
    bool exact = true;
    for (const LayerRef& sub : root_->sublayers()) exact = walkDrawn(*sub, Transform{}, t, drawnBox, drawn) && exact;
    QRect box;
    if (!drawnBox.isEmpty()) {
        // Logical pixels of the frame, y down; a margin for the antialiased edge.
        box = QRectF(drawnBox.minX(), area.height() - drawnBox.maxY(), drawnBox.width(), drawnBox.height())
                  .toAlignedRect()
                  .adjusted(-2, -2, 2, 2) &
              QRect(QPoint(0, 0), area);
    }
    if (box.isEmpty()) {
        renderer_->takeDamage(t);
        unmapWindow();
        box_ = QRect();
        shown_.clear();
        lastFrame_ = t;
        if (renderer_->needsFrame(t)) scheduleFrame();
        return;
    }

    // The root's bounds put the box's bottom-left corner at the window's.
    const Rect bounds{double(box.x()), double(area.height() - box.y() - box.height()), double(box.width()),
                      double(box.height())};
    inFrame_ = true;
    if (root_->bounds() != bounds) {
        Transaction::Scope still(std::nullopt, true);
        root_->setBounds(bounds);
    }
    if (box.size() != box_.size()) renderer_->setRoot(root_, QSizeF(box.size()));
    inFrame_ = false;
    renderer_->takeDamage(t);
    // What each layer shows, relative to the box.
    const Transform toBox = Transform::translation(-bounds.minX(), -bounds.minY());
    for (Drawn& d : drawn) d.toBox = toBox.after(d.toBox);
    const bool same = exact && shownExactly_ && storeFilled_ && box.size() == box_.size() && drawn == shown_;

    if (box != box_) {
        const QRect g = currentCoordinates().toX11Pixels(frame_);
        if (box.size() != box_.size()) {
            if (store_) store_->resize(box.size());
            storeFilled_ = false;
        }
        // One ConfigureWindow: the server moves what is drawn.
        window_->setGeometry(box.translated(g.topLeft()));
    }
    box_ = box;
    shown_ = std::move(drawn);
    shownExactly_ = exact;
    if (!mapped_) mapWindow();  // painted at its expose
    if (!same && window_->isExposed()) {
        paint(QRect(QPoint(0, 0), box.size()), t);
        storeFilled_ = true;
    }
    lastFrame_ = t;
    if (renderer_->needsFrame(t)) scheduleFrame();
}

void X11Panel::orderFrontRegardless() {
    if (closed_) return;
    if (floating_) floating_->orderFrontRegardless();
    if (!visible_) {
        visible_ = true;
        if (owner_) {
            scheduleFrame();  // mapped once it knows what it shows
        } else if (!ignoresMouse_ || !settleMapping(mediaTime())) {
            exposed_ += QRect(QPoint(0, 0), window_->size());
            mapWindow();
        }
        updateCatcher();
    }
    context_.stacking.raise(owner_ ? owner_ : this);
}

void X11Panel::orderOut() {
    if (floating_) floating_->orderOut();
    if (!visible_) return;
    visible_ = false;
    frameTimer_.stop();
    unmapWindow();
    updateCatcher();
}

void X11Panel::close() {
    if (floating_) floating_->close();
    orderOut();
    closed_ = true;
}

void X11Panel::setShaped(bool shaped) {
    shaped = shaped || !translucent_;
    if (!shaped && shaped_) {
        // A compositing manager owns its selection before it has redirected the windows, and
        // until it has, a window without its shape shows its translucent pixels black: it keeps
        // its shape a while longer (composited, it shows only its opaque pixels meanwhile).
        if (!unshapeDelay_.isActive()) unshapeDelay_.start();
        return;
    }
    unshapeDelay_.stop();
    reshape(shaped);
}

void X11Panel::reshape(bool shaped) {
    if (shaped == shaped_) return;
    shaped_ = shaped;
    if (shaped) {
        // The compositing manager left: translucent pixels show black from now on. The mask of
        // the opaque pixels is kept while composited, so the shape follows at once, before
        // anything is drawn again; a store that holds nothing yet is painted whole first.
        if (store_ && storeFilled_) {
            applyBounding(mask_);
        } else {
            mask_ = QRegion();
            applyBounding(QRegion());
            storeFilled_ = false;
            paintNow();
        }
    } else {
        clearBoundingRegion(context_.connection.get(), windowId());
        applied_ = QRegion();
        context_.connection.flush();
        // The store holds the picture made for no compositing manager (faint pixels left out,
        // the rest drawn opaque): draw the tree anew as it really is.
        storeFilled_ = false;
        paintNow();
    }
    updateCatcher();
}

void X11Panel::exposedArea(const QRegion& region) {
    if (!visible_ || !window_->isExposed()) return;
    // The backing store still holds what was drawn: what the server lost is shown again from it,
    // without drawing anything anew. Only a store that holds nothing yet is painted whole.
    if (!storeFilled_ || !store_) {
        paintNow();
        return;
    }
    const QRegion lost = region & QRect(QPoint(0, 0), window_->size());
    if (!lost.isEmpty()) store_->flush(lost);
}

void X11Panel::scheduleFrame() {
    if (frameTimer_.isActive()) return;
    const double wait = lastFrame_ < 0 ? 0.0 : std::max(0.0, lastFrame_ + frameInterval - mediaTime());
    frameTimer_.start(int(std::lround(wait * 1000.0)));
}

void X11Panel::paintNow(const QRegion& extra) {
    exposed_ += extra;
    if (!visible_) return;
    const double t = mediaTime();
    if (owner_) {
        followFrame(t);
        return;
    }
    if (settleMapping(t)) return;
    // A window off screen paints nothing; what changed meanwhile is repainted when it shows.
    if (!window_->isExposed()) return;
    frameTimer_.stop();
    const QRect whole(QPoint(0, 0), window_->size());
    if (store_ && store_->size() != whole.size()) {
        // Qt's size of the window changed behind a change of screen scale.
        store_->resize(whole.size());
        storeFilled_ = false;
    }
    QRegion region = renderer_->takeDamage(t) + exposed_;
    exposed_ = QRegion();
    if (!storeFilled_) region = whole;
    region &= whole;
    if (!region.isEmpty()) paint(region, t);
    storeFilled_ = true;
    lastFrame_ = t;
    if (renderer_->needsFrame(t)) scheduleFrame();
}

void X11Panel::paint(const QRegion& region, double t) {
    if (paintStats_.enabled())
        paintStats_.record(windowId(), toDevicePixels(region, pixelRatio()), nativeGeometry().size());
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
    if (!shaped_) {
        // The shape is kept while composited too, so that it is at hand the moment the
        // compositing manager goes.
        if (const auto* image = dynamic_cast<const QImage*>(device))
            mask_ = keptArea(mask_, *image, toDevicePixels(region, image->devicePixelRatio()));
    }
    store_->endPaint();
    if (context_.framePainted) context_.framePainted();

    if (!shaped_) {
        store_->flush(region);
        return;
    }
    // Pixels that turn translucent leave the shape before the new image shows; pixels that turn
    // opaque join it only after the new image has reached the server.
    const QRegion keep = applied_ & mask_;
    if (keep != applied_) {
        applyBounding(keep);
        roundTrip(context_.connection.get());
    }
    store_->flush(region);
    if (mask_ != applied_) {
        roundTrip(context_.qtConnection);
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
