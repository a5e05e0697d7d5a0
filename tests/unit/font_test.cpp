// Fonts: finding faces by name, adding font files, glyphs, advances, outlines, measurement and
// the shaped drawing of Thai text.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <QTemporaryDir>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/Font.h"
#include "platform/qt/QtBridge.h"

namespace {

using platform::Font;

const char* const hint = "หยุดภาพ · คลิกเพื่อชี้ · Esc ไปต่อ";

std::string fontsDir() {
    const char* dir = std::getenv("SPOTLUMEN_FONTS");
    return dir ? dir : "";
}

// The test environment has added the typeface from SPOTLUMEN_FONTS.
class Fonts : public ::testing::Test {
protected:
    static Font semibold(double size) {
        std::optional<Font> f = Font::named("IBMPlexSansThai-SemiBold", size);
        if (!f) ADD_FAILURE() << "IBM Plex Sans Thai SemiBold is missing; SPOTLUMEN_FONTS=" << fontsDir();
        return f.value_or(Font::system(size));
    }
};

TEST_F(Fonts, FindsEachWeightByItsFullNameAndQtDrawsThatFace) {
    struct Case {
        const char* name;
        const char* style;
    };
    const Case cases[] = {{"IBMPlexSansThai-Regular", "Regular"},
                          {"IBMPlexSansThai-Medium", "Medium"},
                          {"IBMPlexSansThai-SemiBold", "SemiBold"},
                          {"IBMPlexSansThai-Bold", "Bold"}};
    double lastWidth = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<Font> f = Font::named(c.name, 16);
        ASSERT_TRUE(f.has_value());
        EXPECT_EQ(f->postScriptName(), c.name);
        EXPECT_FALSE(f->isSystem());
        EXPECT_DOUBLE_EQ(f->size(), 16);
        EXPECT_EQ(f->family(), "IBM Plex Sans Thai");
        EXPECT_EQ(f->styleName(), c.style);

        // Qt must not quietly substitute another face of the family or another family.
        const QRawFont raw = platform::qt::toQRawFont(*f);
        EXPECT_EQ(raw.familyName().toStdString(), f->family());
        EXPECT_EQ(raw.styleName().toStdString(), c.style);
        EXPECT_DOUBLE_EQ(raw.pixelSize(), 16);

        // The weights of this typeface widen as they grow bolder.
        const double width = f->measure("Spotlumen 2025").width;
        EXPECT_GT(width, lastWidth);
        lastWidth = width;
    }
}

TEST_F(Fonts, NamesMustMatchExactly) {
    // fontconfig itself matches names without regard to case; we do not.
    for (const char* name :
         {"NoSuchFont-Regular", "IBMPLEXSANSTHAI-BOLD", "ibmplexsansthai-semibold", "IBMPlexSansThai-SemiBol",
          "IBMPlexSansThai-Bold ", "IBM Plex Sans Thai SemiBold", "IBMPlexSansThai-Semibold", ""}) {
        EXPECT_FALSE(Font::named(name, 16).has_value()) << '"' << name << '"';
    }
}

TEST(FontFiles, AddsEachFontFileOnce) {
    // Kept until the program ends: the face stays known to Qt, which reads it from this file.
    static QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(
        QFile::copy(QString::fromStdString(fontsDir()) + "/IBMPlexSansThai-Regular.woff", dir.filePath("copy.woff")));
    QFile notes(dir.filePath("notes.txt")), broken(dir.filePath("broken.ttf"));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly) && broken.open(QIODevice::WriteOnly));
    notes.write("not a font");
    broken.write(QByteArray(4096, 'x'));
    notes.close();
    broken.close();
    ASSERT_TRUE(QDir(dir.path()).mkdir("inner.ttf"));

    EXPECT_EQ(Font::addFontsFrom(dir.path().toStdString()), 1);
    EXPECT_EQ(Font::addFontsFrom(dir.path().toStdString()), 0);
    EXPECT_EQ(Font::addFontsFrom(dir.path().toStdString() + "/missing"), 0);
    EXPECT_EQ(Font::addFontsFrom(dir.filePath("copy.woff").toStdString()), 0);
    EXPECT_EQ(Font::addFontsFrom(""), 0);
}

// The folders named at start are read at the first look-up by name, the first one with fonts
// alone: a missing folder is passed over, a later one is never read.
TEST(FontFiles, FoldersNamedForLaterAreReadAtTheFirstLookUpFirstWithFontsOnly) {
    static QTemporaryDir first, second;  // kept: Qt reads the faces from these files
    ASSERT_TRUE(first.isValid() && second.isValid());
    const QString regular = QString::fromStdString(fontsDir()) + "/IBMPlexSansThai-Regular.woff";
    ASSERT_TRUE(QFile::copy(regular, first.filePath("a.woff")) && QFile::copy(regular, second.filePath("b.woff")));

    Font::addFontsLater(
        {first.path().toStdString() + "/missing", first.path().toStdString(), second.path().toStdString()});
    EXPECT_EQ(Font::addFontsFrom(first.path().toStdString()), 1) << "read before any look-up";
    ASSERT_TRUE(QFile::copy(regular, first.filePath("c.woff")));
    Font::addFontsLater(
        {first.path().toStdString() + "/missing", first.path().toStdString(), second.path().toStdString()});
    EXPECT_TRUE(Font::named("IBMPlexSansThai-Regular", 12).has_value());
    EXPECT_EQ(Font::addFontsFrom(first.path().toStdString()), 0) << "the look-up did not read the first folder";
    EXPECT_EQ(Font::addFontsFrom(second.path().toStdString()), 1) << "the look-up read a later folder too";
    EXPECT_TRUE(Font::named("IBMPlexSansThai-Regular", 12).has_value());
}

