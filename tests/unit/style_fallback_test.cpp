// Style::font without the typeface: the system's regular font at the asked size.
#include <gtest/gtest.h>

#include <cstdlib>

#include "Style.h"

namespace {

// Runs before the test environment loads the fonts, so this program never sees the typeface.
const bool withoutTypeface = [] { return unsetenv("SPOTLUMEN_FONTS") == 0; }();

TEST(StyleFallback, MissingTypefaceGivesTheSystemFont) {
    ASSERT_TRUE(withoutTypeface);
    for (Style::Weight w : {Style::Weight::regular, Style::Weight::semibold, Style::Weight::bold}) {
        platform::Font f = Style::font(16, w);
        EXPECT_TRUE(f.isSystem());
        EXPECT_DOUBLE_EQ(f.size(), 16);
    }
    EXPECT_GT(Style::font(16, Style::Weight::semibold).measure("Esc").width, 0);
}

}  // namespace
