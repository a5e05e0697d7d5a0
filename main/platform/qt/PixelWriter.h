// Where a frame is painted. Clearing and copying whole pixels go straight to the memory of an
// image device when the painter draws on it untransformed, at a whole pixel ratio, unclipped:
// these two dominate a small repaint and need nothing of Qt's painting machinery. Everything
// else goes through a painter, opened only when first needed.
#pragma once

#include <QImage>
#include <QPainter>
#include <optional>

namespace platform::qt {

class PixelWriter {
public:
    // Paints with `painter`, whose state is saved on first use and restored at the end.
    explicit PixelWriter(QPainter& painter);
    // Paints on `device`, opening a painter only when something needs one.
    explicit PixelWriter(QPaintDevice& device);
    ~PixelWriter();
    PixelWriter(const PixelWriter&) = delete;
    PixelWriter& operator=(const PixelWriter&) = delete;

    // The painter (a repaint that only clears and copies never needs one), with antialiasing on.
    QPainter& painter();

    // Sets `r` (logical pixels, whole) to transparent.
    void clear(const QRect& r);
    // Replaces the pixels of `r` under `raster` (placed at `at`, on whole device pixels) by the
    // raster's own.
    void copy(const QImage& raster, QPointF at, const QRect& r);

private:
    void useDirectly();
    QRect devicePixels(const QRect& logical) const;

    QPaintDevice* device_;
    QPainter* external_ = nullptr;
    QPainter* active_ = nullptr;
    std::optional<QPainter> own_;
    QImage* image_ = nullptr;  // set when it may be written directly
    int scale_ = 1;            // device pixels per logical pixel, for direct writes
    uchar* bits_ = nullptr;
    qsizetype stride_ = 0;
};

}  // namespace platform::qt
