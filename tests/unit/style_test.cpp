// Style: shared colour objects, the choice lists and their index rule, weights and the font.
#include <gtest/gtest.h>

#include <limits>

#include "Style.h"

namespace {

TEST(Style, LensRingIsTheHaloObjectAndColoursAreMadeOnce) {
    // Compares addresses, not colour values: the ring and the halo must share one object, and
    // repeated calls must return the same one.
    EXPECT_EQ(Style::lensRing().get(), Style::halo().get());
    EXPECT_EQ(Style::leftClick().get(), Style::leftClick().get());
    EXPECT_NE(Style::outline().get(), Style::badgeText().get());  // same value, separate names

    struct Case {
        const platform::ColorRef& color;
        double r, g, b, a;
    } cases[] = {
        {Style::leftClick(), 0.95, 0.2, 0.25, 1.0},
        {Style::rightClick(), 0.15, 0.45, 0.95, 1.0},
        {Style::halo(), 1.0, 0.84, 0.1, 1.0},
        {Style::brand(), 0.93, 0.17, 0.21, 1.0},
        {Style::outline(), 1, 1, 1, 1},
        {Style::lensBackground(), 0, 0, 0, 1},
        {Style::freezeDim(), 0, 0, 0, 0.08},
        {Style::hintBackground(), 0, 0, 0, 0.7},
        {Style::hintTextColor(), 1, 1, 1, 1},
    };
    // The table fixes each colour's components, so a deliberate colour change in Style has to be
    // repeated here.
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(c.color->red, c.r);
        EXPECT_DOUBLE_EQ(c.color->green, c.g);
        EXPECT_DOUBLE_EQ(c.color->blue, c.b);
        EXPECT_DOUBLE_EQ(c.color->alpha, c.a);
    }
}

TEST(Style, ChoiceListsAndTheirIndexRule) {
    ASSERT_EQ(Style::haloSizes().size(), 3u);
    EXPECT_EQ(Style::haloSizes()[1].label, "M");
    EXPECT_DOUBLE_EQ(Style::haloSizes()[2].radius, 52);
    ASSERT_EQ(Style::haloIdleHide().size(), 4u);
    EXPECT_EQ(Style::haloIdleHide()[0].label, "ไม่ปิด");
    // Zero seconds belongs to the entry whose label says it doesn't turn off, so it stands for no
    // limit and not for an immediate hide.
    EXPECT_DOUBLE_EQ(Style::haloIdleHide()[0].seconds, 0);
    EXPECT_EQ(Style::haloIdleHide()[3].label, "10 วิ");
    EXPECT_EQ(Style::zoomLevels(), (std::vector<double>{2.0, 3.0}));

    struct Case {
        std::int64_t position;
        std::size_t entry;
    } cases[] = {{0, 0},
                 {1, 1},
                 {2, 2},
                 {3, 2},
                 {7, 2},
                 {-1, 0},
                 {-3, 0},
                 {std::numeric_limits<std::int64_t>::max(), 2},
                 {std::numeric_limits<std::int64_t>::min(), 0}};
    // Positions are clamped to 0 through count - 1: with three entries 7 gives 2 and -3 gives 0.
    // The 64-bit extremes catch narrowing before the clamp, since the maximum cut to 32 bits
    // becomes -1 and would give 0 instead of 2.
    for (const Case& c : cases) EXPECT_EQ(Style::entryIndex(c.position, 3), c.entry) << c.position;
}

TEST(Style, HintTextIsThirtyFourCharacters) {
    EXPECT_EQ(Style::hintText.size(), 84u);  // UTF-8 bytes
    std::size_t characters = 0;
    // UTF-8 continuation bytes have 10 as their top two bits, so counting the others counts code
    // points: 84 bytes less 50 continuation bytes is 34.
    for (unsigned char c : Style::hintText) characters += (c & 0xC0) != 0x80;
    EXPECT_EQ(characters, 34u);
}

TEST(Style, WeightsAreBuiltFromTheirExactRawText) {
    EXPECT_EQ(Style::weightFromRaw("SemiBold"), Style::Weight::semibold);
    EXPECT_EQ(Style::weightFromRaw("Bold"), Style::Weight::bold);
    // Matching is case-sensitive, and unknown or empty text gives no value instead of a default
    // weight.
    EXPECT_EQ(Style::weightFromRaw("semibold"), std::nullopt);
    EXPECT_EQ(Style::weightFromRaw("Semibold"), std::nullopt);
    EXPECT_EQ(Style::weightFromRaw(""), std::nullopt);
    for (Style::Weight w :
         {Style::Weight::regular, Style::Weight::medium, Style::Weight::semibold, Style::Weight::bold}) {
        // The round trip keeps rawValue and weightFromRaw in step; a new weight must be added to
        // both and to this list.
        EXPECT_EQ(Style::weightFromRaw(Style::rawValue(w)), w);
    }
}

TEST(Style, FontFindsTheTypefaceByPostScriptName) {
    platform::Font f = Style::font(16, Style::Weight::semibold);
    // Needs the typeface to be loaded; otherwise Style::font falls back to the system font and
    // this name can't match.
    EXPECT_EQ(f.postScriptName(), "IBMPlexSansThai-SemiBold");
    EXPECT_DOUBLE_EQ(f.size(), 16);
    EXPECT_EQ(Style::font(20, Style::Weight::bold).postScriptName(), "IBMPlexSansThai-Bold");
}

}  // namespace
