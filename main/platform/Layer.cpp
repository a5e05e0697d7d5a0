// The layer tree: tree operations, transactions, implicit and explicit animations, and the
// presentation values that windows draw.
#include "platform/Layer.h"

#include <algorithm>

#include "platform/Clock.h"
#include "platform/MainThread.h"

namespace platform {

// ---- Transactions ------------------------------------------------------------------------

namespace {

// Setters write the model field at once. For an animatable property with actions enabled they also
// add an animation from the value on show to the new one, so the model already holds the target
// while the presentation still moves towards it. Duration and disabling come from a stack of open
// transactions, read at the moment of the change, so they must be set before it. Changes are
// reported to the host held by the root of the tree. A presentation for a given time is built from
// the model values first, with the layer's animations then laid over them in list order.
constexpr double defaultDuration = 0.25;

// Settings of one begin(). An empty field means "not set here", which differs from a set false or
// 0: the getters then look further out.
struct OpenTransaction {
    std::optional<double> duration;
    std::optional<bool> disableActions;
};

// Main thread only, like every layer change.
std::vector<OpenTransaction>& transactions() {
    static std::vector<OpenTransaction> stack;
    return stack;
}

}  // namespace

void Transaction::begin() {
    assertMainThread();
    transactions().emplace_back();
}

// Only drops the settings: changes made inside the transaction have already been reported, nothing
// is held back until here. A commit with nothing open is ignored.
void Transaction::commit() {
    assertMainThread();
    if (!transactions().empty()) transactions().pop_back();
}

// Acts on the innermost open transaction; without one the call has no effect and the default stays
// in force.
void Transaction::setAnimationDuration(double seconds) {
    if (!transactions().empty()) transactions().back().duration = seconds;
}

void Transaction::setDisableActions(bool disable) {
    if (!transactions().empty()) transactions().back().disableActions = disable;
}

// A nested transaction that sets nothing inherits what the enclosing ones set.
double Transaction::animationDuration() {
    const auto& stack = transactions();
    // Searched from the innermost outwards, and the first one that has a duration wins. With 0.5
    // set outside and only disableActions set inside, a change made inside runs for 0.5 s.
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        if (it->duration) return *it->duration;
    }
    return defaultDuration;
}

bool Transaction::disableActions() {
    const auto& stack = transactions();
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        // Tests that the optional is set, not that it is true, so an inner explicit false
        // overrides an outer true.
        if (it->disableActions) return *it->disableActions;
    }
    return false;
}

Transaction::Scope::Scope(std::optional<double> duration, bool disableActions) {
    begin();
    if (duration) setAnimationDuration(*duration);
    // A false argument is left unset rather than stored, so a scope inside one that disabled
    // actions keeps them disabled.
    if (disableActions) setDisableActions(true);
}

Transaction::Scope::~Scope() { commit(); }

// ---- Presentation ------------------------------------------------------------------------

Transform Presentation::toSuperlayer() const {
    const double ax = bounds.origin.x + 0.5 * bounds.size.width;
    const double ay = bounds.origin.y + 0.5 * bounds.size.height;
    return Transform::translation(position.x, position.y)
        .after(Transform::scaling(scale, scale))
        .after(Transform::translation(-ax, -ay));
}

namespace {

// Reads the field a key path names, as the start value of an implicit animation. The strings must
// match those the setters pass and the apply() methods test; an unlisted one yields 0.0, which
// take() would ignore for a field that is not a double.
AnimValue valueOf(const Presentation& p, const std::string& keyPath) {
    if (keyPath == "opacity") return p.opacity;
    if (keyPath == "position") return p.position;
    if (keyPath == "bounds") return p.bounds;
    if (keyPath == "transform.scale") return p.scale;
    if (keyPath == "backgroundColor") return p.backgroundColor;
    if (keyPath == "cornerRadius") return p.cornerRadius;
    if (keyPath == "contentsRect") return p.contentsRect;
    if (keyPath == "path") return p.path;
    if (keyPath == "fillColor") return p.fillColor;
    if (keyPath == "strokeColor") return p.strokeColor;
    if (keyPath == "lineWidth") return p.lineWidth;
    return 0.0;
}

// Stores the value only if it holds exactly the field's type; an animation with a value of another
// type leaves the field as it was.
template <class T>
void take(T& field, const AnimValue& v) {
    if (auto x = std::get_if<T>(&v)) field = *x;
}

// Colours are equal by object or by components. Two nulls are equal, and a null differs from any
// colour, even a transparent one.
bool sameModel(const ColorRef& a, const ColorRef& b) {
    if (!a || !b) return !a && !b;
    return a == b || a->sameValue(*b);
}
template <class T>
bool sameModel(const T& a, const T& b) {
    return a == b;
}

}  // namespace

