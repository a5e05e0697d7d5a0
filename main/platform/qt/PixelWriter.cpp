// Direct pixel writes into premultiplied 32-bit images, and the painter for everything else.
#include "platform/qt/PixelWriter.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform::qt {

namespace {

// Row fills and copies for direct writes. The library's memset and memcpy take a slow path for
// rows of a few hundred bytes on some processors; these plain 16-byte loops are twice as fast
// there, and a small repaint is little else.
#if defined(__GNUC__) && !defined(__clang__)
#define SPOTLUMEN_NO_IDIOMS __attribute__((optimize("no-tree-loop-distribute-patterns")))
#else
#define SPOTLUMEN_NO_IDIOMS
#endif

// Clears and copies rectangles of a frame by one of two routes. The constructors settle through
// useDirectly whether image_, bits_, stride_ and scale_ describe memory that may be written. clear
// and copy then convert logical pixels to device pixels and write rows there, or fall back to
// painter(), which saves or opens a painter on its first call. The destructor undoes that save, so
// both routes can serve one frame.
SPOTLUMEN_NO_IDIOMS void clearRow(std::uint32_t* d, int n) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    int i = 0;
    for (; i + 4 <= n; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), zero);
    for (; i < n; ++i) d[i] = 0;
#else
    std::memset(d, 0, std::size_t(n) * 4);
#endif
}

// A row may start at any pixel, hence the unaligned loads and stores. A width of 10 takes two
// steps of four pixels, then two single ones.
SPOTLUMEN_NO_IDIOMS void copyRow(std::uint32_t* d, const std::uint32_t* s, int n) {
#if defined(__SSE2__)
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
    }
    for (; i < n; ++i) d[i] = s[i];
#else
    std::memcpy(d, s, std::size_t(n) * 4);
#endif
}

}  // namespace

PixelWriter::PixelWriter(QPainter& painter) : device_(painter.device()), external_(&painter) {
    // Direct writes bypass the painter's clip and transform, so they are chosen only when it has
    // neither. This is tested once, at construction.
    if (!painter.hasClipping() && painter.worldTransform().isIdentity()) useDirectly();
}

PixelWriter::PixelWriter(QPaintDevice& device) : device_(&device) { useDirectly(); }

PixelWriter::~PixelWriter() {
    // Restores only when painter() has saved; an unused external painter must not lose a level of
    // its caller's state.
    if (external_ && active_) external_->restore();
}

QPainter& PixelWriter::painter() {
    if (!active_) {
        if (external_) {
            external_->save();
            active_ = external_;
        } else {
            active_ = &own_.emplace(device_);
        }
        active_->setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    }
    return *active_;
}

QRect PixelWriter::devicePixels(const QRect& logical) const {
    // Cutting to the image keeps the row loops inside its memory. At scale 2, a rectangle at (3,
    // 4) of 10 by 5 becomes (6, 8) of 20 by 10.
    return QRect(logical.x() * scale_, logical.y() * scale_, logical.width() * scale_, logical.height() * scale_)
        .intersected(image_->rect());
}

void PixelWriter::clear(const QRect& r) {
    if (r.isEmpty()) return;
    if (image_) {
        const QRect d = devicePixels(r);
        if (d.isEmpty()) return;
        uchar* row = bits_ + d.y() * stride_ + d.x() * 4;
        for (int y = 0; y < d.height(); ++y, row += stride_) clearRow(reinterpret_cast<std::uint32_t*>(row), d.width());
        return;
    }
    QPainter& qp = painter();
    // An earlier copy may have left its clip rectangle on this painter, which would limit the
    // fill.
    qp.setClipping(false);
    qp.setWorldTransform(QTransform());
    // Blending a transparent colour over the pixels would leave them unchanged; Source replaces
    // them.
    qp.setCompositionMode(QPainter::CompositionMode_Source);
    qp.fillRect(r, Qt::transparent);
    qp.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void PixelWriter::copy(const QImage& raster, QPointF at, const QRect& r) {
    if (image_ && raster.format() == QImage::Format_ARGB32_Premultiplied &&
        raster.devicePixelRatio() == double(scale_)) {
        const QPoint origin(int(std::lround(at.x() * scale_)), int(std::lround(at.y() * scale_)));
        const QRect d = devicePixels(r).intersected(QRect(origin, raster.size()));
        if (d.isEmpty()) return;
        uchar* row = bits_ + d.y() * stride_ + d.x() * 4;
        // The intersection with the raster's rectangle keeps both offsets from going negative.
        // With the origin at (21, 6) and d starting at (24, 8), reading begins in row 2 at byte
        // 12.
        const uchar* src = raster.constScanLine(d.y() - origin.y()) + (d.x() - origin.x()) * 4;
        const qsizetype srcStride = raster.bytesPerLine();
        for (int y = 0; y < d.height(); ++y, row += stride_, src += srcStride) {
            copyRow(reinterpret_cast<std::uint32_t*>(row), reinterpret_cast<const std::uint32_t*>(src), d.width());
        }
        return;
    }
    QPainter& qp = painter();
    qp.setWorldTransform(QTransform());
    qp.setOpacity(1);
    qp.setClipRect(r);
    qp.setCompositionMode(QPainter::CompositionMode_Source);
    qp.drawImage(at, raster);
    qp.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void PixelWriter::useDirectly() {
    if (!device_ || device_->devType() != QInternal::Image) return;
    auto* img = static_cast<QImage*>(device_);
    const double dpr = img->devicePixelRatio();
    // At a ratio of 1.5, logical x 3 would fall at pixel 4.5, so only whole ratios qualify.
    if (img->format() != QImage::Format_ARGB32_Premultiplied || dpr < 1 || dpr != std::round(dpr)) return;
    image_ = img;
    scale_ = int(dpr);
    // bits() detaches shared image data, so writes do not reach other copies. The pointer holds
    // only while the image keeps this buffer.
    bits_ = img->bits();
    stride_ = img->bytesPerLine();
}

}  // namespace platform::qt
