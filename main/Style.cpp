// Spotlumen's colours, lists and font lookup.
#include "Style.h"

#include <algorithm>

using platform::Color;
using platform::ColorRef;

namespace Style {

// Function-local statics give the once-only, first-use construction every colour needs.
const ColorRef& leftClick() {
    static const ColorRef c = Color::srgb(0.95, 0.2, 0.25, 1.0);
    return c;
}
const ColorRef& rightClick() {
    static const ColorRef c = Color::srgb(0.15, 0.45, 0.95, 1.0);
    return c;
}
const ColorRef& halo() {
    static const ColorRef c = Color::srgb(1.0, 0.84, 0.1, 1.0);
    return c;
}
const ColorRef& outline() {
    static const ColorRef c = Color::white();
    return c;
}
const ColorRef& badgeText() {
    static const ColorRef c = Color::white();
    return c;
}
const ColorRef& brand() {
    static const ColorRef c = Color::srgb(0.93, 0.17, 0.21, 1.0);
    return c;
}
const ColorRef& lensRing() { return halo(); }
const ColorRef& lensBackground() {
    static const ColorRef c = Color::black();
    return c;
}
const ColorRef& freezeDim() {
    static const ColorRef c = Color::black()->withAlpha(0.08);
    return c;
}
const ColorRef& hintBackground() {
    static const ColorRef c = Color::black()->withAlpha(0.7);
    return c;
}
const ColorRef& hintTextColor() {
    static const ColorRef c = Color::white();
    return c;
}

const std::vector<double>& zoomLevels() {
    // The saved zoom level is a position in this list, so reordering it changes what a stored
    // value selects; a missing value reads as 0 and gives 2.0. The panel labels show only the
    // whole part, so 2.5 would read like 2.
    static const std::vector<double> levels{2.0, 3.0};
    return levels;
}

const std::vector<HaloSize>& haloSizes() {
    static const std::vector<HaloSize> sizes{{"S", 22}, {"M", 34}, {"L", 52}};
    return sizes;
}

const std::vector<IdleHide>& haloIdleHide() {
    // The entry that never hides stays first because entryIndex sends negative positions there.
    static const std::vector<IdleHide> delays{{"ไม่ปิด", 0}, {"3 วิ", 3}, {"5 วิ", 5}, {"10 วิ", 10}};
    return delays;
}

std::size_t entryIndex(std::int64_t position, std::size_t count) {
    // Negative positions must be caught before the cast, which would turn them into huge values
    // and select the last entry. With four entries, -2 gives 0 and 9 gives 3.
    if (position <= 0) return 0;
    return std::min(static_cast<std::size_t>(position), count - 1);
}

std::string_view rawValue(Weight weight) {
    switch (weight) {
        case Weight::regular:
            return "Regular";
        case Weight::medium:
            return "Medium";
        case Weight::semibold:
            return "SemiBold";
        case Weight::bold:
            return "Bold";
    }
    // Reached only by a value that is none of the enumerators.
    return "Regular";
}

std::optional<Weight> weightFromRaw(std::string_view raw) {
    // Comparing through rawValue keeps the two directions in step, but a new weight has to be
    // added to this list as well.
    for (Weight w : {Weight::regular, Weight::medium, Weight::semibold, Weight::bold}) {
        if (rawValue(w) == raw) return w;
    }
    return std::nullopt;
}

platform::Font font(double size, Weight weight) {
    std::string name = "IBMPlexSansThai-";
    // Semibold gives "IBMPlexSansThai-SemiBold", so the spelling in rawValue is part of the lookup
    // key.
    name += rawValue(weight);
    if (auto found = platform::Font::named(name, size)) return *found;
    return platform::Font::system(size);
}

}  // namespace Style
