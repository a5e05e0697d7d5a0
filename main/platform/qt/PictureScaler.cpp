// The direct picture drawing: column and row tables of the sampling, a horizontal pass per source
// row needed, a vertical blend per image row, and the rounded coverage at the row ends only.
#include "platform/qt/PictureScaler.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform::qt {

namespace {

// x · a / 255 for each byte of x, a in 0 … 255 (the usual rounded approximation).
inline std::uint32_t byteMul(std::uint32_t x, std::uint32_t a) {
    std::uint32_t rb = (x & 0x00ff00ffu) * a;
    rb = ((rb + ((rb >> 8) & 0x00ff00ffu) + 0x00800080u) >> 8) & 0x00ff00ffu;
    std::uint32_t ag = ((x >> 8) & 0x00ff00ffu) * a;
    ag = (ag + ((ag >> 8) & 0x00ff00ffu) + 0x00800080u) & 0xff00ff00u;
    return rb | ag;
}

// a · (256 − w) / 256 + b · w / 256 for each byte, w in 0 … 256.
inline std::uint32_t lerp(std::uint32_t a, std::uint32_t b, std::uint32_t w) {
    const std::uint32_t v = 256 - w;
    const std::uint32_t rb = (((a & 0x00ff00ffu) * v + (b & 0x00ff00ffu) * w) >> 8) & 0x00ff00ffu;
    const std::uint32_t ag = (((a >> 8) & 0x00ff00ffu) * v + ((b >> 8) & 0x00ff00ffu) * w) & 0xff00ff00u;
    return rb | ag;
}

// Source over: s on d, both premultiplied.
inline std::uint32_t over(std::uint32_t s, std::uint32_t d) {
    const std::uint32_t a = s >> 24;
    if (a == 255) return s;
    if (a == 0) return d;
    return s + byteMul(d, 255 - a);
}

#if defined(__SSE2__)
// lerp for four pixels at once, wa = 256 − w and wb = w in every 16-bit lane.
inline __m128i lerp4(__m128i a, __m128i b, __m128i wa, __m128i wb) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i lo = _mm_srli_epi16(
        _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(a, zero), wa), _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), wb)),
        8);
    const __m128i hi = _mm_srli_epi16(
        _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(a, zero), wa), _mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), wb)),
        8);
    return _mm_packus_epi16(lo, hi);
}
#endif

// Where one image column or row samples: the two neighbouring source pixels and the weight of
// the second, in 1/256.
struct Tap {
    int i0, i1;
    std::uint32_t w;
};

// Taps for image pixels first … first + count − 1 along one axis. `start` is the source
// coordinate in the whole picture's pixels where the target begins (`origin`), `scale` source
// pixels per image pixel, `offset` the surface's place in the picture; samples are taken from
// the surface's pixels lo … hi only.
std::vector<Tap> taps(int first, int count, double origin, double start, double scale, int offset, int lo, int hi,
                      bool linear) {
    std::vector<Tap> out(std::size_t(std::max(0, count)));
    for (int k = 0; k < count; ++k) {
        const double s = start + (first + k + 0.5 - origin) * scale;  // at the pixel's centre
        Tap t;
        if (linear) {
            const double below = std::floor(s - 0.5);
            const double frac = s - 0.5 - below;
            const long i = long(below) - offset;
            t.i0 = int(std::clamp<long>(i, lo, hi));
            t.i1 = int(std::clamp<long>(i + 1, lo, hi));
            t.w = std::uint32_t(std::lround(frac * 256));
        } else {
            const long i = long(std::floor(s)) - offset;
            t.i0 = t.i1 = int(std::clamp<long>(i, lo, hi));
            t.w = 0;
        }
        out[std::size_t(k)] = t;
    }
    return out;
}

// A run of image columns [first, first + periods · L) whose taps repeat every L columns one
// source pixel further on, blending neighbours: a magnification by a whole factor L. Its columns
// are stretched four periods at a time.
struct Periodic {
    int first = 0, periods = 0, factor = 0;
};

Periodic periodicRun(const std::vector<Tap>& columns, double scale) {
    Periodic run;
    const double factor = std::round(1 / scale);
    if (factor < 1 || factor > 4 || std::abs(factor * scale - 1) > 1e-9) return run;
    const int L = int(factor), n = int(columns.size());
    int a = 0;
    while (a < n && columns[std::size_t(a)].i1 != columns[std::size_t(a)].i0 + 1) ++a;
    int j = a;
    for (; j < n; ++j) {
        const Tap& t = columns[std::size_t(j)];
        const Tap& base = columns[std::size_t(a + (j - a) % L)];
        const int m = (j - a) / L;
        if (t.i0 != base.i0 + m || t.i1 != base.i0 + m + 1 || t.w != base.w) break;
    }
    run.first = a;
    run.periods = (j - a) / L;
    run.factor = L;
    return run;
}

