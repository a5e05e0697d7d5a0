// The symbol drawings: each one a single fill path designed on a 24-unit grid (y down), centred
// on the grid and scaled to the box it is painted in.
#include "platform/qt/SymbolArt.h"

#include <QIconEngine>
#include <QImage>
#include <QPaintDevice>
#include <QPainterPathStroker>
#include <QPen>
#include <QPixmap>
#include <QPolygonF>
#include <QTransform>
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

namespace platform::qt {

namespace {

constexpr double grid = 24;

// `path` stroked with round caps and joins, as an area to fill.
QPainterPath stroked(const QPainterPath& path, double width) {
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    return stroker.createStroke(path);
}

// The pointer arrow, tip at the origin, `scale` 1 being 18 units tall. Its corners are rounded
// a little by a thin round stroke around the outline.
QPainterPath arrow(double scale) {
    static const std::array<QPointF, 7> corners = {{
        {0, 0},        // tip
        {0, 15.5},     // foot of the left edge
        {3.7, 12.0},   // notch, left of the tail
        {6.3, 17.8},   // tail, lower left
        {8.8, 16.7},   // tail, lower right
        {6.3, 11.1},   // notch, right of the tail
        {11.0, 11.1},  // end of the right edge
    }};
    QPolygonF polygon;
    for (const QPointF& p : corners) polygon << p * scale;
    polygon << polygon.front();
    QPainterPath outline;
    outline.addPolygon(polygon);
    outline.closeSubpath();
    return outline.united(stroked(outline, 1.0 * scale));
}

QPainterPath cursorArrow() { return arrow(1.12); }

// A smaller arrow with three short rays fanning out from its tip, away from the arrow's body;
// few and wide apart, so that they stay apart at tray sizes.
QPainterPath cursorArrowRays() {
    QPainterPath result = arrow(0.74);
    QPainterPath rays;
    for (double degrees : {-75.0, -135.0, -195.0}) {
        const double a = degrees * std::numbers::pi / 180;
        const QPointF direction(std::cos(a), std::sin(a));
        rays.moveTo(direction * 4.5);
        rays.lineTo(direction * 7.5);
    }
    return result.united(stroked(rays, 2.8));
}

QPainterPath pauseBars(double width, double height, double gap, double radius) {
    QPainterPath bars;
    const double top = (grid - height) / 2;
    bars.addRoundedRect(QRectF(grid / 2 - gap / 2 - width, top, width, height), radius, radius);
    bars.addRoundedRect(QRectF(grid / 2 + gap / 2, top, width, height), radius, radius);
    return bars;
}

QPainterPath pauseFill() { return pauseBars(5.0, 17.0, 4.0, 1.5); }

// A disc with the pause sign cut out of it, so that what lies behind shows through the bars.
QPainterPath pauseCircleFill() {
    QPainterPath disc;
    disc.addEllipse(QPointF(grid / 2, grid / 2), 10.5, 10.5);
    return disc.subtracted(pauseBars(3.0, 9.5, 2.6, 0.9));
}

// A lens ring with a plus inside and a handle towards the lower right.
QPainterPath plusMagnifyingGlass() {
    const QPointF centre(9.5, 9.5);
    const double radius = 7.0;
    QPainterPath ring;
    ring.addEllipse(centre, radius, radius);
    QPainterPath handle;
    const double d = std::numbers::sqrt2 / 2;
    handle.moveTo(centre + QPointF(d, d) * (radius + 1.0));
    handle.lineTo(centre + QPointF(d, d) * (radius + 6.5));
    QPainterPath plus;
    plus.moveTo(centre - QPointF(3.4, 0));
    plus.lineTo(centre + QPointF(3.4, 0));
    plus.moveTo(centre - QPointF(0, 3.4));
    plus.lineTo(centre + QPointF(0, 3.4));
    return stroked(ring, 2.4).united(stroked(handle, 3.4)).united(stroked(plus, 2.2));
}

// The drawing on the grid, centred on it.
QPainterPath gridPath(const std::string& name) {
    QPainterPath path;
    if (name == "cursorarrow") {
        path = cursorArrow();
    } else if (name == "cursorarrow.rays") {
        path = cursorArrowRays();
    } else if (name == "pause.circle.fill") {
        path = pauseCircleFill();
    } else if (name == "pause.fill") {
        path = pauseFill();
    } else if (name == "plus.magnifyingglass") {
        path = plusMagnifyingGlass();
    } else {
        return {};
    }
    const QPointF centre = path.boundingRect().center();
    return path.translated(QPointF(grid / 2, grid / 2) - centre);
}

}  // namespace

bool hasSymbol(const std::string& name) {
    return name == "cursorarrow" || name == "cursorarrow.rays" || name == "pause.circle.fill" || name == "pause.fill" ||
           name == "plus.magnifyingglass";
}

QPainterPath symbolPath(const std::string& name, const QRectF& box) {
    QPainterPath path = gridPath(name);
    if (path.isEmpty()) return path;
    const double side = std::min(box.width(), box.height());
    QTransform toBox;
    toBox.translate(box.center().x() - side / 2, box.center().y() - side / 2);
    toBox.scale(side / grid, side / grid);
    return toBox.map(path);
}

void paintSymbol(QPainter& painter, const std::string& name, const QRectF& box, const QColor& color) {
    const QPainterPath path = symbolPath(name, box);
    if (path.isEmpty()) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(path, color);
    painter.restore();
}

namespace {

// The tray icon of one symbol, drawn at whatever size it is painted or asked for, so that an
// XEmbed tray's icon is sharp at its own size; a D-Bus tray is sent the few sizes listed.
class SymbolIconEngine : public QIconEngine {
public:
    explicit SymbolIconEngine(std::string name) : name_(std::move(name)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
        const double ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const int side = std::max(1, int(std::lround(std::min(rect.width(), rect.height()) * ratio)));
        const QRect square(rect.x() + (rect.width() - std::min(rect.width(), rect.height())) / 2,
                           rect.y() + (rect.height() - std::min(rect.width(), rect.height())) / 2,
                           std::min(rect.width(), rect.height()), std::min(rect.width(), rect.height()));
        painter->drawImage(square, image(side));
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override {
        return QPixmap::fromImage(image(std::max(1, std::min(size.width(), size.height()))));
    }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        return {QSize(16, 16), QSize(24, 24), QSize(32, 32)};
    }
    QIconEngine* clone() const override { return new SymbolIconEngine(name_); }
    QString key() const override { return QStringLiteral("SpotlumenSymbol"); }

private:
    // Drawn once per size; a tray asks for one or two sizes, and the few kept are plenty.
    const QImage& image(int side) {
        for (const auto& [s, img] : drawn_)
            if (s == side) return img;
        if (drawn_.size() >= 8) drawn_.erase(drawn_.begin());
        drawn_.emplace_back(side, draw(side));
        return drawn_.back().second;
    }
    QImage draw(int size) const {
        // A light glyph in a dark outline reads on light and dark panels alike.
        const QColor glyph(250, 250, 250);
        const QColor outline(28, 28, 28, 235);
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        // The outline reaches `line` beyond the glyph; the glyph's box leaves room for it.
        const double line = std::max(1.5, size / 16.0);
        const QPainterPath path = symbolPath(name_, QRectF(0, 0, size, size).adjusted(line, line, -line, -line));
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.strokePath(path, QPen(outline, 2 * line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.fillPath(path, glyph);
        painter.end();
        return image;
    }

    std::string name_;
    std::vector<std::pair<int, QImage>> drawn_;
};

}  // namespace

QIcon symbolIcon(const std::string& name) {
    if (!hasSymbol(name)) return {};
    return QIcon(new SymbolIconEngine(name));
}

}  // namespace platform::qt