// ---- Layer: tree -------------------------------------------------------------------------

Layer::~Layer() {
    // Children may be held elsewhere and outlive this layer, so their raw back pointers are
    // cleared before they dangle.
    for (const LayerRef& child : sublayers_) child->superlayer_ = nullptr;
}

Layer* Layer::root() {
    Layer* l = this;
    while (l->superlayer_) l = l->superlayer_;
    return l;
}

// Only the root's host counts: one set on a layer that has a superlayer is not found from here.
LayerHost* Layer::host() { return root()->host_; }

void Layer::setHost(LayerHost* host) { host_ = host; }

void Layer::addSublayer(const LayerRef& layer) { insertAt(layer, nullptr); }

void Layer::insertSublayer(const LayerRef& layer, const Layer* below) { insertAt(layer, below); }

// Puts the layer just before `below` in the list, or at the end when `below` is null or not a
// child. A layer that already has a superlayer is moved. With children A, B, C, inserting C below
// A gives C, A, B.
void Layer::insertAt(const LayerRef& layer, const Layer* below) {
    assertMainThread();
    if (!layer) return;
    for (const Layer* l = this; l; l = l->superlayer_) {
        if (l == layer.get()) return;  // would make a cycle
    }
    // `layer` may be an element of the list it is taken out of: hold our own reference.
    LayerRef moving = layer;
    // Must come before the search: if the layer is already a child here, taking it out shifts the
    // list and would invalidate the position found.
    moving->removeFromSuperlayer();
    auto at = std::find_if(sublayers_.begin(), sublayers_.end(),
                           [below](const LayerRef& l) { return below && l.get() == below; });
    sublayers_.insert(at, moving);
    moving->superlayer_ = this;
    if (LayerHost* h = host()) h->layerChanged(*moving);
}

void Layer::removeFromSuperlayer() {
    assertMainThread();
    if (!superlayer_) return;
    // The superlayer's list may hold the last reference; this one keeps the layer alive until the
    // host has been told.
    LayerRef keep = shared_from_this();
    // Looked up while still attached, since the way to the host leads through superlayer_.
    LayerHost* h = host();
    superlayer_->detachChild(this);
    superlayer_ = nullptr;
    if (h) h->layerRemoved(*this);
}

// Erases the list entry only; the caller clears the child's superlayer_.
void Layer::detachChild(Layer* child) {
    auto it =
        std::find_if(sublayers_.begin(), sublayers_.end(), [child](const LayerRef& l) { return l.get() == child; });
    if (it != sublayers_.end()) sublayers_.erase(it);
}

// ---- Layer: changes ----------------------------------------------------------------------

void Layer::changed() {
    if (LayerHost* h = host()) h->layerChanged(*this);
}

// A duration of 0 counts as disabled, so such a change takes effect without an animation.
bool Layer::actionsEnabled() const {
    return isInTree() && !Transaction::disableActions() && Transaction::animationDuration() > 0;
}

AnimValue Layer::shownValue(const std::string& keyPath) const { return valueOf(presentation(), keyPath); }

// Called after the field has its new value. Either branch reports the change once: adding the
// animation does so itself, hence the early return.
void Layer::willChange(const std::string& keyPath, const AnimValue& shownBefore, const AnimValue& after) {
    if (actionsEnabled()) {
        auto a = std::make_shared<BasicAnimation>(keyPath);
        a->from = shownBefore;
        a->to = after;
        a->duration = Transaction::animationDuration();
        // Keyed by the key path: a later change of the same property replaces this one and
        // starts from whatever it shows at that moment.
        addAnimationCopy(std::move(a), keyPath);
        return;
    }
    changed();
}

// Setting an equal value neither starts an animation nor reports a change, and one already running
// goes on.
template <class T>
void Layer::assignAnimatable(const char* keyPath, T& field, const T& value) {
    if (sameModel(field, value)) {
        field = value;  // the caller's object, so that identity checks on colours hold
        return;
    }
    // Sampled before the field is overwritten, because the presentation starts from the model. If
    // a fade to 1 shows 0.6 when opacity is set to 0, the new animation runs from 0.6 to 0.
    AnimValue before = actionsEnabled() ? shownValue(keyPath) : AnimValue{};
    field = value;
    willChange(keyPath, before, AnimValue(value));
}

