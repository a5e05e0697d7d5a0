// Spotlumen's visual vocabulary in one place: colours, sizes, durations, limits, the choice lists
// of the control panel, the freeze hint, symbol names, panel metrics and the font function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Color.h"
#include "platform/Font.h"
#include "platform/Geometry.h"

namespace Style {

// Colours: each is made once, on first use, and every use gets the same object.
const platform::ColorRef& leftClick();
const platform::ColorRef& rightClick();
const platform::ColorRef& halo();
const platform::ColorRef& outline();
const platform::ColorRef& badgeText();
const platform::ColorRef& brand();
const platform::ColorRef& lensRing();  // the very object of halo()
const platform::ColorRef& lensBackground();
const platform::ColorRef& freezeDim();
const platform::ColorRef& hintBackground();
const platform::ColorRef& hintTextColor();

// Halo, ripple and marker metrics (points, seconds, alphas).
inline constexpr double haloRadius = 30;
inline constexpr double haloLine = 3;
inline constexpr double haloFillAlpha = 0.28;
inline constexpr double haloFadeOut = 0.6;
inline constexpr double haloFadeIn = 0.15;
inline constexpr double rippleRadius = 95;
inline constexpr double rippleLine = 7;
inline constexpr double rippleDuration = 0.8;
inline constexpr double markerRadius = 26;
inline constexpr double freezeMarkerRadius = 40;
inline constexpr double markerLine = 5;
inline constexpr double markerOutline = 9;
inline constexpr double badgeRadius = 17;
inline constexpr platform::Point badgeOffset{26, 26};
inline constexpr platform::Point freezeBadgeOffset{38, 38};
inline constexpr double badgeFontSize = 20;
inline constexpr double markerHold = 0.7;
inline constexpr double markerFade = 0.4;
inline constexpr std::int64_t maxMarkers = 12;
inline constexpr std::int64_t freezeMaxMarkers = 30;
// The most ripples that live at once on one screen: ten clicks a second keep eight; a flood of
// clicks ends the oldest early instead of holding a drawn ring for each.
inline constexpr std::int64_t maxRipples = 16;

// The freeze hint banner.
inline constexpr std::string_view hintText = "หยุดภาพ · คลิกเพื่อชี้ · Esc ไปต่อ";
inline constexpr double hintFontSize = 16;
inline constexpr platform::Size hintPadding{16, 8};
inline constexpr double hintTop = 48;
inline constexpr double hintCorner = 10;

// The zoom lens.
const std::vector<double>& zoomLevels();
inline constexpr platform::Size lensSize{480, 270};
inline constexpr double lensCorner = 16;
inline constexpr double lensOutline = 8;
inline constexpr double lensLine = 4;
inline constexpr std::int32_t zoomFPS = 30;

// Choice lists: settings are kept as positions in them.
struct HaloSize {
    std::string label;
    double radius;
};
struct IdleHide {
    std::string label;
    double seconds;  // 0: never hide
};
const std::vector<HaloSize>& haloSizes();
const std::vector<IdleHide>& haloIdleHide();

// The entry a stored position selects: positions past the end select the last entry, negative
// ones the first. `count` must be at least 1.
std::size_t entryIndex(std::int64_t position, std::size_t count);

// Names of the symbol images on the panel's tiles and groups.
namespace Symbols {
inline constexpr const char* halo = "cursorarrow.rays";
inline constexpr const char* freeze = "pause.fill";
inline constexpr const char* zoom = "plus.magnifyingglass";
}  // namespace Symbols

// Control panel metrics, in points (offFill is an alpha).
namespace Panel {
inline constexpr double width = 380;
inline constexpr double padding = 16;
inline constexpr double gap = 14;
inline constexpr double logoSize = 28;
inline constexpr double headerFont = 16;
inline constexpr double tileGap = 10;
inline constexpr double tileHeight = 100;
inline constexpr double tileRadius = 14;
inline constexpr double tileIcon = 26;
inline constexpr double tileTitle = 14;
inline constexpr double tileKey = 12;
inline constexpr double offFill = 0.08;
inline constexpr double segmentWidth = 48;
inline constexpr double segmentPadding = 10;
inline constexpr double segmentHeight = 26;
inline constexpr double segmentRadius = 7;
inline constexpr double rowLabelWidth = 84;
inline constexpr double rowGap = 8;
inline constexpr double groupIcon = 13;
inline constexpr double groupIndent = 20;
inline constexpr double bodyFont = 13;
}  // namespace Panel

// Font weights of the typeface; the raw value ends the face's PostScript name.
enum class Weight { regular, medium, semibold, bold };
std::string_view rawValue(Weight weight);
// The weight whose raw value is exactly `raw` (case-sensitive), or none.
std::optional<Weight> weightFromRaw(std::string_view raw);

// "IBMPlexSansThai-" + the weight's raw value at `size`, looked up at every call; the system's
// regular font at that size when the typeface is missing.
platform::Font font(double size, Weight weight);

}  // namespace Style
