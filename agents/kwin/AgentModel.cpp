// The agent's model: the protocol's dictionaries checked and turned into sprites, tracks, the
// lens and the taken rectangles.
#include "AgentModel.h"

#include <QSet>
#include <algorithm>
#include <cmath>

#include "../protocol/AgentProtocol.h"

namespace spotlumen::agent {

namespace {

// Exact types only: a boolean or a string such as "5" would convert to a double in Qt but is
// refused here.
bool isNumber(const QVariant& v) {
    switch (v.userType()) {
        case QMetaType::Double:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
            return true;
        default:
            return false;
    }
}

// Reads one field into `out`; a field of the wrong type or out of range is a fault.
class Reader {
public:
    // An absent key leaves `out` as it was, so callers fill it with the present value or a default
    // first. The first fault sticks and turns the later reads into no-ops, which lets a caller
    // read many fields and ask ok() once at the end.
    explicit Reader(const QVariantMap& map, QString where) : map_(map), where_(std::move(where)) {}

    bool has(const char* key) const { return map_.contains(QLatin1String(key)); }
    const QString& fault() const { return fault_; }
    bool ok() const { return fault_.isEmpty(); }

    void real(const char* key, double& out, double lo, double hi) {
        auto it = map_.find(QLatin1String(key));
        if (it == map_.end() || !ok()) return;
        if (!isNumber(*it)) return fail(key, "is not a number");
        const double v = it->toDouble();
        // Both bounds are allowed. NaN has to be caught by isfinite, since it is neither below lo
        // nor above hi.
        if (!std::isfinite(v) || v < lo || v > hi) return fail(key, "is out of range");
        out = v;
    }
    void integer(const char* key, int& out, int lo, int hi) {
        // Goes through real() for the type and range checks. As lo and hi are ints, a value that
        // passes them fits the cast; 3.0 is taken as 3, while 3.5 is a fault.
        double v = out;
        real(key, v, lo, hi);
        if (ok() && has(key)) {
            if (v != std::floor(v)) return fail(key, "is not a whole number");
            out = static_cast<int>(v);
        }
    }
    void boolean(const char* key, bool& out) {
        auto it = map_.find(QLatin1String(key));
        if (it == map_.end() || !ok()) return;
        if (it->userType() != QMetaType::Bool) return fail(key, "is not a boolean");
        out = it->toBool();
    }
    void bytes(const char* key, std::optional<QByteArray>& out) {
        auto it = map_.find(QLatin1String(key));
        if (it == map_.end() || !ok()) return;
        if (it->userType() != QMetaType::QByteArray) return fail(key, "is not a byte array");
        out = it->toByteArray();
    }
    // A list of numbers of `count` entries, or of any length up to `max` when `count` is 0.
    void reals(const char* key, std::optional<QVector<double>>& out, int count, int max) {
        auto it = map_.find(QLatin1String(key));
        if (it == map_.end() || !ok()) return;
        if (it->userType() != QMetaType::QVariantList) return fail(key, "is not a list of numbers");
        const QVariantList list = it->toList();
        // An empty list passes when `count` is 0; callers that need entries check for that
        // themselves.
        if ((count && list.size() != count) || list.size() > max) return fail(key, "has the wrong length");
        QVector<double> values;
        for (const QVariant& v : list) {
            if (!isNumber(v) || !std::isfinite(v.toDouble())) return fail(key, "holds something else than numbers");
            values.push_back(v.toDouble());
        }
        out = values;
    }
    void rect(const char* key, std::optional<QRectF>& out) {
        std::optional<QVector<double>> v;
        reals(key, v, 4, 4);
        // Empty when the key is absent or reals() has found a fault; in both cases `out` stays as
        // it was.
        if (!v) return;
        const QVector<double>& r = *v;
        // Zero width or height is accepted here; setLens refuses it later for a visible lens.
        if (r[2] < 0 || r[3] < 0 || std::fabs(r[0]) > 1e6 || std::fabs(r[1]) > 1e6 || r[2] > 1e6 || r[3] > 1e6)
            return fail(key, "is not a rectangle");
        out = QRectF(r[0], r[1], r[2], r[3]);
    }
    void fail(const char* key, const char* why) {
        // Keeps the first reason only, since later ones may merely follow from it.
        if (ok()) fault_ = QStringLiteral("%1: %2 %3").arg(where_, QLatin1String(key), QLatin1String(why));
    }

private:
    // A reference, so the dictionary must outlive the Reader; callers keep it in a local variable.
    const QVariantMap& map_;
    QString where_;
    QString fault_;
};

constexpr double coordinateLimit = 1e6;

// A BGRA picture of w × h from `bytes`, or a fault.
std::optional<QString> readImage(const QByteArray& bytes, int w, int h, QImage& out) {
    if (w <= 0 || h <= 0 || w > maxImageSide || h > maxImageSide) return QStringLiteral("image size out of range");
    // Rows are packed at four bytes a pixel, so 10 × 10 needs exactly 400 bytes. Widening w first
    // keeps the product from overflowing an int. QImage reads straight from the buffer, so a
    // shorter one would be read past its end.
    if (bytes.size() != qsizetype(w) * h * 4) return QStringLiteral("image bytes do not match its size");
    // A deep copy: the bytes belong to the message.
    QImage image =
        QImage(reinterpret_cast<const uchar*>(bytes.constData()), w, h, w * 4, QImage::Format_ARGB32_Premultiplied)
            .copy();
    // copy() gives a null image when it cannot get the memory. `out` is written only after this,
    // so a failure keeps the earlier picture.
    if (image.isNull()) return QStringLiteral("image too large");
    out = image;
    return std::nullopt;
}

// `out` may be partly filled when a fault is returned, so the caller must throw it away then, as
// readSprite does.
std::optional<QString> readTrack(const QVariant& value, double now, Track& out) {
    if (value.userType() != QMetaType::QVariantMap) return QStringLiteral("animation is not a dictionary");
    const QVariantMap map = value.toMap();
    Reader r(map, QStringLiteral("animation"));
    const QVariant key = map.value(QLatin1String(animation::key));
    if (key.userType() != QMetaType::QString) return QStringLiteral("animation: key is not a string");
    if (key.toString() == QLatin1String("opacity")) {
        out.key = Track::Key::opacity;
    } else if (key.toString() == QLatin1String("scale")) {
        out.key = Track::Key::scale;
    } else {
        return QStringLiteral("animation: unknown key");
    }
    std::optional<QVector<double>> values, times;
    r.reals(animation::values, values, 0, maxKeyframes);
    r.reals(animation::times, times, 0, maxKeyframes);
    double duration = 0, elapsed = 0;
    int timing = 0;
    r.real(animation::duration, duration, 0, 3600);
    r.real(animation::elapsed, elapsed, -3600, 3600);
    r.integer(animation::timing, timing, 0, 1);
    if (!r.ok()) return r.fault();
    if (!values || values->isEmpty()) return QStringLiteral("animation: no values");
    // The range above lets 0 through, and a missing duration stays 0; sample() divides by it, so
    // both are refused here.
    if (duration <= 0) return QStringLiteral("animation: duration not positive");
    for (double v : *values) {
        if (std::fabs(v) > 1e3) return QStringLiteral("animation: value out of range");
    }
    QVector<double> t;
    if (times && !times->isEmpty()) {
        if (times->size() != values->size()) return QStringLiteral("animation: times do not match values");
        // Starting from 0 also refuses a negative first time. Equal neighbours are allowed and
        // make a jump; the first need not be 0 nor the last 1.
        double last = 0;
        for (double f : *times) {
            if (f < last || f > 1) return QStringLiteral("animation: times do not rise from 0 to 1");
            last = f;
        }
        t = *times;
    } else {
        const int n = values->size();
        // Without times the values are spread evenly: three values get 0, 0.5 and 1. A single
        // value gets 0, which avoids dividing by zero.
        for (int i = 0; i < n; ++i) t.push_back(n == 1 ? 0 : double(i) / (n - 1));
    }
    out.values = *values;
    out.times = t;
    out.duration = duration;
    // Turns the client's relative time into the agent's clock. With now at 20, an elapsed of 0.5
    // gives a begin of 19.5, already under way; an elapsed of -1 gives 21, a start one second
    // ahead.
    out.begin = now - elapsed;
    out.easeOut = timing == 1;
    return std::nullopt;
}

// Checks one sprite dictionary and applies it to `s` (a copy: the caller keeps it only when
// every sprite of the message is sound).
std::optional<QString> readSprite(const QVariantMap& map, double now, Sprite& s) {
    Reader r(map, QStringLiteral("sprite %1").arg(s.id));
    r.integer(sprite::z, s.z, -1000000000, 1000000000);
    // Seeded from the sprite, so a dictionary with only x moves it sideways and keeps its y. The
    // offset below works the same way.
    double x = s.anchor.x(), y = s.anchor.y();
    r.real(sprite::x, x, -coordinateLimit, coordinateLimit);
    r.real(sprite::y, y, -coordinateLimit, coordinateLimit);
    s.anchor = QPointF(x, y);
    r.boolean(sprite::pointer, s.onPointer);
    std::optional<QRectF> clip;
    r.rect(sprite::clip, clip);
    if (clip) s.clip = clip;
    double ox = s.imageOffset.x(), oy = s.imageOffset.y();
    r.real(sprite::left, ox, -coordinateLimit, coordinateLimit);
    r.real(sprite::top, oy, -coordinateLimit, coordinateLimit);
    s.imageOffset = QPointF(ox, oy);
    r.real(sprite::density, s.density, 0.001, 16);
    r.real(sprite::opacity, s.opacity, 0, 1);
    r.real(sprite::scale, s.scale, 0, 100);
    r.boolean(sprite::hidden, s.hidden);
    std::optional<QByteArray> image;
    r.bytes(sprite::image, image);
    int w = 0, h = 0;
    r.integer(sprite::width, w, 0, maxImageSide);
    r.integer(sprite::height, h, 0, maxImageSide);
    // Comes before the picture is read, so w and h are known to be in range by then.
    if (!r.ok()) return r.fault();
    if (image) {
        // Empty bytes take the picture away and need no width or height. Without the key the old
        // picture stays.
        if (image->isEmpty()) {
            s.image = QImage();
        } else if (auto fault = readImage(*image, w, h, s.image)) {
            return QStringLiteral("sprite %1: %2").arg(s.id).arg(*fault);
        }
        // Kept apart from the image because takeImage() later drops the pixels while extent()
        // still needs the size.
        s.imageSize = s.image.size();
    }
    auto anims = map.find(QLatin1String(sprite::animations));
    if (anims != map.end()) {
        if (anims->userType() != QMetaType::QVariantList)
            return QStringLiteral("sprite %1: anims is not a list").arg(s.id);
        const QVariantList list = anims->toList();
        if (list.size() > maxAnimations) return QStringLiteral("sprite %1: too many animations").arg(s.id);
        QVector<Track> tracks;
        for (const QVariant& v : list) {
            Track t;
            if (auto fault = readTrack(v, now, t)) return QStringLiteral("sprite %1: %2").arg(s.id).arg(*fault);
            tracks.push_back(t);
        }
        // The list replaces all earlier tracks: an empty one stops every animation, while leaving
        // the key out lets them run on.
        s.tracks = tracks;
    }
    return std::nullopt;
}

}  // namespace

// Time is the curve's x and progress its y, both given by a parameter s, so s has to be found for
// the x first. At s = 0.5, x is 0.3425 and y is 0.5: about a third of the time brings half the
// way.
double easeOut(double fraction) {
    if (fraction <= 0) return 0;
    if (fraction >= 1) return 1;
    // x(s) solved for the curve parameter by bisection (its slope is 0 at s = 0), then y(s).
    auto bezier = [](double p1, double p2, double s) {
        const double u = 1 - s;
        return 3 * u * u * s * p1 + 3 * u * s * s * p2 + s * s * s;
    };
    double lo = 0, hi = 1;
    // x rises with s, so halving the interval closes in on the one solution; 40 rounds leave a
    // width of 2^-40. Newton's method would divide by a slope near 0 close to the start.
    for (int i = 0; i < 40; ++i) {
        const double mid = 0.5 * (lo + hi);
        (bezier(0, 0.58, mid) < fraction ? lo : hi) = mid;
    }
    return bezier(0, 1, 0.5 * (lo + hi));
}

std::optional<double> Track::sample(double t) const {
    // The end is exclusive, matching endedAt(), so a track never both shows a value and counts as
    // ended. This also keeps a default track's duration of 0 from reaching the division.
    if (t < begin || t >= begin + duration || values.isEmpty()) return std::nullopt;
    double f = (t - begin) / duration;
    if (easeOut) f = spotlumen::agent::easeOut(f);
    // Before the first time the first value holds; past the last time the last value holds until
    // the duration is over.
    if (f <= times.front()) return values.front();
    for (int i = 1; i < values.size(); ++i) {
        // Takes the first segment that reaches f. With times 0, 0.5, 0.5, 1 and values 0, 0, 1, 1,
        // f = 0.5 still gives 0 and anything just past it gives 1.
        if (f <= times[i]) {
            const double span = times[i] - times[i - 1];
            const double u = span > 0 ? (f - times[i - 1]) / span : 1;
            return values[i - 1] + (values[i] - values[i - 1]) * u;
        }
    }
    return values.back();
}

namespace {
// Later tracks win over earlier ones for the same key, but only while they run. With none running
// the model's value shows, so an animation leaves nothing behind when it ends.
double valueAt(const Sprite& s, Track::Key key, double model, double t) {
    double v = model;
    for (const Track& track : s.tracks) {
        if (track.key != key) continue;
        if (auto shown = track.sample(t)) v = *shown;
    }
    return v;
}
}  // namespace

double Sprite::opacityAt(double t) const {
    // Keyframes may lie anywhere within ±1000, so the result is brought back into range here;
    // scaleAt does the same against negative scales.
    return std::clamp(valueAt(*this, Track::Key::opacity, opacity, t), 0.0, 1.0);
}
double Sprite::scaleAt(double t) const { return std::max(0.0, valueAt(*this, Track::Key::scale, scale, t)); }

// A track that has not begun yet counts as animating too, so a delayed start is not missed.
bool Sprite::animatingAt(double t) const {
    return std::any_of(tracks.begin(), tracks.end(), [t](const Track& track) { return !track.endedAt(t); });
}

// Values between two keyframes never exceed the larger of them, so looking at the keyframes is
// enough. Ended tracks still count, as they stay in the list.
double Sprite::maxScale() const {
    double m = scale;
    for (const Track& track : tracks) {
        if (track.key != Track::Key::scale) continue;
        for (double v : track.values) m = std::max(m, v);
    }
    return m;
}

QRectF Sprite::extent(QPointF anchorNow, double maxScale) const {
    if (imageSize.isEmpty()) return QRectF();
    const QSizeF size(imageSize.width() / density, imageSize.height() / density);
    // The offset scales with the size, so the picture grows around its anchor. A 200 × 100 image
    // at density 2 with offset (-10, -10), anchor (100, 100) and scale 1.5 covers 150 × 75 from
    // (85, 85).
    const QRectF r(anchorNow + imageOffset * maxScale, size * maxScale);
    return clip ? r.intersected(*clip) : r;
}

// Works on copies in `changed` and touches sprites_ only after the last check, which is what makes
// a refused message leave the sprites alone. Keep new checks above the insert loop.
std::optional<QString> Model::update(const QVariantList& sprites, const QVector<quint32>& removed, double now) {
    if (sprites.size() > maxSprites || removed.size() > maxSprites) return QStringLiteral("too many sprites");
    QHash<quint32, Sprite> changed;
    for (const QVariant& v : sprites) {
        if (v.userType() != QMetaType::QVariantMap) return QStringLiteral("a sprite is not a dictionary");
        const QVariantMap map = v.toMap();
        const QVariant id = map.value(QLatin1String(sprite::id));
        if (id.userType() != QMetaType::UInt || id.toUInt() == 0) return QStringLiteral("a sprite has no id");
        const quint32 key = id.toUInt();
        // A second dictionary for the same id builds on the first one's result. An unknown id
        // starts from a default Sprite, so the same call both adds and changes.
        Sprite s = changed.contains(key) ? changed.value(key) : sprites_.value(key);
        s.id = key;
        if (auto fault = readSprite(map, now, s)) return fault;
        // Counts up even if the message is refused later; serials only need to differ, not to be
        // consecutive.
        if (map.contains(QLatin1String(sprite::image))) s.imageSerial = ++serial_;
        changed.insert(key, s);
    }
    if (sprites_.size() + changed.size() > maxSprites) return QStringLiteral("too many sprites");
    for (auto it = changed.begin(); it != changed.end(); ++it) sprites_.insert(it.key(), it.value());
    // Removal comes after insertion, so an id in both lists ends up gone. Ids that are not held
    // are ignored.
    for (quint32 id : removed) sprites_.remove(id);
    // Any accepted update ends the released state, even one with no sprites in it.
    released_ = false;
    return std::nullopt;
}

std::optional<QString> Model::setLens(const QVariantMap& map) {
    // Starts from the current lens, so fields left out keep their values, and a fault drops the
    // copy.
    Lens next = lens_;
    Reader r(map, QStringLiteral("lens"));
    r.boolean(lens::visible, next.visible);
    r.integer(lens::z, next.z, -1000000000, 1000000000);
    std::optional<QRectF> target, source;
    r.rect(lens::target, target);
    r.rect(lens::source, source);
    std::optional<QByteArray> mask;
    r.bytes(lens::mask, mask);
    int w = 0, h = 0;
    r.integer(lens::width, w, 0, maxImageSide);
    r.integer(lens::height, h, 0, maxImageSide);
    if (!r.ok()) return r.fault();
    if (target) next.target = *target;
    if (source) next.source = *source;
    if (mask) {
        if (mask->isEmpty()) {
            next.mask = QImage();
        } else if (auto fault = readImage(*mask, w, h, next.mask)) {
            return QStringLiteral("lens: %1").arg(*fault);
        }
        // Shares its counter with the sprites' images. An emptied mask gets a new serial too, so
        // the drawing side can tell that it changed.
        next.maskSerial = ++serial_;
    }
    // Judges the merged result: a message with only the visible field is enough once both
    // rectangles were set earlier.
    if (next.visible && (next.target.isEmpty() || next.source.isEmpty()))
        return QStringLiteral("lens: a visible lens needs a target and a source");
    lens_ = next;
    return std::nullopt;
}

std::optional<QString> Model::setTaking(const QVector<double>& rects) {
    // An empty list passes and takes nothing any more. The multiple of four is what keeps the
    // index i + 3 below within the list.
    if (rects.size() % 4 != 0 || rects.size() > 4 * maxRects) return QStringLiteral("taking: not a list of rectangles");
    QVector<QRectF> next;
    for (int i = 0; i < rects.size(); i += 4) {
        for (int k = 0; k < 4; ++k) {
            if (!std::isfinite(rects[i + k]) || std::fabs(rects[i + k]) > coordinateLimit)
                return QStringLiteral("taking: rectangle out of range");
        }
        if (rects[i + 2] <= 0 || rects[i + 3] <= 0) return QStringLiteral("taking: empty rectangle");
        next.push_back(QRectF(rects[i], rects[i + 1], rects[i + 2], rects[i + 3]));
    }
    taking_ = next;
    return std::nullopt;
}

void Model::takeImage(quint32 id) {
    // The size and serial stay, so the sprite keeps its extent and its texture still matches. An
    // id removed in the meantime is ignored.
    auto it = sprites_.find(id);
    if (it != sprites_.end()) it->image = QImage();
}

// serial_ is deliberately not reset: a later session's images then never repeat a serial that a
// texture may still be kept under.
void Model::clear() {
    sprites_.clear();
    lens_ = Lens();
    taking_.clear();
    released_ = false;
}

// The pointers lead into sprites_ and hold only until it next changes, so use the list at once and
// do not store it.
QVector<const Sprite*> Model::ordered() const {
    QVector<const Sprite*> list;
    list.reserve(sprites_.size());
    for (const Sprite& s : sprites_) list.push_back(&s);
    // A hash has no order of its own; the id settles equal z, so overlapping sprites do not swap
    // places between frames.
    std::sort(list.begin(), list.end(),
              [](const Sprite* a, const Sprite* b) { return a->z != b->z ? a->z < b->z : a->id < b->id; });
    return list;
}

bool Model::takes(QPointF p) const {
    // QRectF::contains counts points on the edges as inside, and a null rectangle never gets here
    // because setTaking refuses empty ones.
    return std::any_of(taking_.begin(), taking_.end(), [p](const QRectF& r) { return r.contains(p); });
}

// The sprites themselves stay; the flag alone tells the drawing side what to hide, until update()
// or clear() resets it.
void Model::release() {
    taking_.clear();
    released_ = true;
}

}  // namespace spotlumen::agent
