// Explicit layer animations: basic (from, to), keyframe (values at key times) and groups, with
// linear or ease-out timing. An animation changes only what a layer shows while it runs.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/Color.h"
#include "platform/Geometry.h"
#include "platform/Path.h"

namespace platform {

// A value of an animatable property. A null ColorRef means "no colour".
using AnimValue = std::variant<double, Point, Rect, ColorRef, Path>;

// Linear blend of two values of the same kind; values that cannot be blended (different kinds,
// a missing colour, paths of different shapes) switch from `a` to `b` at the half-way point.
AnimValue interpolate(const AnimValue& a, const AnimValue& b, double f);

enum class Timing { linear, easeOut };

// Maps a fraction of elapsed time to a fraction of progress (ease-out: the cubic curve with
// control points (0, 0) and (0.58, 1)).
double applyTiming(Timing timing, double fraction);

class Animation {
public:
    virtual ~Animation() = default;

    double duration = 0.25;  // seconds
    Timing timing = Timing::linear;
    double beginTime = 0;  // media time; set when the animation is added to a layer

    // The values that this animation shows at progress `fraction` (0..1, timing already applied by
    // the caller for this level), appended as (key path, value) pairs.
    virtual void sample(double fraction, std::vector<std::pair<std::string, AnimValue>>& out) const = 0;
    virtual std::shared_ptr<Animation> clone() const = 0;

    // Samples at media time `t` (begin time and timing applied); nothing before it begins or
    // once it has ended.
    bool sampleAt(double t, std::vector<std::pair<std::string, AnimValue>>& out) const;
    bool isActiveAt(double t) const { return t >= beginTime && t < beginTime + duration; }
    bool hasEndedAt(double t) const { return t >= beginTime + duration; }
};

class BasicAnimation : public Animation {
public:
    explicit BasicAnimation(std::string keyPath) : keyPath(std::move(keyPath)) {}
    std::string keyPath;
    AnimValue from = 0.0;
    AnimValue to = 0.0;

    void sample(double fraction, std::vector<std::pair<std::string, AnimValue>>& out) const override;
    std::shared_ptr<Animation> clone() const override { return std::make_shared<BasicAnimation>(*this); }
};

class KeyframeAnimation : public Animation {
public:
    explicit KeyframeAnimation(std::string keyPath) : keyPath(std::move(keyPath)) {}
    std::string keyPath;
    std::vector<AnimValue> values;
    std::vector<double> keyTimes;  // fractions of the duration, one per value; empty: evenly spaced

    void sample(double fraction, std::vector<std::pair<std::string, AnimValue>>& out) const override;
    std::shared_ptr<Animation> clone() const override { return std::make_shared<KeyframeAnimation>(*this); }
};

// The animations of a group span the whole group: their own duration, timing and begin time are
// not used; they are sampled at the group's progress.
class AnimationGroup : public Animation {
public:
    std::vector<std::shared_ptr<Animation>> animations;

    void sample(double fraction, std::vector<std::pair<std::string, AnimValue>>& out) const override;
    std::shared_ptr<Animation> clone() const override;
};

}  // namespace platform