// Stretches one source row `src` across `out` by its column taps, the periodic run four
// periods at a time.
void stretchRow(std::uint32_t* out, const std::uint32_t* src, const std::vector<Tap>& columns, const Periodic& run) {
    const int n = int(columns.size());
    auto one = [&](int i) {
        const Tap& t = columns[std::size_t(i)];
        out[i] = t.w ? lerp(src[t.i0], src[t.i1], t.w) : src[t.i0];
    };
    int i = 0;
#if defined(__SSE2__)
    if (run.periods >= 4) {
        const int L = run.factor;
        for (; i < run.first; ++i) one(i);
        __m128i wa[4], wb[4];
        const std::uint32_t* from[4];
        for (int k = 0; k < L; ++k) {
            const Tap& t = columns[std::size_t(run.first + k)];
            wa[k] = _mm_set1_epi16(short(256 - t.w));
            wb[k] = _mm_set1_epi16(short(t.w));
            from[k] = src + t.i0;
        }
        int m = 0;
        for (; m + 4 <= run.periods; m += 4) {
            __m128i v[4];
            for (int k = 0; k < L; ++k) {
                v[k] = lerp4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from[k] + m)),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(from[k] + m + 1)), wa[k], wb[k]);
            }
            std::uint32_t* o = out + run.first + m * L;
            if (L == 2) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi32(v[0], v[1]));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 4), _mm_unpackhi_epi32(v[0], v[1]));
            } else {
                alignas(16) std::uint32_t px[4][4];
                for (int k = 0; k < L; ++k) _mm_store_si128(reinterpret_cast<__m128i*>(px[k]), v[k]);
                for (int q = 0; q < 4; ++q)
                    for (int k = 0; k < L; ++k) o[q * L + k] = px[k][q];
            }
        }
        i = run.first + m * L;
    }
#endif
    for (; i < n; ++i) one(i);
}

// Coverage (0 … 255) of the image pixel whose centre is (x, y) by the rounded rectangle.
std::uint32_t coverage(double x, double y, const QRectF& r, double radius) {
    const double cx = std::clamp(x, r.left() + radius, r.right() - radius);
    const double cy = std::clamp(y, r.top() + radius, r.bottom() - radius);
    // Distance inside the edge: the radius less the distance from the corner's centre around a
    // corner, the distance to the nearer side elsewhere.
    const double inside = radius > 0 ? radius - std::hypot(x - cx, y - cy)
                                     : std::min({x - r.left(), r.right() - x, y - r.top(), r.bottom() - y});
    return std::uint32_t(std::lround(std::clamp(inside + 0.5, 0.0, 1.0) * 255));
}

// One image row out of two stretched source rows: a[i] · (256 − w) + b[i] · w, then coverage,
// the colour below and source over onto `out`, for pixels [0, n). Pixels [full0, full1) are
// wholly covered.
void blendRow(std::uint32_t* out, const std::uint32_t* a, const std::uint32_t* b, std::uint32_t w, int n, int full0,
              int full1, const std::uint32_t* cover, const std::optional<QRgb>& under) {
    auto finish = [&](int i, std::uint32_t v) {
        if (under) v = over(v, *under);
        if (i < full0 || i >= full1) v = byteMul(v, cover[i]);
        out[i] = over(v, out[i]);
    };
    int i = 0;
    for (; i < full0 && i < n; ++i) finish(i, w ? lerp(a[i], b[i], w) : a[i]);
#if defined(__SSE2__)
    const __m128i alpha = _mm_set1_epi32(int(0xff000000u));
    const __m128i wb = _mm_set1_epi16(short(w)), wa = _mm_set1_epi16(short(256 - w));
    for (; i + 4 <= full1; i += 4) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        if (w) v = lerp4(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i)), wa, wb);
        // Opaque pixels, the usual case, replace what is there.
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(v, alpha), alpha)) == 0xffff) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
            continue;
        }
        alignas(16) std::uint32_t px[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(px), v);
        for (int k = 0; k < 4; ++k) finish(i + k, px[k]);
    }
