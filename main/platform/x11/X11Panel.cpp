// A panel: a Qt window drawn through a backing store by the layer renderer, frame by frame while
// something changes and not at all otherwise, over the part of its area it draws; its stacking,
// input and bounding regions are set on the program's own connection.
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
#include "platform/qt/DrawnLayers.h"
#include "platform/qt/OpaqueCut.h"
#include "platform/x11/FramePacing.h"
#include "platform/x11/ScreenWatcher.h"
#include "platform/x11/X11Shape.h"
#include "platform/x11/Xcb.h"

namespace platform::x11 {

namespace {

// How long after a panel is cut to its one pixel that pixel is sent again, in ms: by then the
// compositing manager watches the window's damage.
constexpr int cutRepaintDelay = 300;

// How long a compositing manager that has just come is given to redirect the windows, in ms.
constexpr int unshapeDelay = 3000;
// A margin around what a panel draws, in logical pixels, for its antialiased edges.
constexpr int edgeMargin = 2;
// Seconds after which every animation of a tree has ended.
constexpr double settleTime = 3600;
// The most animation ends looked at to foresee what a tree will draw.
constexpr std::size_t maxEnds = 16;

void collectEnds(const Layer& layer, double t, std::vector<double>& ends) {
    for (const std::string& key : layer.animationKeys()) {
        if (const Animation* a = layer.animationForKey(key); a && a->beginTime + a->duration > t)
            ends.push_back(a->beginTime + a->duration);
    }
    for (const LayerRef& sub : layer.sublayers()) collectEnds(*sub, t, ends);
}

// The box of what `root`'s tree draws from `t` on: now, half-way to and just before the end of
// each running animation, and once they have all ended. A ripple that grows as it fades covers
// its last size from its first frame.
Rect drawnFrom(const Layer& root, double t, bool& exact) {
    std::vector<double> ends;
    collectEnds(root, t, ends);
    std::sort(ends.begin(), ends.end());
    ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
    if (ends.size() > maxEnds) ends.erase(ends.begin(), ends.end() - maxEnds);
    Rect box;
    std::vector<qt::DrawnLayer> drawn;
    auto at = [&](double when) {
        drawn.clear();
        exact = qt::walkDrawn(root, Transform{}, when, box, drawn) && exact;
    };
    at(t);
    for (double end : ends) {
        at((t + end) / 2);
        at(std::max(t, end - 1e-3));
    }
    at(t + settleTime);
    return box;
}

// The smallest number of logical pixels that is a whole number of device pixels at `ratio`
// (1 at whole ratios); 0 when there is none small enough.
int wholeStep(double ratio) {
    for (int k = 1; k <= 8; ++k)
        if (std::abs(k * ratio - std::round(k * ratio)) < 1e-6) return k;
    return 0;
}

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

// ---- Panels --------------------------------------------------------------------------------

X11Panel* PanelSet::findWindow(const QObject* window) const {
    for (X11Panel* p : panels_)
        if (p->window() == window) return p;
    return nullptr;
}

void PanelSet::paintDue() const {
    for (X11Panel* p : panels_) p->paintIfDue();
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
    view_ = QRect(QPoint(0, 0), g.size());
    window_->setGeometry(g);
    window_->create();
    knownId_ = windowId();

    frameTimer_.setSingleShot(true);
    frameTimer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&frameTimer_, &QTimer::timeout, &frameTimer_, [this] { paintNow(); });
    cutRepaint_.setSingleShot(true);
    cutRepaint_.setInterval(cutRepaintDelay);
    QObject::connect(&cutRepaint_, &QTimer::timeout, &cutRepaint_, [this] {
        if (mapped_ && emptied_ && store_ && storeFilled_ && !shaped_) store_->flush(QRect(0, 0, 1, 1));
    });
    unshapeDelay_.setSingleShot(true);
    unshapeDelay_.setInterval(unshapeDelay);
    QObject::connect(&unshapeDelay_, &QTimer::timeout, &unshapeDelay_, [this] {
        if (context_.compositing.active()) reshape(false);
    });