TEST_F(Fonts, OneGlyphPerCodeUnitWithoutShaping) {
    const Font f = semibold(16);
    const std::vector<std::uint32_t> digits = f.glyphsFor(u"18");
    ASSERT_EQ(digits.size(), 2u);
    EXPECT_NE(digits[0], 0u);
    EXPECT_NE(digits[1], 0u);
    EXPECT_NE(digits[0], digits[1]);

    // A character outside the font: both units of its surrogate pair give 0, neighbours keep theirs.
    const std::vector<std::uint32_t> emoji = f.glyphsFor(u"a\U0001F600b");
    ASSERT_EQ(emoji.size(), 4u);
    EXPECT_NE(emoji[0], 0u);
    EXPECT_EQ(emoji[1], 0u);
    EXPECT_EQ(emoji[2], 0u);
    EXPECT_EQ(emoji[3], f.glyphsFor(u"b")[0]);
    EXPECT_NE(emoji[3], 0u);

    // A Thai consonant and its tone mark stay two glyphs.
    const std::vector<std::uint32_t> thai = f.glyphsFor(u"ต่");
    ASSERT_EQ(thai.size(), 2u);
    EXPECT_NE(thai[0], 0u);
    EXPECT_NE(thai[1], 0u);
}

TEST_F(Fonts, AdvancesArePointsAtTheFontSize) {
    const Font f16 = semibold(16), f32 = semibold(32);
    const std::vector<double> a16 = f16.advances(f16.glyphsFor(u"18"));
    const std::vector<double> a32 = f32.advances(f32.glyphsFor(u"18"));
    ASSERT_EQ(a16.size(), 2u);
    ASSERT_EQ(a32.size(), 2u);
    EXPECT_GT(a16[0], 4);
    EXPECT_LT(a16[0], 16);
    EXPECT_NEAR(a32[0], 2 * a16[0], 0.05);
    // Without kerning between two digits, the advances add up to the drawn width.
    EXPECT_NEAR(a16[0] + a16[1], f16.measure("18").width, 0.5);
    EXPECT_TRUE(f16.advances({}).empty());
}

TEST_F(Fonts, GlyphOutlinesStandOnTheBaselineWithYUp) {
    const Font f = semibold(20);
    const std::uint32_t eight = f.glyphsFor(u"8")[0];
    std::optional<platform::Path> outline = f.glyphPath(eight);
    ASSERT_TRUE(outline.has_value());
    const platform::Rect box = outline->boundingBox();
    EXPECT_GT(box.height(), 0.5 * 20);
    EXPECT_NEAR(box.minY(), 0, 0.5);  // the round bottom overshoots the baseline a little
    EXPECT_LT(box.maxY(), 20);
    EXPECT_GT(box.minX(), 0);
    EXPECT_LT(box.maxX(), f.advances({eight})[0]);

    EXPECT_FALSE(f.glyphPath(f.glyphsFor(u" ")[0]).has_value());
}

TEST_F(Fonts, MeasuresOneLineOfShapedText) {
    const Font f = semibold(16);
    const platform::Size whole = f.measure(hint), latin = f.measure("Esc");
    EXPECT_GT(whole.width, 4 * latin.width);
    EXPECT_GT(latin.width, 0);
    // One line is as tall as the font, whatever it holds.
    EXPECT_GT(whole.height, 16);
    EXPECT_DOUBLE_EQ(whole.height, latin.height);
    EXPECT_DOUBLE_EQ(f.measure("").width, 0);
}

// The topmost row of `image` with ink between the columns x0 (included) and x1; the height if none.
int topInk(const QImage& image, int x0, int x1) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = std::max(0, x0); x < std::min(image.width(), x1); ++x) {
            if (qAlpha(image.pixel(x, y)) > 96) return y;
        }
    }
    return image.height();
}

TEST_F(Fonts, ThaiMarksAreDrawnAboveTheirConsonants) {
    const Font f = semibold(16);
    const QFont font = platform::qt::toQFont(f);
    const QFontMetricsF metrics(font);
    const QString text = QString::fromUtf8(hint);
    const qsizetype esc = text.indexOf("Esc");
    const double escStart = metrics.horizontalAdvance(text.left(esc));
    const double escEnd = metrics.horizontalAdvance(text.left(esc + 3));

    QImage image(int(metrics.horizontalAdvance(text)) + 8, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const double baseline = 30;
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QPointF(0, baseline), text);
    painter.end();

    const double capLine = baseline - metrics.capHeight();
    // "Esc" reaches the cap height and no higher: the drawing agrees with the metrics.
    EXPECT_NEAR(topInk(image, int(escStart) + 1, int(escEnd) - 1), capLine, 1.5);
    // The upper vowels and tone marks of the Thai words stand well above it.
    EXPECT_LT(topInk(image, 0, int(escStart) - 1), capLine - 2);
}

}  // namespace
