// Explicit layer animations: blending of property values, timing curves, and sampling of basic,
// keyframe and group animations.
#include "platform/Animation.h"

#include <algorithm>
#include <cmath>

namespace platform {

namespace {

// `f` is not clamped, so a value outside 0..1 extrapolates past `a` or `b`.
double lerp(double a, double b, double f) { return a + (b - a) * f; }
Point lerp(Point a, Point b, double f) { return {lerp(a.x, b.x, f), lerp(a.y, b.y, f)}; }

// Compares only the number and order of the operations, not their coordinates. This is what lets
// the path blend below walk both element lists with one index.
bool sameStructure(const Path& a, const Path& b) {
    const auto &ea = a.elements(), &eb = b.elements();
    if (ea.size() != eb.size()) return false;
    for (std::size_t i = 0; i < ea.size(); ++i) {
        if (ea[i].op != eb[i].op) return false;
    }
    return true;
}

// Requires `sameStructure(a, b)`: the loop is bounded by `a` alone and reads the points of `b`
// according to the operation found in `a`.
Path lerp(const Path& a, const Path& b, double f) {
    Path out;
    const auto &ea = a.elements(), &eb = b.elements();
    for (std::size_t i = 0; i < ea.size(); ++i) {
        const auto &x = ea[i], &y = eb[i];
        switch (x.op) {
            case Path::Op::move:
                out.moveTo(lerp(x.pts[0], y.pts[0], f));
                break;
            case Path::Op::line:
                out.lineTo(lerp(x.pts[0], y.pts[0], f));
                break;
            case Path::Op::cubic:
                out.cubicTo(lerp(x.pts[0], y.pts[0], f), lerp(x.pts[1], y.pts[1], f), lerp(x.pts[2], y.pts[2], f));
                break;
            case Path::Op::close:
                out.close();
                break;
        }
    }
    return out;
}

// One coordinate of the cubic Bézier curve from 0 to 1 with inner control values c1 and c2.
double bezier(double c1, double c2, double s) {
    double u = 1 - s;
    return 3 * u * u * s * c1 + 3 * u * s * s * c2 + s * s * s;
}

}  // namespace

AnimValue interpolate(const AnimValue& a, const AnimValue& b, double f) {
    // At exactly 0.5 this already picks `b`.
    const AnimValue& step = f < 0.5 ? a : b;
    // Past this check both variants hold the same alternative, so the `std::get` calls on `b`
    // cannot throw.
    if (a.index() != b.index()) return step;
    if (auto x = std::get_if<double>(&a)) return lerp(*x, std::get<double>(b), f);
    if (auto x = std::get_if<Point>(&a)) return lerp(*x, std::get<Point>(b), f);
    if (auto x = std::get_if<Rect>(&a)) {
        const Rect& y = std::get<Rect>(b);
        return Rect{lerp(x->origin, y.origin, f),
                    Size{lerp(x->width(), y.width(), f), lerp(x->height(), y.height(), f)}};
    }
    if (auto x = std::get_if<ColorRef>(&a)) {
        const ColorRef& y = std::get<ColorRef>(b);
        // Either colour may be null, so this must come before the dereferences; fading to "no
        // colour" is therefore a jump, not a fade.
        if (!*x || !y) return step;
        return Color::srgb(lerp((*x)->red, y->red, f), lerp((*x)->green, y->green, f), lerp((*x)->blue, y->blue, f),
                           lerp((*x)->alpha, y->alpha, f));
    }
    // Path is the only alternative left here. A type added to AnimValue needs its own branch
    // above, or this `std::get` throws.
    const Path& pa = std::get<Path>(a);
    const Path& pb = std::get<Path>(b);
    if (!sameStructure(pa, pb)) return step;
    return lerp(pa, pb, f);
}

double applyTiming(Timing timing, double fraction) {
    if (fraction <= 0) return 0;
    if (fraction >= 1) return 1;
    if (timing == Timing::linear) return fraction;
    // Ease-out: x(s) = fraction solved for the curve parameter s by bisection (x is monotonic on
    // [0, 1]; its slope is 0 at s = 0, which rules out a plain Newton step), then y(s).
    constexpr double x1 = 0, x2 = 0.58, y1 = 0, y2 = 1;
    // Each pass halves the bracket around s, leaving a width of 2^-48. For fraction 0.5, the first
    // mid 0.5 gives x = 0.3425, too low, so lo becomes 0.5; s settles near 0.626 and the result is
    // about 0.68.
    double lo = 0, hi = 1;
    for (int i = 0; i < 48; ++i) {
        double mid = 0.5 * (lo + hi);
        if (bezier(x1, x2, mid) < fraction) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return bezier(y1, y2, 0.5 * (lo + hi));
}

bool Animation::sampleAt(double t, std::vector<std::pair<std::string, AnimValue>>& out) const {
    // Also protects the division below: with a zero duration the active interval is empty, so the
    // function returns here.
    if (!isActiveAt(t)) return false;
    sample(applyTiming(timing, (t - beginTime) / duration), out);
    return true;
}

void BasicAnimation::sample(double fraction, std::vector<std::pair<std::string, AnimValue>>& out) const {
    out.emplace_back(keyPath, interpolate(from, to, fraction));
}

void KeyframeAnimation::sample(double fraction, std::vector<std::pair<std::string, AnimValue>>& out) const {
    if (values.empty()) return;
    const std::size_t n = values.size();
    // Must precede any use of `keyTime`, whose even spacing divides by n - 1.
    if (n == 1) {
        out.emplace_back(keyPath, values[0]);
        return;
    }
    // Key times as given when there is one per value, else evenly spaced.
    auto keyTime = [&](std::size_t i) { return keyTimes.size() == n ? keyTimes[i] : double(i) / double(n - 1); };
    if (fraction <= keyTime(0)) {
        out.emplace_back(keyPath, values[0]);
        return;
    }
    // Finds the first segment ending after `fraction`. Three evenly spaced values at 0.75 use the
    // second segment (0.5 to 1) with local 0.5. Two equal key times make a jump: at that time the
    // later value shows.
    for (std::size_t i = 0; i + 1 < n; ++i) {
        double t0 = keyTime(i), t1 = keyTime(i + 1);
        if (fraction < t1) {
            double local = t1 > t0 ? (fraction - t0) / (t1 - t0) : 1.0;
            out.emplace_back(keyPath, interpolate(values[i], values[i + 1], local));
            return;
        }
    }
    // At or past the last key time the last value holds, which matters when the given times end
    // before 1.
    out.emplace_back(keyPath, values[n - 1]);
}

void AnimationGroup::sample(double fraction, std::vector<std::pair<std::string, AnimValue>>& out) const {
    for (const auto& a : animations) {
        // Calls `sample`, not `sampleAt`, which would apply the child's own clock. Results are
        // appended in list order, and null entries are skipped.
        if (a) a->sample(fraction, out);
    }
}

std::shared_ptr<Animation> AnimationGroup::clone() const {
    // The copy constructor shares the child pointers, so each is replaced by its own clone;
    // otherwise changing a child of the copy would also change the original's.
    auto copy = std::make_shared<AnimationGroup>(*this);
    for (auto& a : copy->animations) {
        if (a) a = a->clone();
    }
    return copy;
}

}  // namespace platform
