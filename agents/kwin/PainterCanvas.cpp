// The effect's QPainter drawing: sprites placed, scaled and faded as on OpenGL, and the lens read
// from the output's image before anything of ours is painted on it.
#include "PainterCanvas.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace spotlumen::kwin {

namespace {

// Smallest whole-pixel rectangle holding `r`. QRect's bottom right is inclusive, hence the -1:
// left 10.2 and right 20.5 give columns 10 to 20, 11 wide.
QRect outward(const QRectF& r) {
    return QRect(QPoint(int(std::floor(r.left())), int(std::floor(r.top()))),
                 QPoint(int(std::ceil(r.right())) - 1, int(std::ceil(r.bottom())) - 1));
}

}  // namespace

void PainterCanvas::paint(QPainter& painter, const QImage& frame, const PaintTarget& target, const QRegion& region,
                          agent::Model& model, QPointF cursor, double now) {
    const QRegion here = region & outward(target.rect);
    if (here.isEmpty()) return;
    const agent::Lens& lens = model.lens();
    const bool showLens = lens.visible && !model.released();
    if (showLens) captureLens(frame, target, model);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    bool lensDrawn = false;
    for (const agent::Sprite* s : model.ordered()) {
        // The lens goes in just before the first sprite with a greater z, so a sprite of equal z
        // stays under it.
        if (!lensDrawn && showLens && s->z > lens.z) {
            drawLens(painter, lens, here);
            lensDrawn = true;
        }
        drawSprite(painter, *s, here, model, cursor, now);
    }
    // No sprite was above the lens, or there are none at all: it goes on last.
    if (!lensDrawn && showLens) drawLens(painter, lens, here);
    painter.restore();
}

void PainterCanvas::forget(const agent::Model& model) {
    for (auto it = pictures_.begin(); it != pictures_.end();) {
        it = model.sprites().contains(it->first) ? std::next(it) : pictures_.erase(it);
    }
    if (!model.lens().visible) lens_ = QImage();
}

// The serial decides whether the cached picture is current. A changed serial with no image to take
// gives null, so the sprite is skipped rather than drawn with its old picture. The pointer leads
// into pictures_ and holds until forget() erases that entry.
const QImage* PainterCanvas::pictureFor(const agent::Sprite& s, agent::Model& model) {
    Picture& p = pictures_[s.id];
    if (p.serial == s.imageSerial && !p.image.isNull()) return &p.image;
    if (s.image.isNull()) return nullptr;
    p.image = s.image;
    p.serial = s.imageSerial;
    model.takeImage(s.id);
    return &p.image;
}

void PainterCanvas::drawSprite(QPainter& painter, const agent::Sprite& s, const QRegion& region, agent::Model& model,
                               QPointF cursor, double now) {
    if (s.hidden || s.imageSize.isEmpty() || (model.released() && !s.onPointer)) return;
    const double opacity = s.opacityAt(now), scale = s.scaleAt(now);
    if (opacity <= 0 || scale <= 0) return;
    const QPointF anchor = s.onPointer ? cursor : s.anchor;
    const QRegion clip = region & outward(s.extent(anchor, scale));
    if (clip.isEmpty()) return;
    const QImage* image = pictureFor(s, model);
    if (!image) return;
    // Offset and size both grow with the scale, so the sprite grows about its anchor. A picture
    // 200 pixels wide at density 2 and scale 1.5 covers 150 logical units.
    const QRectF box(anchor + s.imageOffset * scale, QSizeF(s.imageSize) * (scale / s.density));
    painter.setClipRegion(clip);
    painter.setOpacity(opacity);
    painter.drawImage(box, *image);
    // drawLens sets no opacity of its own, so a faded sprite must not leave its value behind.
    painter.setOpacity(1);
}

// Each early return leaves lens_ as it was, so an output that does not capture still draws the
// last captured picture.
void PainterCanvas::captureLens(const QImage& frame, const PaintTarget& target, agent::Model& model) {
    const agent::Lens& lens = model.lens();
    // The output that holds the middle of what the lens shows reads it.
    if (!target.rect.contains(lens.source.center())) return;
    const QSize size = (lens.target.size() * target.scale).toSize();
    if (size.isEmpty()) return;
    const QRectF local = lens.source.translated(-target.rect.topLeft());
    // Layout units become frame pixels, at least one each way: at scale 1.5 a width of 0.2 rounds
    // to 0 and is raised to 1.
    QRect source(int(std::lround(local.x() * target.scale)), int(std::lround(local.y() * target.scale)),
                 std::max(1, int(std::lround(local.width() * target.scale))),
                 std::max(1, int(std::lround(local.height() * target.scale))));
    source = source.intersected(frame.rect());
    // Without this, the null rectangle of a source outside the frame would make QImage::copy
    // return the whole frame.
    if (source.isEmpty()) return;
    // The mask needs an alpha channel to cut into, which the frame's own format may lack.
    lens_ = frame.copy(source)
                .convertToFormat(QImage::Format_ARGB32_Premultiplied)
                .scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);

    // The corners: the picture is multiplied by the mask's alpha.
    if (!lens.mask.isNull() && mask_.serial != lens.maskSerial) {
        mask_.image = lens.mask;
        mask_.serial = lens.maskSerial;
        model.takeMask();
    }
    // lens_ is made anew by each capture, so the kept mask is applied every time, not only when
    // its serial changes.
    if (!mask_.image.isNull()) {
        QPainter cut(&lens_);
        cut.setRenderHint(QPainter::SmoothPixmapTransform);
        cut.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        cut.drawImage(QRect(QPoint(0, 0), size), mask_.image);
    }
}

void PainterCanvas::drawLens(QPainter& painter, const agent::Lens& lens, const QRegion& region) {
    if (lens_.isNull()) return;
    const QRegion clip = region & outward(lens.target);
    if (clip.isEmpty()) return;
    painter.setClipRegion(clip);
    // lens_ is in the capturing output's device pixels; drawing into the logical rectangle fits it
    // to the scale of the output being painted.
    painter.drawImage(lens.target, lens_);
}

}  // namespace spotlumen::kwin
