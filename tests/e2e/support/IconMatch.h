// Which of the program's symbol drawings a screenshot of its tray icon shows: the icon's ink
// (every pixel that differs from the tray's background) is compared with each drawing as a tray
// icon paints it, and the drawing that covers the same pixels best wins. Header-only: it uses the program's own
// drawings, which the end-to-end executables link and the support library does not.
#pragma once

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QRect>
#include <algorithm>
#include <string>
#include <vector>

#include "platform/qt/SymbolArt.h"
#include "support/Pixels.h"

namespace e2e {

struct IconMatch {
    std::string name;     // the closest drawing
    double score = 0;     // its overlap with the ink: 0 none, 1 the same pixels
    double runnerUp = 0;  // the best score of any other drawing
};

inline const std::vector<std::string>& symbolNames() {
    static const std::vector<std::string> names{"cursorarrow", "cursorarrow.rays", "pause.circle.fill", "pause.fill",
                                                "plus.magnifyingglass"};
    return names;
}

// `icon` is a screenshot of the icon's area on a tray of colour `background`.
inline IconMatch matchIcon(const QImage& icon, QRgb background) {
    // The ink and its bounding box.
    std::vector<bool> ink(static_cast<size_t>(icon.width() * icon.height()));
    QRect box;
    for (int y = 0; y < icon.height(); ++y)
        for (int x = 0; x < icon.width(); ++x)
            if (distance(icon.pixel(x, y), background) > 40) {
                ink[static_cast<size_t>(y * icon.width() + x)] = true;
                box |= QRect(x, y, 1, 1);
            }
    IconMatch best;
    if (box.isEmpty()) return best;
    const int side = std::min(icon.width(), icon.height());
    for (const std::string& name : symbolNames()) {
        double score = 0;
        // The drawing as the tray icon paints it (a glyph in an outline that reaches `line`
        // beyond it), at the sizes a tray may ask for, centred, give or take two pixels.
        for (int size : {side, 16, 22, 24, 32}) {
            if (size > side) continue;
            const double line = std::max(1.5, size / 16.0);
            QPainterPath glyph =
                platform::qt::symbolPath(name, QRectF(0, 0, size, size).adjusted(line, line, -line, -line));
            QPainterPathStroker stroker;
            stroker.setWidth(2 * line);
            stroker.setCapStyle(Qt::RoundCap);
            stroker.setJoinStyle(Qt::RoundJoin);
            QPainterPath drawing = glyph.united(stroker.createStroke(glyph));
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx) {
                    QImage drawn(icon.size(), QImage::Format_ARGB32);
                    drawn.fill(Qt::transparent);
                    QPainter painter(&drawn);
                    painter.setRenderHint(QPainter::Antialiasing);
                    painter.translate((icon.width() - size) / 2.0 + dx, (icon.height() - size) / 2.0 + dy);
                    painter.fillPath(drawing, Qt::black);
                    painter.end();
                    int both = 0, either = 0;
                    for (int y = 0; y < icon.height(); ++y)
                        for (int x = 0; x < icon.width(); ++x) {
                            bool a = ink[static_cast<size_t>(y * icon.width() + x)];
                            bool b = qAlpha(drawn.pixel(x, y)) > 127;
                            both += a && b;
                            either += a || b;
                        }
                    if (either) score = std::max(score, double(both) / either);
                }
        }
        if (score > best.score) {
            best.runnerUp = best.score;
            best.score = score;
            best.name = name;
        } else if (score > best.runnerUp) {
            best.runnerUp = score;
        }
    }
    return best;
}

}  // namespace e2e
