// Cutting a premultiplied drawing down to its opaque pixels, and the region they make.
#include "platform/qt/OpaqueCut.h"

#include <QPainter>
#include <QRgb>
#include <cstring>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform::qt {

namespace {

struct Run {
    int x0, x1;  // [x0, x1)
    bool operator==(const Run&) const = default;
};

// A pixel is kept when its alpha is at least 128: when the top bit of its word is set.
constexpr QRgb keptBit = 0x80000000u;
static_assert(keptAlpha == 128);

QRgb opaqueInOwnColour(QRgb p) { return qAlpha(p) == 255 ? p : qUnpremultiply(p) | 0xff000000u; }

// Cuts one row between x0 and x1 and lists its runs of kept pixels. Four pixels at a time where
// they agree: most of a repainted area is empty, or a veil too faint to keep, or opaque.
void cutRow(QRgb* row, int x0, int x1, std::vector<Run>& runs) {
    runs.clear();
    int x = x0;
    while (x < x1) {
#if defined(__SSE2__)
        // Sixteen left-out pixels at a time while they last, then four.
        const __m128i zero = _mm_setzero_si128();
        auto* v = reinterpret_cast<__m128i*>(row + x);
        for (; x + 16 <= x1; x += 16, v += 4) {
            const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(v), _mm_loadu_si128(v + 1)),
                                             _mm_or_si128(_mm_loadu_si128(v + 2), _mm_loadu_si128(v + 3)));
            if (_mm_movemask_ps(_mm_castsi128_ps(any)) != 0) break;  // one of them is kept
            _mm_storeu_si128(v, zero);
            _mm_storeu_si128(v + 1, zero);
            _mm_storeu_si128(v + 2, zero);
            _mm_storeu_si128(v + 3, zero);
        }
        for (; x + 4 <= x1; x += 4, ++v) {
            if (_mm_movemask_ps(_mm_castsi128_ps(_mm_loadu_si128(v))) != 0) break;
            _mm_storeu_si128(v, zero);
        }
#endif
        for (; x < x1 && !(row[x] & keptBit); ++x) row[x] = 0;
        if (x == x1) break;
        const int start = x;
#if defined(__SSE2__)
        const __m128i alpha = _mm_set1_epi32(int(0xff000000u));
        for (; x + 4 <= x1; x += 4) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
            if (_mm_movemask_ps(_mm_castsi128_ps(v)) != 0xf) break;  // one of them is left out
            if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(v, alpha), alpha)) == 0xffff) continue;
            for (int i = 0; i < 4; ++i) row[x + i] = opaqueInOwnColour(row[x + i]);
        }
#endif
        for (; x < x1 && (row[x] & keptBit); ++x) row[x] = opaqueInOwnColour(row[x]);
        runs.push_back({start, x});
    }
}

}  // namespace

QRegion cutOpaque(QImage& image, const QRect& area) {
    if (image.format() != QImage::Format_ARGB32_Premultiplied) return {};
    const QRect r = area & image.rect();
    if (r.isEmpty()) return {};

    std::vector<QRect> rects;
    std::vector<Run> previous, current;
    std::size_t bandStart = 0;  // first rectangle of the band that `previous` describes
    for (int y = r.top(); y <= r.bottom(); ++y) {
        cutRow(reinterpret_cast<QRgb*>(image.scanLine(y)), r.left(), r.right() + 1, current);
        if (!current.empty() && current == previous) {
            // Same runs as the row above: grow that band by one row.
            for (std::size_t i = bandStart; i < rects.size(); ++i) rects[i].setBottom(y);
        } else {
            bandStart = rects.size();
            for (const Run& run : current) rects.emplace_back(QPoint(run.x0, y), QPoint(run.x1 - 1, y));
        }
        std::swap(previous, current);
    }
    QRegion region;
    if (!rects.empty()) region.setRects(rects.data(), int(rects.size()));
    return region;
}

void putCut(QPaintDevice& target, const QImage& cut, QPoint at, const QRegion& kept) {
    auto* image = target.devType() == QInternal::Image ? static_cast<QImage*>(&target) : nullptr;
    const QImage::Format format = image ? image->format() : QImage::Format_Invalid;
    if (format == QImage::Format_RGB16 || format == QImage::Format_RGB32 ||
        format == QImage::Format_ARGB32_Premultiplied) {
        const QRect bounds = QRect(at, cut.size()) & image->rect();
        uchar* bits = image->bits();
        const qsizetype stride = image->bytesPerLine();
        for (const QRect& k : kept) {
            const QRect d = k & bounds;
            for (int y = d.top(); y <= d.bottom(); ++y) {
                const auto* src = reinterpret_cast<const QRgb*>(cut.constScanLine(y - at.y())) + (d.left() - at.x());
                uchar* line = bits + y * stride;
                if (format == QImage::Format_RGB16) {
                    auto* dst = reinterpret_cast<quint16*>(line) + d.left();
                    for (int i = 0; i < d.width(); ++i) {
                        const QRgb p = src[i];
                        dst[i] = quint16(((p >> 8) & 0xf800) | ((p >> 5) & 0x07e0) | ((p >> 3) & 0x001f));
                    }
                } else {
                    std::memcpy(line + d.left() * 4, src, std::size_t(d.width()) * 4);
                }
            }
        }
        return;
    }
    QPainter qp(&target);
    qp.setCompositionMode(QPainter::CompositionMode_Source);
    const double dpr = target.devicePixelRatioF();
    // The painter's clip is in logical pixels.
    QRegion clip;
    for (const QRect& k : kept)
        clip += QRectF(k.x() / dpr, k.y() / dpr, k.width() / dpr, k.height() / dpr).toAlignedRect();
    qp.setClipRegion(clip);
    QImage placed = cut;
    placed.setDevicePixelRatio(dpr);
    qp.drawImage(QPointF(at.x() / dpr, at.y() / dpr), placed);
}

QRegion alphaRegion(const QImage& image, const QRect& area, int minAlpha) {
    if (image.format() != QImage::Format_ARGB32_Premultiplied) return QRegion();
    const QRect r = area & image.rect();
    std::vector<QRect> runs;  // one row's runs after another: y-x banded, as setRects wants
    for (int y = r.top(); y <= r.bottom(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = r.left(); x <= r.right();) {
            while (x <= r.right() && qAlpha(row[x]) < minAlpha) ++x;
            const int start = x;
            while (x <= r.right() && qAlpha(row[x]) >= minAlpha) ++x;
            if (x > start) runs.emplace_back(start, y, x - start, 1);
        }
    }
    QRegion out;
    out.setRects(runs.data(), int(runs.size()));
    return out;
}

}  // namespace platform::qt