    // Set up while detached, so that nothing animates.
    root_ = Layer::create();
    root_->setFrame(Rect{0, 0, double(g.width()), double(g.height())});
    root_->setContentsScale(pixelRatio());
    viewport_ = Layer::create();
    viewport_->setBounds(Rect{0, 0, double(g.width()), double(g.height())});
    viewport_->setContentsScale(pixelRatio());
    viewport_->addSublayer(root_);
    renderer_ = std::make_unique<qt::LayerRenderer>([this] {
        // While the picture's window stands in for the panel, it shows the panel's new look.
        if (covered_ && picture_) picture_->lookChanged();
        if (!inFrame_) scheduleFrame();
    });
    renderer_->setRoot(viewport_, QSizeF(g.size()));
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

    catcherFilter_ = context_.connection.addEventFilter([this](const xcb_generic_event_t& event) {
        if ((event.response_type & 0x7f) != XCB_BUTTON_PRESS || !catcher_) return false;
        const auto& e = reinterpret_cast<const xcb_button_press_event_t&>(event);
        if (e.event != catcher_.get()) return false;
        if (context_.catcherPress) context_.catcherPress(*this, e.detail, e.time / 1000.0, e.root_x, e.root_y);
        return true;
    });
    context_.stacking.add(this);
    context_.panels.add(this);
}

X11Panel::~X11Panel() {
    picture_.reset();
    top_.reset();
    floating_.reset();
    context_.panels.remove(this);
    context_.stacking.remove(this);
    context_.connection.removeEventFilter(catcherFilter_);
    if (catcher_) {
        catcher_.reset();
        context_.connection.flush();
    }
    frameTimer_.stop();
    renderer_->setRoot(nullptr, QSizeF());
    renderer_.reset();
    store_.reset();
    window_.reset();
}

double X11Panel::pixelRatio() const { return window_->devicePixelRatio(); }

QRect X11Panel::nativeGeometry() const { return toNative(window_->geometry()); }

QRect X11Panel::toNative(const QRect& g) const {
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

QSize X11Panel::areaSize() const { return areaGeometry().size(); }

QRect X11Panel::areaGeometry() const { return currentCoordinates().toX11Pixels(frame_); }

std::vector<xcb_window_t> X11Panel::stackWindows() const {
    std::vector<xcb_window_t> out{windowId()};
    if (picture_ && picture_->windowId()) out.push_back(picture_->windowId());
    if (floating_) out.push_back(floating_->windowId());  // directly above the panel
    if (top_) out.push_back(top_->windowId());            // and above the floating layers
    if (catcherMapped_) out.push_back(catcher_.get());
    return out;
}

void X11Panel::makeFloating() {
    floating_ = FloatingWindow::create(context_.connection, context_.follower, [this] {
        if (!inFrame_) scheduleFrame();
    });
    if (floating_) {
        floating_->setShaped(shaped_);
        keepPixelsInPlace();
        placeFloating();
        context_.stacking.raise(this);
    }
}

void X11Panel::addFloatingLayer(const LayerRef& layer) {
    if (!floatingTried_) {
        floatingTried_ = true;
        makeFloating();
    }
    if (floating_) {
        floating_->root()->addSublayer(layer);
    } else {
        root_->addSublayer(layer);
    }
}

void X11Panel::addTopLayer(const LayerRef& layer) {
    if (floating_ && !top_) {
        // Not the pointer's: it stays on the program's connection and shows where it draws.
        top_ = FloatingWindow::create(context_.connection, nullptr, [this] {
            if (!inFrame_) scheduleFrame();
        });
        if (top_) {
            top_->setShaped(shaped_);
            placeFloating();
            context_.stacking.raise(this);
        }
    }
    if (top_) {
        top_->root()->addSublayer(layer);
    } else {
        root_->addSublayer(layer);
    }
}

bool X11Panel::showPictureInside(const std::shared_ptr<PictureLayer>& layer, const Rect& inner, double radius) {
    pictureArgs_ = {layer, inner, radius};
    makePicture();
    return picture_ != nullptr;
}

void X11Panel::makePicture() {
    // The old one first: it takes itself off the layer as it goes.
    picture_.reset();
    LensPicture::PanelCalls calls;
    // The panel's look where no compositing manager runs: the picture's window, opaque and cut to
    // its outline, draws it once as its background.
    calls.look = [this] {
        const QSize size = areaSize();
        const double r = pixelRatio();
        LensPicture::Look look;
        look.image =
            QImage(QRectF(QPointF(0, 0), QSizeF(size) * r).toAlignedRect().size(), QImage::Format_ARGB32_Premultiplied);
        look.image.setDevicePixelRatio(r);
        look.image.fill(Qt::transparent);
        renderer_->paintShaped(look.image, QRegion(QRect(QPoint(0, 0), size)), mediaTime(), look.shape);
        return look;
    };
    calls.raise = [this] { context_.stacking.raise(this); };
    calls.covers = [this](bool on) { pictureCovers(on); };
    // Where the panel's area lies (the picture's window follows it, not the panel's own window,
    // which stays where it was while the picture stands in for it).
    picture_ = LensPicture::create(
        context_.connection, pictureArgs_.layer, pictureArgs_.inner, pictureArgs_.radius,
        [this] {
            return LensPicture::Host{true, toNative(areaGeometry()).topLeft(), areaSize(), pixelRatio()};
        },
        std::move(calls));
}

void X11Panel::pictureCovers(bool on) {
    if (covered_ == on) return;
    covered_ = on;
    if (on) {
        // Hidden, unmoved and unpainted while the picture's window shows in its place.
        frameTimer_.stop();
        unmapWindow();
        return;
    }
    // Back where the panel is now, painted and mapped at the next frame (if still shown).
    setFrame(frame_);
    scheduleFrame();
}

bool X11Panel::windowDestroyed(xcb_window_t window) {
    if (window == XCB_WINDOW_NONE) return false;
    if (window == windowId()) {
        rebuildWindow();
    } else if (catcher_ && window == catcher_.get()) {
        catcher_.reset();  // the error of destroying it again is dropped
        catcherMapped_ = false;
        updateCatcher();
    } else if (floating_ && window == floating_->windowId()) {
        std::unique_ptr<FloatingWindow> old = std::move(floating_);
        makeFloating();
        if (!floating_) return true;  // its layers stay with the old one, unseen
        const std::vector<LayerRef> layers = old->root()->sublayers();
        for (const LayerRef& layer : layers) {
            layer->removeFromSuperlayer();
            floating_->root()->addSublayer(layer);
        }
        scheduleFrame();
    } else if (picture_ && window == picture_->windowId()) {
        picture_.reset();
        pictureCovers(false);
        makePicture();
        if (picture_) scheduleFrame();
    } else {
        return false;
    }
    return true;
}

void X11Panel::rebuildWindow() {
    const bool wasMapped = mapped_;
    mapped_ = false;
    store_.reset();
    storeFilled_ = false;
    applied_ = QRegion();
    mask_ = QRegion();
    emptied_ = false;
    // Qt's handle of the dead window goes; the new window gets the QWindow's flags (click-through
    // included), its geometry and its visual.
    window_->destroy();
    window_->create();
    knownId_ = windowId();
    if (shaped_) applyBounding(QRegion());
    if (!ignoresMouse_) resetInputRegion();
    if (floating_) keepPixelsInPlace();
    if (wasMapped || (visible_ && !ignoresMouse_)) mapWindow();
    updateCatcher();
    context_.stacking.raise(this);
    scheduleFrame();
}

void X11Panel::placeFloating() {
    if (floating_) floating_->setArea(areaSize(), toNative(areaGeometry()).topLeft(), pixelRatio());
    if (top_) top_->setArea(areaSize(), toNative(areaGeometry()).topLeft(), pixelRatio());
}

void X11Panel::setFrame(const Rect& frame) {
    if (covered_ && frame.size == frame_.size) {
        // Only the picture's window moves, in the same flush as its next picture.
        frame_ = frame;
        if (picture_) picture_->hostMoved();
        return;
    }
    const QSize before = areaSize();
    frame_ = frame;
    const QRect g = areaGeometry();
    const QRect whole(QPoint(0, 0), g.size());
    if (g.size() != before) {
        Transaction::Scope still(std::nullopt, true);
        root_->setFrame(Rect{0, 0, double(g.width()), double(g.height())});
    }
    // A whole view stays whole; a smaller one keeps what of it lies in the new area, and the next
    // frame fits it to what is drawn.
    const QRect kept = view_ & whole;
    if (view_ == QRect(QPoint(0, 0), before)) {
        setView(whole);
    } else {
        setView(kept.isEmpty() ? QRect(0, 0, 1, 1) : kept);
    }
    if (catcher_) {
        const QRect n = toNative(g);
        const std::uint32_t values[] = {std::uint32_t(n.x()), std::uint32_t(n.y()), std::uint32_t(n.width()),
                                        std::uint32_t(n.height())};
        xcb_configure_window(
            context_.connection.get(), catcher_.get(),
            XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
        context_.connection.flush();
    }
    placeFloating();
    scheduleFrame();
}

void X11Panel::setFrameOrigin(Point origin) { setFrame(Rect{origin, frame_.size}); }

void X11Panel::setLevel(int level) {
    level_ = level;
    if (visible_) context_.stacking.raise(this);
}

void X11Panel::setIgnoresMouseEvents(bool ignore) {
    ignoresMouse_ = ignore;
    // A panel that takes clicks needs its window whatever it draws, over its whole area.
    if (!ignore) setView(QRect(QPoint(0, 0), areaSize()));
    if (!ignore && visible_ && !mapped_) mapWindow();
    // Where the window is cut to what it drew before, the catcher takes the clicks: it is up
    // before Qt lets any in.
    if (!ignore) updateCatcher();
    // On the QWindow: Qt empties or restores the input region in place, without unmapping.
    window_->setFlag(Qt::WindowTransparentForInput, ignore);
    if (!ignore) resetInputRegion();
    updateCatcher();
    if (ignore) scheduleFrame();  // it may have nothing left to show
}

void X11Panel::keepPixelsInPlace() {
    // Qt makes its windows with north-west bit gravity: a window that moves takes its pixels with
    // it. What a panel with a floating window draws stays where it is on the screen whichever part
    // of the area its window covers.
    const std::uint32_t gravity[] = {XCB_GRAVITY_STATIC};
    xcb_change_window_attributes(context_.connection.get(), windowId(), XCB_CW_BIT_GRAVITY, gravity);
    context_.connection.flush();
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
        viewport_->setContentsScale(pixelRatio());
    }
    if (store_) {
        store_ = std::make_unique<QBackingStore>(window_.get());
        store_->resize(window_->size());
    }
    storeFilled_ = false;
    if (shaped_) mask_ = QRegion();  // device pixels of the old scale
    placeFloating();
    scheduleFrame();
}

void X11Panel::mapWindow() {
    if (mapped_ || covered_) return;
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
        if (floating_) keepPixelsInPlace();
    }
    context_.stacking.raise(this);
}

void X11Panel::unmapWindow() {
    if (!mapped_) return;
    mapped_ = false;
    if (emptied_) {
        // Mapped again with its whole area (or, shaped, with what it draws).
        if (!shaped_) clearBoundingRegion(context_.connection.get(), windowId());
        applied_ = QRegion();
        emptied_ = false;
    }
    window_->hide();
    // The backing store is the process's copy of every pixel of the window: made again when the
    // window shows again.
    store_.reset();
    storeFilled_ = false;
}

QRect X11Panel::wantedView(double t, const Rect& drawn, bool exact) const {
    const QSize area = areaSize();
    const QRect whole(QPoint(0, 0), area);
    // A panel without a floating window draws its halo itself: sized to it, the window would
    // change at every move.
    const int step = wholeStep(pixelRatio());
    if (!ignoresMouse_ || !floating_ || step == 0 || !exact) return whole;
    // One pixel, cut to nothing, while nothing is drawn.
    if (drawn.isEmpty()) return QRect(0, 0, 1, 1);
    auto fit = [&](const Rect& box) {
        // Logical pixels of the area, y down, from a whole number of device pixels.
        const QRect r = QRectF(box.minX(), area.height() - box.maxY(), box.width(), box.height())
                            .toAlignedRect()
                            .adjusted(-edgeMargin, -edgeMargin, edgeMargin, edgeMargin) &
                        whole;
        if (r.isEmpty()) return QRect(0, 0, 1, 1);
        const int x = r.x() / step * step, y = r.y() / step * step;
        return QRect(QPoint(x, y), r.bottomRight());
    };
    // While it draws, the view only grows: a drawing that shrinks or goes costs no new window
    // size until nothing is drawn.
    const bool drawing = mapped_ && !emptied_ && view_ != QRect(0, 0, 1, 1);
    if (drawing && view_.contains(fit(drawn))) return view_;
    bool exactFrom = true;
    const Rect from = drawnFrom(*root_, t, exactFrom);
    return exactFrom ? fit(drawn.united(from)) : whole;
}

void X11Panel::setView(const QRect& view) {
    const QRect area = areaGeometry();
    const QRect geometry(area.topLeft() + view.topLeft(), view.size());
    const bool changed = view != view_;
    if (!changed && geometry == window_->geometry()) return;
    if (changed && mapped_ && floating_ && !(emptied_ && applied_.isEmpty())) {
        // The server keeps the pixels shown where they are on the screen (see keepPixelsInPlace):
        // until the new view is painted, the window shows only those, as it showed them before.
        // Ordered before Qt's change of the window.
        const QRect before = nativeGeometry(), after = toNative(geometry);
        const QRegion shown = shaped_ || emptied_ ? applied_ : QRegion(QRect(QPoint(0, 0), before.size()));
        applyBounding(shown.translated(before.topLeft() - after.topLeft()) & QRect(QPoint(0, 0), after.size()));
        emptied_ = true;
        roundTrip(context_.connection.get());
    }
    view_ = view;
    window_->setGeometry(geometry);
    if (!changed) return;
    // Changes made here are painted by the frame that follows.
    const bool wasInFrame = inFrame_;
    inFrame_ = true;
    {
        Transaction::Scope still(std::nullopt, true);
        viewport_->setBounds(Rect{double(view.x()), double(area.height() - view.y() - view.height()),
                                  double(view.width()), double(view.height())});
    }
    renderer_->setRoot(viewport_, QSizeF(view.size()));  // the whole window is damaged
    inFrame_ = wasInFrame;
    if (store_) store_->resize(view.size());
    storeFilled_ = false;
    mask_ = QRegion();  // device pixels of the old view
    if (!ignoresMouse_) {
        // Cut to what it showed until the new view is painted, the window takes clicks only there:
        // the catcher takes the rest before the window takes any.
        updateCatcher();
        // Qt set the input region at the size the window had when clicks were last let in.
        resetInputRegion();
    }
}

X11Panel::Showing X11Panel::settleMapping(double t) {
    if (!ignoresMouse_) {
        setView(QRect(QPoint(0, 0), areaSize()));
        return Showing::drawing;
    }
    Rect box;
    std::vector<qt::DrawnLayer> drawn;
    const bool exact = qt::walkDrawn(*root_, Transform{}, t, box, drawn);
    if (box.isEmpty() && floating_ && floating_->isMapped()) {
        // The window stays while its floating window shows (the halo), so that a click's ripple
        // is drawn at the next frame rather than after a new window is mapped (which KWin shows
        // only 50 ms later); it is one pixel meanwhile, so that neither the server nor a
        // compositing manager has anything of it to show, and its backing store holds next to
        // nothing. Composited, that pixel is transparent and kept in the shape: a window never
        // damaged after it was mapped, as one cut to nothing is, costs muffin a repaint five
        // times a second, so the pixel is painted after the map and sent once more a while later.
        // Without a compositing manager it would show black: the window is cut to nothing.
        const QRegion cut = shaped_ ? QRegion() : QRegion(0, 0, 1, 1);
        if (!emptied_ || applied_ != cut) {
            applyBounding(cut);
            emptied_ = true;
            cutRepaint_.start();
        }
        setView(wantedView(t, box, exact));
        mapWindow();
        return Showing::cut;
    }
    if (box.isEmpty()) {
        unmapWindow();
        setView(wantedView(t, box, exact));
        renderer_->takeDamage(t);  // nothing of it would show
        return Showing::nothing;
    }
    setView(wantedView(t, box, exact));
    if (!mapped_) {
        exposed_ = QRect(QPoint(0, 0), window_->size());
        mapWindow();
    }
    return Showing::drawing;
}

void X11Panel::orderFrontRegardless() {
    if (closed_) return;
    if (!visible_) {
        visible_ = true;
        if (!ignoresMouse_ || settleMapping(mediaTime()) != Showing::nothing) {
            exposed_ += QRect(QPoint(0, 0), window_->size());
            mapWindow();
        }
        updateCatcher();
        if (floating_) scheduleFrame();  // shown once it knows what it shows
    }
    context_.stacking.raise(this);
}

void X11Panel::orderOut() {
    if (!visible_) return;
    visible_ = false;
    frameTimer_.stop();
    if (floating_) floating_->showFrame(mediaTime(), false);
    if (top_) top_->showFrame(mediaTime(), false);
    unmapWindow();
    updateCatcher();
    context_.stacking.hidden();
}

void X11Panel::close() {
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
    emptied_ = false;
    if (floating_) {
        floating_->setShaped(shaped);
        if (top_) top_->setShaped(shaped);
        scheduleFrame();  // painted again for its new look
    }
    if (shaped) {
        // The compositing manager left: translucent pixels show black from now on. The shape
        // follows at once, before anything is drawn again: the pixels of the store drawn at least
        // half opaque (found once, here, rather than at every frame while composited). A store
        // that holds nothing yet is painted whole first.
        if (store_ && storeFilled_) {
            const auto* image = dynamic_cast<const QImage*>(store_->paintDevice());
            mask_ = image ? qt::alphaRegion(*image, image->rect(), qt::keptAlpha) : QRegion();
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
    if (frameTimer_.isActive() || covered_) return;
    const double wait = frameWait(lastFrame_, mediaTime());
    frameTimer_.start(int(std::lround(wait * 1000.0)));
}

void X11Panel::paintIfDue() {
    // A frame pending since a paint half an interval ago or more is painted with the motion that
    // made it due: the panel's frames then keep the pace of the motion instead of trailing it by
    // a constant lag, one timer wake after each motion.
    if (frameTimer_.isActive() && mediaTime() - lastFrame_ >= frameInterval / 2) paintNow();
}

void X11Panel::paintNow(const QRegion& extra) {
    exposed_ += extra;
    if (!visible_ || covered_) return;
    const double t = mediaTime();
    frameTimer_.stop();
    lastFrame_ = t;
    inFrame_ = true;
    if (floating_) floating_->showFrame(t, true);
    if (top_) top_->showFrame(t, true);
    inFrame_ = false;
    const bool painted = paintWindow(t);
    if ((painted && renderer_->needsFrame(t)) || (floating_ && floating_->needsFrame(t)) ||
        (top_ && top_->needsFrame(t)))
        scheduleFrame();
}

bool X11Panel::paintWindow(double t) {
    const Showing showing = settleMapping(t);
    if (showing == Showing::nothing) return true;
    // A window off screen paints nothing; what changed meanwhile is repainted when it shows.
    if (!window_->isExposed()) return false;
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
    if (showing == Showing::drawing && emptied_) {
        // Drawing again: the whole window shows once its new pixels have reached the server (a
        // shaped one has taken the shape of what it draws already).
        emptied_ = false;
        if (!shaped_) {
            roundTrip(context_.qtConnection);
            clearBoundingRegion(context_.connection.get(), windowId());
            applied_ = QRegion();
            context_.connection.flush();
        }
        // The window itself takes the clicks on its whole area from now on.
        updateCatcher();
    }
    return true;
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
    const bool want = visible_ && !ignoresMouse_ && (shaped_ || (mapped_ && emptied_));
    xcb_connection_t* c = context_.connection.get();
    if (want && !catcher_) {
        catcher_ = XWindow(c, xcb_generate_id(c));
        const QRect g = toNative(areaGeometry());
        const std::uint32_t values[] = {1u, XCB_EVENT_MASK_BUTTON_PRESS};
        xcb_create_window(c, 0, catcher_.get(), context_.connection.root(), std::int16_t(g.x()), std::int16_t(g.y()),
                          std::uint16_t(std::max(1, g.width())), std::uint16_t(std::max(1, g.height())), 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                          XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    }
    if (want && !catcherMapped_) {
        // Above the panel's windows before it is mapped: it takes every press on the area at once.
        catcherMapped_ = true;
        context_.stacking.raise(this);
        xcb_map_window(c, catcher_.get());
    } else if (!want && catcherMapped_) {
        xcb_unmap_window(c, catcher_.get());
        catcherMapped_ = false;
    }
    context_.connection.flush();
}

}  // namespace platform::x11
