// A panel's layers as the agent's sprites, pushed as differences, and its lens.
#include "platform/wayland/WaylandPanel.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "../../../agents/protocol/AgentProtocol.h"
#include "platform/Animation.h"
#include "platform/Clock.h"
#include "platform/qt/QtBridge.h"
#include "platform/wayland/WaylandCapture.h"
#include "platform/wayland/WaylandScreens.h"

namespace platform::wayland {

namespace sprite = spotlumen::agent::sprite;
namespace lensKey = spotlumen::agent::lens;
namespace anim = spotlumen::agent::animation;

namespace {

// Levels apart by more sprites than a panel ever holds.
constexpr int zPerLevel = 10000;

QVariantList quad(const QRectF& r) { return {r.x(), r.y(), r.width(), r.height()}; }

// The QByteArray constructor copies the bytes, so the message does not depend on the image's
// lifetime.
QByteArray pixelsOf(const QImage& image) {
    // Premultiplied ARGB32 is B, G, R, A in memory on this byte order, and its rows are exactly
    // width × 4 bytes: the image's own bytes are the message's.
    return QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
}

// The agent's name for an animated key path; none for those it does not animate.
const char* trackKey(const std::string& keyPath) {
    if (keyPath == "opacity") return "opacity";
    if (keyPath == "transform.scale") return "scale";
    return nullptr;
}

// One property's track from a basic or keyframe animation, timed by `timing`.
void addTrack(const Animation& a, const Animation& timing, double now, QVariantList& out) {
    QVariantList values, times;
    const char* key = nullptr;
    if (const auto* basic = dynamic_cast<const BasicAnimation*>(&a)) {
        key = trackKey(basic->keyPath);
        const double* from = std::get_if<double>(&basic->from);
        const double* to = std::get_if<double>(&basic->to);
        // A track goes whole or not at all: an unknown key path or an end that is not a plain
        // number drops it.
        if (!key || !from || !to) return;
        values = {*from, *to};
        // A basic animation becomes a keyframe track of two values, at the start and the end of
        // its duration.
        times = {0.0, 1.0};
    } else if (const auto* frames = dynamic_cast<const KeyframeAnimation*>(&a)) {
        key = trackKey(frames->keyPath);
        if (!key) return;
        for (const AnimValue& v : frames->values) {
            const double* d = std::get_if<double>(&v);
            if (!d) return;
            values.push_back(*d);
        }
        for (double t : frames->keyTimes) times.push_back(t);
    } else {
        return;
    }
    QVariantMap track;
    track.insert(QLatin1String(anim::key), QString::fromLatin1(key));
    track.insert(QLatin1String(anim::values), values);
    if (!times.isEmpty()) track.insert(QLatin1String(anim::times), times);
    track.insert(QLatin1String(anim::duration), timing.duration);
    // The time already run goes out, not the begin time: begun at 10.0 and sent at 10.25, a track
    // has 0.25 elapsed.
    track.insert(QLatin1String(anim::elapsed), now - timing.beginTime);
    track.insert(QLatin1String(anim::timing), uint(timing.timing == Timing::easeOut ? 1 : 0));
    out.push_back(track);
}

}  // namespace

// Sends the whole list each time, not a difference. It reads each panel's state, so callers change
// their own fields first; with no panel that takes presses the list is empty.
void PanelContext::takingChanged() {
    std::vector<QRectF> rects;
    for (const WaylandPanel* p : panels) {
        if (!p->isVisible() || p->ignoresMouseEvents()) continue;
        rects.push_back(screens.toCompositor(p->frame()));
    }
    session.setTaking(rects);
}

// What was last sent of one sprite, so that only differences go.
struct WaylandPanel::Sent {
    uint id = 0;
    // True until the first flush of this sprite and again after resend: every field then goes,
    // whatever was sent before.
    bool fresh = true;
    // What the last picture was drawn from; an equal look spares a new drawing.
    std::optional<qt::SpriteLook> look;
    Point offset;  // the picture's top-left from the layer's position, at the time it was drawn
    QVariantMap fields;
    // The animations last sent, told apart by address and begin time, so one restarted in place
    // counts as new.
    std::vector<std::pair<const Animation*, double>> animations;
};

// Tells the panel of changes of the lens's picture layer, which is in no tree.
class WaylandPanel::PictureHost : public LayerHost {
public:
    explicit PictureHost(WaylandPanel& panel) : panel_(panel) {}
    // No dirty mark is needed: pushLens compares the lens with what was last sent at each flush.
    void layerChanged(Layer&) override { panel_.session_.scheduleFlush(); }
    void layerRemoved(Layer&) override { panel_.session_.scheduleFlush(); }

private:
    WaylandPanel& panel_;
};

WaylandPanel::WaylandPanel(PanelContext& context, const Rect& contentRect)
    : context_(context),
      session_(context.session),
      screens_(context.screens),
      root_(Layer::create()),
      frame_(contentRect) {
    {
        Transaction::Scope still(std::nullopt, true);
        root_->setFrame(Rect{0, 0, contentRect.width(), contentRect.height()});
    }
    // The host comes after the first sizing, so that change is not reported to a panel still being
    // built; dirtyAll_ starts true and covers it.
    root_->setHost(this);
    context_.panels.push_back(this);
    session_.addSource(this);
}

// Layers are shared and can outlive the panel, so both hosts are cleared before it goes. The panel
// leaves the context's list last, as close may still walk that list through takingChanged.
WaylandPanel::~WaylandPanel() {
    close();
    if (picture_) picture_->setHost(nullptr);
    root_->setHost(nullptr);
    std::erase(context_.panels, this);
}

// The scale of the screen that holds the panel's middle, so a panel across two screens follows the
// one with its centre. Off every screen, the root's own scale serves.
double WaylandPanel::scale() const {
    const Point mid{frame_.minX() + frame_.width() / 2, frame_.minY() + frame_.height() / 2};
    for (const Screen& s : screens_.screens()) {
        if (s.frame.containsPointer(mid)) return s.backingScale;
    }
    return root_->contentsScale();
}

void WaylandPanel::setFrame(const Rect& frame) {
    if (frame == frame_) return;
    // A mere move leaves the root's bounds alone; only the sprites' anchors and clip change.
    const bool resized = frame.size != frame_.size;
    frame_ = frame;
    if (resized) {
        Transaction::Scope still(std::nullopt, true);
        root_->setFrame(Rect{0, 0, frame.width(), frame.height()});
    }
    changedAll();
    if (!ignoresMouse_ && visible_) context_.takingChanged();
}

void WaylandPanel::setFrameOrigin(Point origin) { setFrame(Rect{origin.x, origin.y, frame_.width(), frame_.height()}); }

void WaylandPanel::setLevel(int level) {
    if (level == level_) return;
    level_ = level;
    changedAll();
}

void WaylandPanel::setIgnoresMouseEvents(bool ignore) {
    if (ignore == ignoresMouse_) return;
    ignoresMouse_ = ignore;
    if (visible_) context_.takingChanged();
}

void WaylandPanel::orderFrontRegardless() {
    if (closed_ || visible_) return;
    // Set before takingChanged, which skips panels that are not visible.
    visible_ = true;
    changedAll();
    if (!ignoresMouse_) context_.takingChanged();
}

void WaylandPanel::orderOut() {
    if (!visible_) return;
    visible_ = false;
    changedAll();
    if (!ignoresMouse_) context_.takingChanged();
}

void WaylandPanel::close() {
    if (closed_) return;
    // Hidden first, so that the panel's rectangle is taken back from the agent. Once closed_ is
    // set, orderFrontRegardless does nothing and a flush reports every sprite as removed.
    orderOut();
    closed_ = true;
    session_.removeSource(this);
}

void WaylandPanel::addFloatingLayer(const LayerRef& layer) {
    // Kept only to recognise the layer in flush. A second call moves the mark, and the earlier
    // layer is then placed by its position like any other.
    floating_ = layer.get();
    root_->addSublayer(layer);
}

bool WaylandPanel::showPictureInside(const std::shared_ptr<PictureLayer>& layer, const Rect& inner, double radius) {
    // The old layer lets go of its host before that host is destroyed by the assignment below;
    // this also holds when the same layer is given again.
    if (picture_) picture_->setHost(nullptr);
    picture_ = layer;
    pictureInner_ = inner;
    pictureRadius_ = radius;
    pictureHost_ = std::make_unique<PictureHost>(*this);
    picture_->setHost(pictureHost_.get());
    // The mask depends on the inner rectangle and the radius, but pushLens compares only its size,
    // so new values must force a new one.
    maskSent_.reset();
    session_.scheduleFlush();
    return true;
}

// Climbs until the parent is the root: for root > a > b > c, c gives a, while the root and a give
// themselves. A layer outside the tree gives its highest ancestor, which matches no sprite.
const Layer* WaylandPanel::topOf(const Layer& layer) const {
    const Layer* l = &layer;
    while (l->superlayer() && l->superlayer() != root_.get()) l = l->superlayer();
    return l;
}

void WaylandPanel::layerChanged(Layer& layer) {
    // These pointers are only compared in flush, not followed, so a repeated entry or one whose
    // layer is gone does no harm.
    dirty_.push_back(topOf(layer));
    session_.scheduleFlush();
}

void WaylandPanel::layerRemoved(Layer&) {
    // A layer deep in a sprite changes that sprite's picture; which one it was is no longer known.
    changedAll();
}

void WaylandPanel::changedAll() {
    dirtyAll_ = true;
    session_.scheduleFlush();
}

// Forgets everything sent, so that the next flush sends each sprite and the lens in full, pictures
// included. The sprites keep their ids.
void WaylandPanel::resend() {
    for (auto& [layer, sent] : sent_) {
        sent->fresh = true;
        sent->look.reset();
        sent->fields.clear();
        sent->animations.clear();
    }
    lensSent_.clear();
    maskSent_.reset();
    changedAll();
}

// Compares the layer tree with what was last sent and adds only the differences to the two lists:
// ids of sprites whose layer is gone, and one map for each sprite that changed. The lens goes
// straight to the session at the end.
void WaylandPanel::flush(std::vector<QVariantMap>& sprites, std::vector<uint>& removed) {
    std::vector<const Layer*> tops;
    if (!closed_) {
        tops.push_back(root_.get());
        for (const LayerRef& sub : root_->sublayers()) tops.push_back(sub.get());
    }
    // A closed panel has no tops, so all its sprites are removed here. Entries are keyed by
    // address, so those of departed layers must go before the loop below looks layers up.
    for (auto it = sent_.begin(); it != sent_.end();) {
        if (std::find(tops.begin(), tops.end(), it->first) == tops.end()) {
            removed.push_back(it->second->id);
            it = sent_.erase(it);
        } else {
            ++it;
        }
    }
    if (closed_) return;
    const bool all = dirtyAll_;
    // The marks are taken and cleared before any drawing, so a change reported during this flush
    // is kept for the next.
    dirtyAll_ = false;
    std::vector<const Layer*> dirty;
    dirty.swap(dirty_);
    const double now = mediaTime();
    const double dpr = scale();
    const QPointF origin = screens_.toCompositor(Point{frame_.minX(), frame_.minY()});
    const QRectF clip = screens_.toCompositor(frame_);

    for (std::size_t index = 0; index < tops.size(); ++index) {
        const Layer* top = tops[index];
        const bool isRoot = top == root_.get();
        // A layer seen for the first time gets an empty slot here, filled with a new id below.
        auto& slot = sent_[top];
        if (!slot) {
            slot = std::make_unique<Sent>();
            slot->id = session_.newSpriteId();
        }
        Sent& s = *slot;
        const bool changed = all || s.fresh || std::find(dirty.begin(), dirty.end(), top) != dirty.end();
        QVariantMap next;
        // The root has index 0 and lies under its sublayers, which follow in their order: level 3,
        // index 2 gives 30002.
        next.insert(QLatin1String(sprite::z), int(level_ * zPerLevel + int(index)));
        // The floating layer's own hidden flag is passed over; only the panel's visibility hides
        // it.
        const bool hidden = !visible_ || (top != floating_ && top->isHidden());
        next.insert(QLatin1String(sprite::hidden), hidden);
        next.insert(QLatin1String(sprite::pointer), top == floating_);
        next.insert(QLatin1String(sprite::clip), quad(clip));
        // The anchor: the layer's position in the panel, or the panel's bottom-left for its root.
        const Point position = isRoot ? Point{0, 0} : top->position();
        // A sprite on the pointer is placed by the agent alone: its moves cost no message.
        if (top != floating_) {
            // Layer positions grow upward and the compositor's downward, from the panel's
            // bottom-left: an origin y of 900 and a position y of 200 give 700.
            const QPointF anchor(origin.x() + position.x, origin.y() - position.y);
            next.insert(QLatin1String(sprite::x), anchor.x());
            next.insert(QLatin1String(sprite::y), anchor.y());
        }
        next.insert(QLatin1String(sprite::opacity), top->opacity());
        next.insert(QLatin1String(sprite::scale), top->scale());

        QVariantMap out;
        // Nothing is drawn for a hidden sprite. Showing the panel marks everything changed, so a
        // look that altered meanwhile is noticed then.
        if (changed && !hidden) {
            qt::SpriteLook look = qt::spriteLook(*top, dpr, !isRoot);
            if (!s.look || !(*s.look == look)) {
                const qt::SpritePicture picture = isRoot ? rootPicture(dpr) : qt::renderSprite(*top, dpr, true);
                s.look = std::move(look);
                if (picture.image.isNull()) {
                    // Empty bytes tell the agent that the earlier picture is gone; leaving the
                    // field out would mean no change.
                    out.insert(QLatin1String(sprite::image), QByteArray());
                } else {
                    out.insert(QLatin1String(sprite::image), pixelsOf(picture.image));
                    out.insert(QLatin1String(sprite::width), picture.image.width());
                    out.insert(QLatin1String(sprite::height), picture.image.height());
                    out.insert(QLatin1String(sprite::density), picture.density);
                    // The picture's top-left from the anchor, y down (a sublayer's picture is
                    // drawn about its anchor, the root's position is the anchor's).
                    out.insert(QLatin1String(sprite::left), picture.box.minX());
                    // The box's upper edge, turned to y down: a maxY of 40 puts the top at -40,
                    // above the anchor.
                    out.insert(QLatin1String(sprite::top), -picture.box.maxY());
                }
            }
        }
        if (changed) {
            std::vector<std::pair<const Animation*, double>> running;
            QVariantList tracks;
            for (const std::string& key : top->animationKeys()) {
                const Animation* a = top->animationForKey(key);
                if (!a) continue;
                running.emplace_back(a, a->beginTime);
                if (const auto* group = dynamic_cast<const AnimationGroup*>(a)) {
                    // The parts of a group run on the group's duration, begin time and timing, not
                    // their own.
                    for (const auto& part : group->animations) addTrack(*part, *group, now, tracks);
                } else {
                    addTrack(*a, *a, now, tracks);
                }
            }
            // When the last animation has ended the list is empty but still goes out, since it
            // differs from the one sent before.
            if (s.fresh || running != s.animations) {
                out.insert(QLatin1String(sprite::animations), tracks);
                s.animations = std::move(running);
            }
        }
        for (auto it = next.begin(); it != next.end(); ++it) {
            // Position, opacity, scale and order are compared even for sprites not marked dirty;
            // only pictures and tracks depend on the marks.
            if (s.fresh || s.fields.value(it.key()) != it.value()) out.insert(it.key(), it.value());
        }
        s.fields = next;
        s.fresh = false;
        if (!out.isEmpty()) {
            // The id is added after the test, or no map would ever be empty and each flush would
            // send every sprite.
            out.insert(QLatin1String(sprite::id), s.id);
            sprites.push_back(out);
        }
    }
    pushLens();
}

qt::SpritePicture WaylandPanel::rootPicture(double dpr) const {
    // A root of one colour over its whole frame (the freeze veil) goes as a small square of that
    // colour that covers the frame once stretched, cut to the frame by the sprite's clip: a few
    // kilobytes instead of the whole screen's pixels.
    const Rect b = root_->bounds();
    const ColorRef& colour = root_->backgroundColor();
    // Rounded corners, no colour or an empty frame go through the full renderer; the last also
    // keeps the division by extent below from a zero.
    if (root_->cornerRadius() > 0 || !colour || b.isEmpty()) return qt::renderSprite(*root_, dpr, false);
    constexpr int side = 16;
    // The square takes the longer side and shares the frame's top edge. For 1920 × 1080 the extent
    // is 1920, the box runs from y -840 to 1080, and the density is 16 / 1920 pixels per unit.
    const double extent = std::max(b.width(), b.height());
    qt::SpritePicture picture{QImage(side, side, QImage::Format_ARGB32_Premultiplied),
                              Rect{0, b.height() - extent, extent, extent}, side / extent};
    picture.image.fill(qt::toQColor(*colour));
    return picture;
}

void WaylandPanel::pushLens() {
    if (!picture_) return;
    const SurfaceRef& surface = picture_->contents();
    // Only a surface with LivePixels on a known display can be shown; with any other contents the
    // lens goes out as not visible.
    const auto* live = surface ? dynamic_cast<const LivePixels*>(surface->serverPixels()) : nullptr;
    const std::optional<QRectF> display = live ? screens_.displayRect(live->displayId) : std::nullopt;
    QVariantMap next;
    const bool visible = visible_ && !closed_ && display;
    next.insert(QLatin1String(lensKey::visible), visible);
    // The last place of the level: at level 3 it is 39999, above the panel's own sprites and below
    // level 4.
    next.insert(QLatin1String(lensKey::z), int(level_ * zPerLevel + zPerLevel - 1));
    // The picture covers the layer's frame, magnified from the source; only the rounded inside
    // of the frame shows it (the mask).
    const Rect shown = picture_->frame();
    // The layer's frame is relative to the panel, so the panel's origin is added before the change
    // to compositor coordinates.
    const Rect whole{frame_.minX() + shown.minX(), frame_.minY() + shown.minY(), shown.width(), shown.height()};
    const QRectF target = screens_.toCompositor(whole);
    next.insert(QLatin1String(lensKey::target), quad(target));
    if (display) {
        // What the contents rectangle picks of the surface, in the display's logical units.
        const SurfacePlace& place = surface->place();
        const Rect cr = picture_->contentsRect();
        const double w = surface->width(), h = surface->height();
        // From the surface's fractions to display pixels, with y turned over: a part at y 200, 400
        // high, with a contents rectangle from 0.25 to 0.75, starts at 200 + 0.25 × 400 = 300.
        const double px = place.x + cr.minX() * w, py = place.y + (1 - cr.maxY()) * h;
        // Logical units per pixel: 2160 rows on a display 1080 units high give 0.5, so row 300
        // lies 150 units below its top. The lower bound of 1 avoids a division by zero.
        const double sx = display->width() / std::max(1, place.width),
                     sy = display->height() / std::max(1, place.height);
        const QRectF source(display->x() + px * sx, display->y() + py * sy, cr.width() * w * sx, cr.height() * h * sy);
        next.insert(QLatin1String(lensKey::source), quad(source));
    }
    const double dpr = scale();
    const QSize maskSize(int(std::lround(target.width() * dpr)), int(std::lround(target.height() * dpr)));
    QVariantMap out;
    // Drawn only for a visible lens whose size in pixels is new; an unset maskSent_ differs from
    // every size. Moving the panel alone sends no mask again.
    if (visible && !maskSize.isEmpty() && maskSent_ != maskSize) {
        QImage mask(maskSize, QImage::Format_ARGB32_Premultiplied);
        mask.fill(Qt::transparent);
        QPainter qp(&mask);
        qp.setRenderHint(QPainter::Antialiasing);
        // The inside, y down from the picture's top.
        const QRectF inside((pictureInner_.minX() - shown.minX()) * dpr, (shown.maxY() - pictureInner_.maxY()) * dpr,
                            pictureInner_.width() * dpr, pictureInner_.height() * dpr);
        QPainterPath path;
        // The radius is scaled like the rectangle, as the mask is in pixels and the panel's
        // geometry in logical units.
        path.addRoundedRect(inside, pictureRadius_ * dpr, pictureRadius_ * dpr);
        qp.fillPath(path, Qt::white);
        qp.end();
        out.insert(QLatin1String(lensKey::mask), pixelsOf(mask));
        out.insert(QLatin1String(lensKey::width), mask.width());
        out.insert(QLatin1String(lensKey::height), mask.height());
        maskSent_ = maskSize;
    }
    for (auto it = next.begin(); it != next.end(); ++it) {
        if (lensSent_.value(it.key()) != it.value()) out.insert(it.key(), it.value());
    }
    // Replaced whole, so a source that is missing while no display is known is forgotten, and goes
    // out again when one returns.
    lensSent_ = next;
    if (!out.isEmpty()) session_.setLens(out);
}

}  // namespace platform::wayland
