// Symbol images: the five names we draw, their drawings, and the tray icon on light and dark panels.
#include <gtest/gtest.h>

#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <array>
#include <cstdlib>
#include <string>

#include "platform/Symbols.h"
#include "platform/qt/SymbolArt.h"

namespace {

using platform::qt::paintSymbol;
using platform::qt::symbolIcon;

const std::array<std::string, 5> names = {"cursorarrow", "cursorarrow.rays", "pause.circle.fill", "pause.fill",
                                          "plus.magnifyingglass"};

// The symbol painted in black into `box` of a transparent image of `side` × `side` pixels.
QImage painted(const std::string& name, int side, const QRectF& box) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintSymbol(painter, name, box, Qt::black);
    return image;
}

int inkedPixels(const QImage& image, const QRect& area) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) count += qAlpha(image.pixel(x, y)) > 128;
    }
    return count;
}

TEST(Symbols, EachNameIsAnImageWithItsDescription) {
    for (const std::string& name : names) {
        EXPECT_TRUE(platform::SymbolImage::exists(name)) << name;
        std::optional<platform::SymbolImage> image = platform::SymbolImage::named(name, "Spotlumen");
        ASSERT_TRUE(image.has_value()) << name;
        EXPECT_EQ(image->name(), name);
        EXPECT_EQ(image->accessibilityDescription(), "Spotlumen");
    }
}

TEST(Symbols, UnknownNamesHaveNoImage) {
    for (const char* name : {"", "gear", "pause", "Pause.fill", "cursorarrow.ray", "cursorarrow ", "magnifyingglass"}) {
        EXPECT_FALSE(platform::SymbolImage::exists(name)) << '"' << name << '"';
        EXPECT_FALSE(platform::SymbolImage::named(name, "Spotlumen").has_value()) << '"' << name << '"';
        EXPECT_EQ(inkedPixels(painted(name, 22, QRectF(0, 0, 22, 22)), QRect(0, 0, 22, 22)), 0) << name;
        EXPECT_TRUE(symbolIcon(name).isNull()) << '"' << name << '"';
    }
}

TEST(Symbols, EachDrawingFillsItsBoxOnlyAndDiffersFromTheOthers) {
    // 22 × 22 pixels in the middle of a larger image: ink inside the box, none outside it.
    const QRect box(11, 11, 22, 22);
    std::array<QImage, names.size()> images;
    for (std::size_t i = 0; i < names.size(); ++i) {
        images[i] = painted(names[i], 44, box);
        const int inside = inkedPixels(images[i], box);
        EXPECT_GT(inside, 22 * 22 / 10) << names[i];
        EXPECT_LT(inside, 22 * 22 * 3 / 4) << names[i];
        EXPECT_EQ(inkedPixels(images[i], images[i].rect()), inside) << names[i] << " spills out of its box";
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        for (std::size_t j = i + 1; j < names.size(); ++j) {
            int differing = 0;
            for (int y = box.top(); y <= box.bottom(); ++y) {
                for (int x = box.left(); x <= box.right(); ++x) {
                    differing += std::abs(qAlpha(images[i].pixel(x, y)) - qAlpha(images[j].pixel(x, y))) > 128;
                }
            }
            EXPECT_GT(differing, 22 * 22 / 20) << names[i] << " and " << names[j] << " look alike";
        }
    }
}

TEST(Symbols, PauseSignsLeaveTheBackgroundBetweenAndInsideTheirBars) {
    // Points on the drawings' 24-unit grid, painted at 48 pixels.
    struct Case {
        const char* name;
        QPointF point;
        bool inked;
    };
    const Case cases[] = {
        {"pause.fill", {12, 12}, false},           // between the bars
        {"pause.fill", {7.5, 12}, true},           // in the left bar
        {"pause.fill", {16.5, 12}, true},          // in the right bar
        {"pause.circle.fill", {9.2, 12}, false},   // the left bar, cut out of the disc
        {"pause.circle.fill", {14.8, 12}, false},  // the right bar, cut out
        {"pause.circle.fill", {12, 12}, true},     // the disc between the bars
        {"pause.circle.fill", {4, 12}, true},      // the disc beside them
        {"pause.circle.fill", {12, 4}, true},      // and above them
    };
    for (const Case& c : cases) {
        const QImage image = painted(c.name, 48, QRectF(0, 0, 48, 48));
        const QPoint pixel = (c.point * 2).toPoint();
        EXPECT_EQ(qAlpha(image.pixel(pixel)) > 128, c.inked) << c.name << " at " << c.point.x() << "," << c.point.y();
    }
}

// The icon's pixmap of `side` pixels laid over a panel of colour `panel`.
QImage onPanel(const QIcon& icon, int side, const QColor& panel) {
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(panel);
    QPainter painter(&image);
    painter.drawPixmap(0, 0, icon.pixmap(QSize(side, side), 1.0));
    return image;
}

int pixelsWhere(const QImage& image, bool (*test)(int gray)) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) count += test(qGray(image.pixel(x, y)));
    }
    return count;
}

// A tray that is sent the icon's pixels (over D-Bus) gets three small sizes, under 8 KB in all; a
// tray that paints the icon gets it drawn at its own size, every pixel sharp.
TEST(SymbolIcon, ComesInTraySizesAndReadsOnLightAndDarkPanels) {
    for (const char* name : {"cursorarrow", "cursorarrow.rays", "pause.circle.fill"}) {
        SCOPED_TRACE(name);
        const QIcon icon = symbolIcon(name);
        ASSERT_FALSE(icon.isNull());
        const QList<QSize> sizes = icon.availableSizes();
        EXPECT_EQ(sizes, (QList<QSize>{QSize(16, 16), QSize(24, 24), QSize(32, 32)}));
        qsizetype bytes = 0;
        for (const QSize& size : sizes) bytes += icon.pixmap(size).toImage().sizeInBytes();
        EXPECT_LT(bytes, 8 * 1024);
        for (int side : {22, 48}) {
            const QImage drawn = icon.pixmap(QSize(side, side)).toImage();
            EXPECT_EQ(drawn.size(), QSize(side, side)) << "not drawn at " << side << " px";
        }

        for (int side : {16, 22, 24}) {
            // A good share of the icon stands out clearly from either kind of panel.
            const int enough = side * side / 16;
            EXPECT_GT(pixelsWhere(onPanel(icon, side, QColor(245, 245, 245)), [](int g) { return g < 90; }), enough)
                << side << " px on a light panel";
            EXPECT_GT(pixelsWhere(onPanel(icon, side, QColor(35, 35, 40)), [](int g) { return g > 190; }), enough)
                << side << " px on a dark panel";
        }
    }
}

}  // namespace
