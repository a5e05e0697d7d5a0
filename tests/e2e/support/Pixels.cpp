// Pixel questions about screenshots.
#include "support/Pixels.h"

#include <algorithm>
#include <cstdlib>
#include <unordered_map>

namespace e2e {

// Answers questions about a screenshot by scanning a rectangle of it row by row, with no state
// kept between calls. The scans first pass their area through clipped(), so no pixel outside the
// image is read. Closeness of two colours is judged by distance(), which ignores alpha; inkIn()
// then sorts the pixels that stand out from the background by luma().
int luma(QRgb c) { return (299 * qRed(c) + 587 * qGreen(c) + 114 * qBlue(c)) / 1000; }

int distance(QRgb a, QRgb b) {
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

// A null area, such as a default QRect, stands for the whole image; one that misses the image
// comes back empty, and the loops then run zero times.
static QRect clipped(const QImage& image, const QRect& area) {
    return (area.isNull() ? image.rect() : area).intersected(image.rect());
}

bool isUniform(const QImage& image, const QRect& area, int tolerance) {
    QRect r = clipped(image, area);
    // With no pixels there is no first one to read below, so an empty area counts as uniform.
    if (r.isEmpty()) return true;
    QRgb first = image.pixel(r.topLeft());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (distance(image.pixel(x, y), first) > tolerance) return false;
    return true;
}

QRgb commonest(const QImage& image, const QRect& area) {
    QRect r = clipped(image, area);
    std::unordered_map<QRgb, int> counts;
    QRgb best = 0;
    int bestCount = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            // Alpha is forced to opaque so that pixels differing only in alpha share one count.
            QRgb c = image.pixel(x, y) | 0xff000000u;
            // The strict comparison lets the colour that reached the top count first win a tie.
            if (int n = ++counts[c]; n > bestCount) bestCount = n, best = c;
        }
    return best;
}

Ink inkIn(const QImage& image, const QRect& area, QRgb background, int tolerance) {
    Ink ink;
    QRect r = clipped(image, area);
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            QRgb c = image.pixel(x, y);
            if (distance(c, background) <= tolerance) continue;
            int l = luma(c);
            // The limits themselves, 90 and 170, fall into other.
            if (l < 90)
                ++ink.dark;
            else if (l > 170)
                ++ink.light;
            else
                ++ink.other;
        }
    return ink;
}

int countNear(const QImage& image, const QRect& area, QRgb colour, int tolerance) {
    int n = 0;
    QRect r = clipped(image, area);
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (distance(image.pixel(x, y), colour) <= tolerance) ++n;
    return n;
}

}  // namespace e2e