// For properties that jump to the new value: the host is told, but no animation is made.
template <class T>
void Layer::assignPlain(T& field, const T& value) {
    if (sameModel(field, value)) {
        field = value;
        return;
    }
    field = value;
    changed();
}

void Layer::setPosition(Point p) { assignAnimatable("position", position_, p); }
void Layer::setBounds(const Rect& r) { assignAnimatable("bounds", bounds_, r); }

// Bounds and position animate under separate keys. {10, 20, 100, 40} gives bounds {0, 0, 100, 40}
// and position (60, 40). Scale is not taken into account, so at scale 2 frame() then returns {-40,
// 0, 200, 80}.
void Layer::setFrame(const Rect& r) {
    setBounds(Rect{0, 0, r.width(), r.height()});
    setPosition(Point{r.midX(), r.midY()});
}

// Computed from the model, so during an animation it is already the final frame, not the one on
// show.
Rect Layer::frame() const {
    Presentation p;
    fillModel(p);
    return p.toSuperlayer().apply(bounds_);
}

void Layer::setHidden(bool hidden) { assignPlain(hidden_, hidden); }
void Layer::setOpacity(double opacity) { assignAnimatable("opacity", opacity_, opacity); }
void Layer::setScale(double scale) { assignAnimatable("transform.scale", scale_, scale); }
void Layer::setBackgroundColor(ColorRef color) { assignAnimatable("backgroundColor", backgroundColor_, color); }
void Layer::setCornerRadius(double r) { assignAnimatable("cornerRadius", cornerRadius_, r); }
void Layer::setMasksToBounds(bool masks) { assignPlain(masksToBounds_, masks); }
void Layer::setContentsScale(double s) { assignPlain(contentsScale_, s); }

// ---- Layer: animations -------------------------------------------------------------------

void Layer::addAnimation(const Animation& animation, const std::string& key) {
    assertMainThread();
    // Cloned because the begin time is written into the object; the caller's animation stays
    // untouched and can be added to several layers.
    addAnimationCopy(animation.clone(), key);
}

// Takes over an animation nobody else uses and starts it now, replacing whatever begin time it
// had.
void Layer::addAnimationCopy(std::shared_ptr<Animation> animation, const std::string& key) {
    const double now = mediaTime();
    animation->beginTime = now;
    // Ended animations show nothing; drop them here so the list never grows.
    std::erase_if(animations_, [&](const auto& entry) {
        // A non-empty key holds one animation at a time. Those with an empty key never replace
        // each other and run side by side.
        return entry.second->hasEndedAt(now) || (!key.empty() && entry.first == key);
    });
    // Appended last, so it overrides earlier animations of the same key path.
    animations_.emplace_back(key, std::move(animation));
    changed();
}

// An empty key removes all the animations that were added without one.
void Layer::removeAnimation(const std::string& key) {
    auto n = std::erase_if(animations_, [&](const auto& entry) { return entry.first == key; });
    if (n) changed();
}

void Layer::removeAllAnimations() {
    if (animations_.empty()) return;
    animations_.clear();
    changed();
}

// The list owns the result, so the pointer must not be kept past a change to the animations. An
// ended animation counts as absent even while it is still in the list.
const Animation* Layer::animationForKey(const std::string& key) const {
    const double now = mediaTime();
    for (const auto& [k, a] : animations_) {
        if (k == key && !a->hasEndedAt(now)) return a.get();
    }
    return nullptr;
}

std::vector<std::string> Layer::animationKeys() const {
    const double now = mediaTime();
    std::vector<std::string> keys;
    for (const auto& [k, a] : animations_) {
        if (!a->hasEndedAt(now)) keys.push_back(k);
    }
    return keys;
}

bool Layer::isAnimatingAt(double t) const {
    return std::any_of(animations_.begin(), animations_.end(), [t](const auto& e) { return e.second->isActiveAt(t); });
}

// Does not tell the host; the result says whether anything was dropped.
bool Layer::dropEndedAnimations(double t) {
    return std::erase_if(animations_, [t](const auto& e) { return e.second->hasEndedAt(t); }) > 0;
}

// ---- Layer: presentation -----------------------------------------------------------------

void Layer::fillModel(Presentation& p) const {
    p.position = position_;
    p.bounds = bounds_;
    p.opacity = opacity_;
    p.scale = scale_;
    p.hidden = hidden_;
    p.backgroundColor = backgroundColor_;
    p.cornerRadius = cornerRadius_;
}

