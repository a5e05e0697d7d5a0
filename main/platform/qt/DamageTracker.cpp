// Damage of a layer tree from its changes, removals and running animations.
#include "platform/qt/DamageTracker.h"

#include <cmath>

#include "platform/qt/Placement.h"

namespace platform::qt {

QRect DamageTracker::windowRect() const {
    // Rounded up so that a fractional edge is covered: a width of 100.5 gives 101.
    return QRect(0, 0, int(std::ceil(windowSize_.width())), int(std::ceil(windowSize_.height())));
}

void DamageTracker::reset(Layer* root, QSizeF windowSize) {
    // Resetting with the same root, as for a new size, keeps the layer states and both lists; only
    // a different root discards them. Queueing the root makes the next take record painted
    // rectangles for the whole tree.
    if (root != root_) {
        states_.clear();
        dirty_.clear();
        animating_.clear();
        root_ = root;
    }
    windowSize_ = windowSize;
    pending_ = windowRect();
    if (root_) changed(*root_);
}

void DamageTracker::changed(Layer& layer) {
    LayerState& state = states_.of(layer);
    // Cleared before the early return, so that a layer already queued also drops what it last had
    // as shown. The flag keeps a layer from being queued twice.
    state.shownValid = false;
    if (state.queued) return;
    state.queued = true;
    dirty_.push_back(layer.weak_from_this());
}

void DamageTracker::removed(Layer& layer) { forgetSubtree(layer); }

// The subtree no longer shows here: repaint where it was, and drop what was kept for it.
void DamageTracker::forgetSubtree(Layer& layer) {
    // Must run before the state is forgotten, since the painted rectangle is known only there.
    // Entries left in dirty_ and animating_ are skipped later because their state is gone.
    if (const LayerState* state = states_.find(layer); state && !state->painted.isEmpty()) {
        pending_ += toQtRect(state->painted, windowSize_.height()).toAlignedRect().intersected(windowRect());
    }
    states_.forget(layer);
    for (const LayerRef& child : layer.sublayers()) forgetSubtree(*child);
}

void DamageTracker::damageSubtree(Layer& layer, double t) {
    // What the sublayers of `l` inherit, from the root down.
    auto inherited = [&](auto& self, Layer& l) -> Placement {
        Placement up = l.superlayer() ? self(self, *l.superlayer()) : Placement{};
        const Presentation& p = shown(l, t, states_);
        return forSublayers(place(up, p, &l == root_), l, p);
    };
    const Placement parent = layer.superlayer() ? inherited(inherited, *layer.superlayer()) : Placement{};
    const double height = windowSize_.height();
    auto visit = [&](auto& self, Layer& l, const Placement& up) -> void {
        LayerState& state = states_.of(l);
        const Presentation& p = shown(l, t, state);
        Placement s = place(up, p, &l == root_);
        Rect now = paintedRect(l, p, s, state);
        // Old and new places are both damaged: a layer that moves from x 0–10 to 30–40 needs the
        // first repainted without it and the second with it. Sublayers follow because they inherit
        // the placement.
        if (!state.painted.isEmpty()) rects_.push_back(toQtRect(state.painted, height).toAlignedRect());
        if (!now.isEmpty()) rects_.push_back(toQtRect(now, height).toAlignedRect());
        state.painted = now;
        state.queued = false;  // covered now, also when it comes later in the list
        // Animations are picked up here, so a layer enters the list once it or a layer above it
        // has been reported as changed.
        if (l.hasAnimations() && !state.tracked) {
            state.tracked = true;
            animating_.push_back(l.weak_from_this());
        }
        Placement c = forSublayers(s, l, p);
        for (const LayerRef& child : l.sublayers()) self(self, *child, c);
    };
    visit(visit, layer, parent);
}

QRegion DamageTracker::take(double t) {
    QRegion out = pending_;
    pending_ = QRegion();
    // Layers with animations: damaged while one runs, and once more when the last one ends.
    std::size_t kept = 0;
    // Compacts in place: of three entries whose middle one is finished, the third moves to slot 1
    // and the list shrinks to 2. This loop runs before dirty_ is taken because it queues layers
    // through changed().
    for (std::size_t i = 0; i < animating_.size(); ++i) {
        LayerRef l = animating_[i].lock();
        LayerState* state = l ? states_.find(*l) : nullptr;
        if (!state || !state->tracked) continue;
        if (l->root() != root_) {
            state->tracked = false;
            continue;
        }
        // Ended animations are dropped first, and that alone queues the layer, so its final look
        // is painted.
        const bool ended = l->dropEndedAnimations(t);
        if (ended || l->isAnimatingAt(t)) changed(*l);
        if (l->hasAnimations()) {
            if (kept != i) animating_[kept] = std::move(animating_[i]);
            ++kept;
        } else {
            state->tracked = false;
        }
    }
    animating_.resize(kept);

    // Both lists keep their capacity from frame to frame.
    rects_.clear();
    changed_.clear();
    // The swap leaves dirty_ empty, so anything queued from here on waits for the next frame.
    changed_.swap(dirty_);
    for (const auto& weak : changed_) {
        LayerRef l = weak.lock();
        if (!l) continue;
        LayerState* state = states_.find(*l);
        // Skips layers already covered by the visit of a layer above them in this same pass.
        if (!state || !state->queued) continue;
        if (root_ && l->root() == root_) {
            damageSubtree(*l, t);
        } else {
            // Unqueued although nothing is painted, or a later change could never queue the layer
            // again.
            state->queued = false;
        }
    }
    changed_.clear();
    const QRect window = windowRect();
    for (const QRect& r : rects_) {
        QRect clipped = r.intersected(window);
        if (!clipped.isEmpty()) out += clipped;
    }
    return out;
}

bool DamageTracker::pending(double t) const {
    if (!pending_.isEmpty()) return true;
    for (const auto& weak : dirty_) {
        LayerRef l = weak.lock();
        const LayerState* state = l ? states_.find(*l) : nullptr;
        // List size alone proves nothing, since stale entries stay until take; the state's flags
        // decide.
        if (state && state->queued) return true;
    }
    for (const auto& weak : animating_) {
        LayerRef l = weak.lock();
        const LayerState* state = l ? states_.find(*l) : nullptr;
        if (state && state->tracked && (l->hasAnimations() || l->isAnimatingAt(t))) return true;
    }
    return false;
}

}  // namespace platform::qt
