// Readers of layer trees for behaviour tests.
#include "support/ScriptedFixture.h"

namespace testing_support {

namespace {

// Each layer is pushed before its sublayers are visited, which gives the root-first order. The
// pointers own nothing, so the list is good only while the tree stands.
void collect(platform::Layer& layer, std::vector<platform::Layer*>& out) {
    out.push_back(&layer);
    for (const platform::LayerRef& sub : layer.sublayers()) collect(*sub, out);
}

}  // namespace

std::vector<platform::Layer*> layersOf(platform::Layer& root) {
    std::vector<platform::Layer*> out;
    collect(root, out);
    return out;
}

double shownOpacityAt(const platform::Layer& layer, double t) {
    double opacity = 1;
    for (const platform::Layer* l = &layer; l; l = l->superlayer()) {
        platform::Presentation p = l->presentation(t);
        // A hidden layer anywhere on the way up ends the walk with 0.
        if (p.hidden) return 0;
        opacity *= p.opacity;
    }
    return opacity;
}

bool isShownAt(const platform::Layer& layer, double t) { return shownOpacityAt(layer, t) > 0; }

}  // namespace testing_support