void Layer::apply(Presentation& p, const std::string& keyPath, const AnimValue& v) const {
    if (keyPath == "opacity") {
        take(p.opacity, v);
    } else if (keyPath == "position") {
        take(p.position, v);
    } else if (keyPath == "bounds") {
        take(p.bounds, v);
    } else if (keyPath == "transform.scale") {
        take(p.scale, v);
    } else if (keyPath == "backgroundColor") {
        take(p.backgroundColor, v);
    } else if (keyPath == "cornerRadius") {
        take(p.cornerRadius, v);
    }
}

Presentation Layer::presentation(double t) const {
    Presentation p;
    presentInto(t, p);
    return p;
}

void Layer::presentInto(double t, Presentation& p) const {
    // A shape layer's path is copied into the storage the last one left.
    Path storage = std::move(p.path);
    // The caller may reuse one Presentation for many layers, so nothing of the previous one may
    // remain.
    p = Presentation();
    if (kind() == Kind::shape) p.path = std::move(storage);
    fillModel(p);
    if (animations_.empty()) return;
    std::vector<std::pair<std::string, AnimValue>> values;
    for (const auto& entry : animations_) {
        // Emptied for each animation while its storage is kept, so one vector serves the whole
        // loop.
        values.clear();
        if (!entry.second->sampleAt(t, values)) continue;
        // Later animations overwrite earlier ones instead of adding to them: if two give opacity
        // 0.3 and 0.8, the later 0.8 is shown.
        for (const auto& [keyPath, value] : values) apply(p, keyPath, value);
    }
}

Presentation Layer::presentation() const { return presentation(mediaTime()); }

// ---- Shape layers ------------------------------------------------------------------------

void ShapeLayer::setPath(const Path& path) { assignAnimatable("path", path_, path); }
void ShapeLayer::setFillColor(ColorRef color) { assignAnimatable("fillColor", fillColor_, color); }
void ShapeLayer::setStrokeColor(ColorRef color) { assignAnimatable("strokeColor", strokeColor_, color); }
void ShapeLayer::setLineWidth(double w) { assignAnimatable("lineWidth", lineWidth_, w); }

void ShapeLayer::fillModel(Presentation& p) const {
    Layer::fillModel(p);
    p.path = path_;
    p.fillColor = fillColor_;
    p.strokeColor = strokeColor_;
    p.lineWidth = lineWidth_;
}

// Handles the shape's own key paths and passes the others to Layer. A new animatable property
// needs a branch here, a line in fillModel and one in valueOf.
void ShapeLayer::apply(Presentation& p, const std::string& keyPath, const AnimValue& v) const {
    if (keyPath == "path") {
        take(p.path, v);
    } else if (keyPath == "fillColor") {
        take(p.fillColor, v);
    } else if (keyPath == "strokeColor") {
        take(p.strokeColor, v);
    } else if (keyPath == "lineWidth") {
        take(p.lineWidth, v);
    } else {
        Layer::apply(p, keyPath, v);
    }
}

// ---- Text layers -------------------------------------------------------------------------

void TextLayer::setString(const std::string& utf8) { assignPlain(string_, utf8); }
// Fonts compare by PostScript name and size, so two system fonts of the same size count as no
// change.
void TextLayer::setFont(std::optional<Font> font) { assignPlain(font_, font); }
void TextLayer::setFontSize(double size) { assignPlain(fontSize_, size); }
void TextLayer::setForegroundColor(ColorRef color) { assignPlain(foreground_, color); }
void TextLayer::setAlignment(Alignment a) { assignPlain(alignment_, a); }

// ---- Picture layers ----------------------------------------------------------------------

void PictureLayer::setContents(SurfaceRef surface) {
    if (surface == contents_) return;
    contents_ = std::move(surface);
    changed();
}
// Unlike the contents, the visible part is animatable, so a change of it can glide.
void PictureLayer::setContentsRect(const Rect& r) { assignAnimatable("contentsRect", contentsRect_, r); }
void PictureLayer::setMagnificationFilter(Filter f) { assignPlain(filter_, f); }

void PictureLayer::fillModel(Presentation& p) const {
    Layer::fillModel(p);
    p.contentsRect = contentsRect_;
}

void PictureLayer::apply(Presentation& p, const std::string& keyPath, const AnimValue& v) const {
    if (keyPath == "contentsRect") {
        take(p.contentsRect, v);
    } else {
        Layer::apply(p, keyPath, v);
    }
}

}  // namespace platform
