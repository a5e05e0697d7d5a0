// What the agent holds for its one client: sprites (a picture or nothing, placed at an anchor,
// with opacity, scale and their animations), the lens, the rectangles whose presses are taken and
// the keys. Built from the protocol's dictionaries, every field checked before anything changes:
// a message that fails a check changes nothing and is answered with the reason. Qt Core and Gui
// only, the same source for Qt 5 and Qt 6, so that the program's tests can check it too.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QVector>
#include <optional>

namespace spotlumen::agent {

// One property's animation: values at fractions of the duration, reached through a timing curve.
struct Track {
    enum class Key { opacity, scale };
    Key key = Key::opacity;
    QVector<double> values;
    QVector<double> times;  // one a value, rising from 0 to 1
    double duration = 0;    // seconds
    double begin = 0;       // agent clock, seconds
    bool easeOut = false;

    // The value at agent time `t`; none before it begins or once it has ended.
    std::optional<double> sample(double t) const;
    bool endedAt(double t) const { return t >= begin + duration; }
};

struct Sprite {
    quint32 id = 0;
    int z = 0;
    QPointF anchor;
    bool onPointer = false;
    std::optional<QRectF> clip;
    QImage image;             // premultiplied ARGB32, until the drawing side has taken it
    QSize imageSize;          // empty: draws nothing
    QPointF imageOffset;      // the image's top-left from the anchor, logical units
    double density = 1;       // image pixels per logical unit
    quint64 imageSerial = 0;  // changes with every new image, for the drawing side's textures
    double opacity = 1;
    double scale = 1;
    bool hidden = false;
    QVector<Track> tracks;

    // What the sprite shows at `t`, its animations applied.
    double opacityAt(double t) const;
    double scaleAt(double t) const;
    bool animatingAt(double t) const;
    // The logical rectangle it may cover at any scale up to `maxScale`, its anchor at `anchorNow`.
    QRectF extent(QPointF anchorNow, double maxScale) const;
    double maxScale() const;
};

struct Lens {
    bool visible = false;
    int z = 0;
    QRectF target;
    QRectF source;
    QImage mask;  // premultiplied; null: the target's rectangle as it is
    quint64 maskSerial = 0;
};

// The ease-out curve (cubic Bézier with control points (0, 0) and (0.58, 1)) at `fraction`.
double easeOut(double fraction);

class Model {
public:
    // Applies one Update: every dictionary checked first; on a fault nothing changes and the
    // reason is returned. `now` is the agent's clock, which animations' begin times are set on.
    std::optional<QString> update(const QVariantList& sprites, const QVector<quint32>& removed, double now);
    std::optional<QString> setLens(const QVariantMap& lens);
    // x, y, w, h quadruples.
    std::optional<QString> setTaking(const QVector<double>& rects);
    void clear();

    const QHash<quint32, Sprite>& sprites() const { return sprites_; }
    // The sprites in drawing order (z, then id).
    QVector<const Sprite*> ordered() const;
    const Lens& lens() const { return lens_; }
    const QVector<QRectF>& taking() const { return taking_; }
    bool takes(QPointF p) const;

    // After the agent ends freeze by itself: nothing is taken, and every sprite but those on the
    // pointer stays hidden until the next update.
    void release();
    bool released() const { return released_; }
    // The drawing side has made its texture of the sprite's image (or the lens's mask) and the
    // pixels need not be kept here.
    void takeImage(quint32 id);
    void takeMask() { lens_.mask = QImage(); }

private:
    QHash<quint32, Sprite> sprites_;
    Lens lens_;
    QVector<QRectF> taking_;
    quint64 serial_ = 0;
    bool released_ = false;
};

}  // namespace spotlumen::agent
