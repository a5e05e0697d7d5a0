// The base of behaviour tests: a fresh scripted desktop for every test, stepped in frames, and
// readers of layer trees that answer what a user would see.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "platform/Layer.h"
#include "platform/scripted/ScriptedPlatform.h"

namespace testing_support {

class ScriptedFixture : public ::testing::Test {
protected:
    static constexpr double kFrame = 1.0 / 60.0;

    // Advances the virtual clock by `n` frames of 1/60 s, one after another.
    void frames(int n) {
        for (int i = 0; i < n; ++i) desktop.advance(kFrame);
    }

    platform::scripted::ScriptedPlatform desktop;
};

// Every layer of the tree under `root`, root first, then depth first in drawing order.
std::vector<platform::Layer*> layersOf(platform::Layer& root);

// Whether `layer` shows at time `t`: neither it nor a layer above it is hidden or fully
// transparent there (presentation values, so running animations count).
bool isShownAt(const platform::Layer& layer, double t);

// The opacity that reaches the screen at time `t`: the layer's times those of the layers above it.
double shownOpacityAt(const platform::Layer& layer, double t);

}  // namespace testing_support
