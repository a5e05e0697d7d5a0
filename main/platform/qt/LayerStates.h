// What a window's renderer keeps for each layer it shows, beside the tree rather than in it:
// where the layer's content was painted, its places in the renderer's lists, its presentation
// for the frame time and its cached shape drawing.
#pragma once

#include <memory>
#include <unordered_map>

#include "platform/Layer.h"

namespace platform::qt {

struct ShapeRaster;

struct LayerState {
    Rect painted;                               // window rectangle painted for the layer's own content last time
    bool queued = false;                        // in the damage tracker's list of changed layers
    bool tracked = false;                       // in the damage tracker's list of layers with animations
    std::shared_ptr<const ShapeRaster> raster;  // the cached drawing of a shape's content, if any
    // The presentation at `shownAt`, kept while the layer does not change; valid only when
    // `shownValid` is set.
    Presentation shown;
    double shownAt = 0;
    bool shownValid = false;
};

// The states of one renderer's layers, by layer. A layer's entry goes when the layer leaves the
// renderer's tree (the tree tells the renderer), so an entry never outlives its layer there.
class LayerStates {
public:
    LayerState& of(const Layer& layer) { return states_[&layer]; }
    LayerState* find(const Layer& layer) {
        auto it = states_.find(&layer);
        return it == states_.end() ? nullptr : &it->second;
    }
    const LayerState* find(const Layer& layer) const {
        auto it = states_.find(&layer);
        return it == states_.end() ? nullptr : &it->second;
    }
    void forget(const Layer& layer) { states_.erase(&layer); }
    void clear() { states_.clear(); }

private:
    std::unordered_map<const Layer*, LayerState> states_;
};

// What `layer` shows at `t`, kept in its state while it does not change.
inline const Presentation& shown(Layer& layer, double t, LayerState& state) {
    if (!state.shownValid || state.shownAt != t) {
        layer.presentInto(t, state.shown);
        state.shownAt = t;
        state.shownValid = true;
    }
    return state.shown;
}
inline const Presentation& shown(Layer& layer, double t, LayerStates& states) {
    return shown(layer, t, states.of(layer));
}

}  // namespace platform::qt