#endif
    for (; i < n; ++i) finish(i, w ? lerp(a[i], b[i], w) : a[i]);
}

}  // namespace

bool drawPictureInto(QImage& image, const PictureDraw& d) {
    if (image.format() != QImage::Format_ARGB32_Premultiplied || !d.surface || !d.surface->pixels()) return false;
    const Surface& s = *d.surface;
    if (s.width() <= 0 || s.height() <= 0 || !(d.sx1 > d.sx0) || !(d.sy1 > d.sy0)) return false;
    if (!(d.target.width() > 0) || !(d.target.height() > 0)) return false;
    // Image pixels whose centres lie in the target and the clip.
    const QRectF area = d.target.intersected(d.clip).intersected(QRectF(image.rect()));
    const int x0 = int(std::ceil(area.left() - 0.5)), x1 = int(std::ceil(area.right() - 0.5));
    const int y0 = int(std::ceil(area.top() - 0.5)), y1 = int(std::ceil(area.bottom() - 0.5));
    if (x1 <= x0 || y1 <= y0) return true;
    const int n = x1 - x0;

    const SurfacePlace& place = s.place();
    const double scaleX = (d.sx1 - d.sx0) / d.target.width(), scaleY = (d.sy1 - d.sy0) / d.target.height();
    // Samples come from the pixels the source rectangle touches, as far as the surface has them:
    // beyond them the nearest one repeats. An edge a rounding error past a pixel boundary does not
    // touch the next pixel, so that a part of a picture, whose rectangle is worked out anew,
    // samples as the whole one does.
    auto limits = [](double from, double to, int size) {
        constexpr double slack = 1e-7;
        const int lo = int(std::clamp(std::floor(from + slack), 0.0, double(size - 1)));
        return std::pair{lo, int(std::clamp(std::ceil(to - slack) - 1, double(lo), double(size - 1)))};
    };
    const auto [loX, hiX] = limits(d.sx0, d.sx1, s.width());
    const auto [loY, hiY] = limits(d.sy0, d.sy1, s.height());
    const std::vector<Tap> columns = taps(x0, n, d.target.left(), d.sx0 + place.x, scaleX, place.x, loX, hiX, d.linear);
    const std::vector<Tap> rows =
        taps(y0, y1 - y0, d.target.top(), d.sy0 + place.y, scaleY, place.y, loY, hiY, d.linear);
    const double radius = std::clamp(d.radius, 0.0, 0.5 * std::min(d.target.width(), d.target.height()));

    const Periodic run = d.linear ? periodicRun(columns, scaleX) : Periodic{};
    // Source rows stretched across, kept while the next image rows still need them.
    std::vector<std::uint32_t> stretched[2] = {std::vector<std::uint32_t>(std::size_t(n)),
                                               std::vector<std::uint32_t>(std::size_t(n))};
    int held[2] = {-1, -1};
    auto row = [&](int index) -> const std::uint32_t* {
        for (int k = 0; k < 2; ++k)
            if (held[k] == index) return stretched[k].data();
        // Replace the one the current row does not use.
        const int k = (held[0] == -1 || (held[1] != -1 && held[0] < held[1])) ? 0 : 1;
        held[k] = index;
        const auto* src = reinterpret_cast<const std::uint32_t*>(s.pixels() + std::size_t(index) * s.stride());
        stretchRow(stretched[k].data(), src, columns, run);
        return stretched[k].data();
    };

    std::vector<std::uint32_t> cover(std::size_t(n), 255);
    for (int y = y0; y < y1; ++y) {
        const Tap& t = rows[std::size_t(y - y0)];
        const std::uint32_t* a = row(t.i0);
        const std::uint32_t* b = t.w ? row(t.i1) : a;
        // Coverage falls below full only near the target's edges: it is worked out from both ends
        // of the row until it is full.
        const double cy = y + 0.5;
        int full0 = 0, full1 = n;
        while (full0 < n && (cover[std::size_t(full0)] = coverage(x0 + full0 + 0.5, cy, d.target, radius)) < 255)
            ++full0;
        while (full1 > full0 &&
               (cover[std::size_t(full1 - 1)] = coverage(x0 + full1 - 1 + 0.5, cy, d.target, radius)) < 255)
            --full1;
        auto* out = reinterpret_cast<std::uint32_t*>(image.scanLine(y)) + x0;
        blendRow(out, a, b, t.w, n, full0, full1, cover.data(), d.under);
    }
    return true;
}

}  // namespace platform::qt
