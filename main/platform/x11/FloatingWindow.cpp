// The floating window: its X window and background pixmap, and the frame that moves it, paints it
// again only when what it shows changed, and shapes it to the pixels it shows.
#include "platform/x11/FloatingWindow.h"

#include <unistd.h>
#include <xcb/shape.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "platform/qt/OpaqueCut.h"
#include "platform/x11/X11Shape.h"

namespace platform::x11 {

namespace {

// A margin around what the layers draw, in logical pixels, for antialiased edges that a rounded
// box might miss (the halo's drawing lies inside its box: a wider margin is only more pixels for
// the compositing manager to redraw at each move).
constexpr int edgeMargin = 1;
// Seconds after which every animation of the layers has ended.
constexpr double settleTime = 3600;
// How long after a map the picture is drawn into the window once more, in ms: a compositing
// manager watches a window's damage only once it has handled the map, which it may do after our
// first drawing.
constexpr int drawAfterMapDelay = 300;

void setWindowProperty(xcb_connection_t* c, xcb_atom_t name, xcb_window_t window, xcb_atom_t type, int format,
                       std::uint32_t length, const void* data) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, name, type, std::uint8_t(format), length, data);
}

}  // namespace

std::unique_ptr<FloatingWindow> FloatingWindow::create(XcbConnection& connection, PointerFollower* follower,
                                                       std::function<void()> requestFrame) {
    const xcb_visualid_t visual = trueColorVisual(connection.screen(), 32);
    // The pixels are sent as Qt holds them: 32-bit words in this machine's byte order.
    const bool littleEndian = std::endian::native == std::endian::little;
    const bool serverLittle = xcb_get_setup(connection.get())->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    if (!visual || littleEndian != serverLittle || !connection.extension("SHAPE")) return nullptr;
    return std::unique_ptr<FloatingWindow>(new FloatingWindow(connection, follower, visual, std::move(requestFrame)));
}

FloatingWindow::FloatingWindow(XcbConnection& connection, PointerFollower* follower, xcb_visualid_t visual,
                               std::function<void()> requestFrame)
    : connection_(connection),
      follower_(follower),
      c_(follower ? follower->connection() : connection.get()),
      root_(Layer::create()),
      renderer_(std::move(requestFrame)) {
    xcb_connection_t* c = c_;
    const auto held = hold();
    const xcb_window_t root = connection_.root();
    colormap_ = XResource(c, xcb_generate_id(c), xcb_free_colormap);
    xcb_create_colormap(c, XCB_COLORMAP_ALLOC_NONE, colormap_.get(), root, visual);
    // Override-redirect like the panels; no background until the first picture is in.
    const std::uint32_t values[] = {XCB_BACK_PIXMAP_NONE, 0, 1, colormap_.get()};
    window_ = XWindow(c, xcb_generate_id(c));
    xcb_create_window(c, 32, window_.get(), root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, visual,
                      XCB_CW_BACK_PIXMAP | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_COLORMAP, values);
    // Never takes a click: the input region is empty.
    xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, window_.get(), 0, 0, 0,
                         nullptr);
    // Named like the panels, so that window managers and compositing managers treat it as they do
    // the panel it belongs to.
    const xcb_atom_t tooltip = connection_.atom("_NET_WM_WINDOW_TYPE_TOOLTIP");
    setWindowProperty(c, connection_.atom("_NET_WM_WINDOW_TYPE"), window_.get(), XCB_ATOM_ATOM, 32, 1, &tooltip);
    static const char wmClass[] = "spotlumen\0Spotlumen";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_.get(), XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof(wmClass),
                        wmClass);
    const std::uint32_t pid = std::uint32_t(getpid());
    setWindowProperty(c, connection_.atom("_NET_WM_PID"), window_.get(), XCB_ATOM_CARDINAL, 32, 1, &pid);
    gc_ = XResource(c, xcb_generate_id(c), xcb_free_gc);
    pixmapSize_ = QSize(1, 1);
    pixmap_ = XResource(c, xcb_generate_id(c), xcb_free_pixmap);
    xcb_create_pixmap(c, 32, pixmap_.get(), window_.get(), 1, 1);
    xcb_create_gc(c, gc_.get(), pixmap_.get(), 0, nullptr);
    xcb_flush(c);
    renderer_.setRoot(root_, QSizeF(1, 1));
    drawAfterMap_.setSingleShot(true);
    drawAfterMap_.setInterval(drawAfterMapDelay);
    QObject::connect(&drawAfterMap_, &QTimer::timeout, [this] {
        const auto held = hold();
        drawIntoWindow();
        xcb_flush(c_);
    });
}

FloatingWindow::~FloatingWindow() {
    renderer_.setRoot(nullptr, QSizeF());
    const auto held = hold();
    if (follower_) follower_->unfollow(window_.get());
    pixmap_.reset();
    gc_.reset();
    window_.reset();
    colormap_.reset();
    xcb_flush(c_);
}

std::unique_lock<std::mutex> FloatingWindow::hold() const {
    return follower_ ? follower_->lock() : std::unique_lock<std::mutex>();
}

std::optional<QPoint> FloatingWindow::anchor() const {
    if (root_->sublayers().empty()) return std::nullopt;
    const Point p = root_->sublayers().front()->position();
    return QPoint(origin_.x() + int(std::lround(p.x * ratio_)),
                  origin_.y() + int(std::lround((area_.height() - p.y) * ratio_)));
}

QRect FloatingWindow::nativeArea() const {
    return QRect(origin_, QSize(int(std::lround(area_.width() * ratio_)), int(std::lround(area_.height() * ratio_))));
}

void FloatingWindow::setArea(const QSize& size, const QPoint& nativeOrigin, double ratio) {
    if (size == area_ && nativeOrigin == origin_ && ratio == ratio_) return;
    area_ = size;
    origin_ = nativeOrigin;
    ratio_ = ratio;
    {
        Transaction::Scope still(std::nullopt, true);
        root_->setFrame(Rect{0, 0, double(size.width()), double(size.height())});
        root_->setContentsScale(ratio);
    }
    painted_ = false;
}

void FloatingWindow::setShaped(bool shaped) {
    if (shaped == shaped_) return;
    if (shaped && cut_) hide();  // its transparent pixel would show black
    shaped_ = shaped;
    painted_ = false;
}

void FloatingWindow::hide() {
    if (mapped_) {
        const auto held = hold();
        if (follower_) follower_->unfollow(window_.get());
        xcb_unmap_window(c_, window_.get());
        // Nothing of the last picture is kept while nothing shows (it may cover the ripples of a
        // whole stroke, megabytes in the server): the next picture starts on a new transparent
        // pixmap, painted and sent only where it draws.
        releasePixmap();
        xcb_flush(c_);
        mapped_ = false;
        drawAfterMap_.stop();
    }
    cut_ = false;
    box_ = QRect();
    shown_.clear();
    painted_ = false;
}

void FloatingWindow::releasePixmap(bool always) {
    xcb_connection_t* c = c_;
    if (!always && pixmapSize_ == QSize(1, 1) && pixmapDrawn_.isEmpty()) return;  // nothing held
    if (pixmapSize_ != QSize(1, 1)) {
        pixmap_ = XResource(c, xcb_generate_id(c), xcb_free_pixmap);
        xcb_create_pixmap(c, 32, pixmap_.get(), window_.get(), 1, 1);
        pixmapSize_ = QSize(1, 1);
    }
    pixmapDrawn_ = QRect();
    mask_ = QRegion();
    const std::uint32_t transparent = 0;
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap_.get(), gc_.get(), 1, 1, 0, 0, 0, 32, sizeof transparent,
                  reinterpret_cast<const std::uint8_t*>(&transparent));
    // The window's background holds the old pixmap in the server until it is replaced.
    const std::uint32_t background[] = {pixmap_.get()};
    xcb_change_window_attributes(c, window_.get(), XCB_CW_BACK_PIXMAP, background);
}

void FloatingWindow::standBy() {
    const auto held = hold();
    xcb_connection_t* c = c_;
    if (follower_) follower_->unfollow(window_.get());
    if (mapped_) {
        if (!cut_) setBoundingRegion(c, window_.get(), QRegion());
        applied_ = QRegion();
        // Cut to nothing, it keeps no picture either: the last one goes with its pixmap.
        releasePixmap();
    } else {
        // One transparent pixel at the area's origin, drawn into after the map like any picture.
        releasePixmap(true);
        const std::uint32_t geometry[] = {std::uint32_t(origin_.x()), std::uint32_t(origin_.y()), 1, 1};
        xcb_configure_window(
            c, window_.get(),
            XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, geometry);
        applied_ = QRegion(0, 0, 1, 1);
        setBoundingRegion(c, window_.get(), applied_);
        xcb_map_window(c, window_.get());
        mapped_ = true;
        drawIntoWindow();
        drawAfterMap_.start();
    }
    cut_ = true;
    box_ = QRect();
    shown_.clear();
    painted_ = false;
    xcb_flush(c);
}

void FloatingWindow::showFrame(double t, bool visible) {
    Rect drawnBox, drawnNow;
    std::vector<qt::DrawnLayer> drawn;
    bool exact = true;
    if (visible) {
        // The root itself draws nothing here; its bounds only place the picture in the window.
        for (const LayerRef& sub : root_->sublayers())
            exact = qt::walkDrawn(*sub, Transform{}, t, drawnBox, drawn) && exact;
        drawnNow = drawnBox;
        if (!drawnBox.isEmpty()) {
            // The window also covers what the layers draw once their animations are over, so that
            // a drawing that grows as it fades in does not resize the window at every frame.
            Rect settled;
            std::vector<qt::DrawnLayer> after;
            for (const LayerRef& sub : root_->sublayers())
                qt::walkDrawn(*sub, Transform{}, t + settleTime, settled, after);
            drawnBox = drawnBox.united(settled);
        }
    }
    // Logical pixels of the area, y down, that `r` covers, with the margin.
    const auto areaPixels = [this](const Rect& r) {
        return QRectF(r.minX(), area_.height() - r.maxY(), r.width(), r.height())
            .toAlignedRect()
            .adjusted(-edgeMargin, -edgeMargin, edgeMargin, edgeMargin);
    };
    QRect logical;
    bool whole = true;  // nothing of the drawing is cut off at the area's edge
    if (!drawnBox.isEmpty()) {
        const QRect drawing = areaPixels(drawnBox);
        logical = drawing & QRect(QPoint(0, 0), area_);
        whole = logical == drawing;
    }
    if (logical.isEmpty()) {
        renderer_.takeDamage(t);
        // Without a compositing manager a new window shows at once, and a pixel of it would
        // show black: none stands by.
        if (visible && !shaped_) {
            standBy();
        } else {
            hide();
        }
        return;
    }
    cut_ = false;
    // The window covers whole device pixels; the layers are placed so that the box's device
    // pixels are exactly the window's.
    const QRect device =
        QRectF(logical.x() * ratio_, logical.y() * ratio_, logical.width() * ratio_, logical.height() * ratio_)
            .toAlignedRect();
    QRect box = device.translated(origin_);
    // The device pixels of the window that the layers draw into now: a ripple's first frames
    // cover a small part of the window that holds its last.
    const auto toDevice = [this](const QRect& r) {
        return QRectF(r.x() * ratio_, r.y() * ratio_, r.width() * ratio_, r.height() * ratio_).toAlignedRect();
    };
    const QRect now = drawnNow.isEmpty() ? QRect()
                                         : toDevice(areaPixels(drawnNow)).translated(-device.topLeft()) &
                                               QRect(QPoint(0, 0), device.size());
    const QSizeF size(device.width() / ratio_, device.height() / ratio_);
    const Rect bounds{device.x() / ratio_, area_.height() - (device.y() + device.height()) / ratio_, size.width(),
                      size.height()};
    if (root_->bounds() != bounds) {
        Transaction::Scope still(std::nullopt, true);
        root_->setBounds(bounds);
    }
    if (box.size() != box_.size()) renderer_.setRoot(root_, size);
    renderer_.takeDamage(t);
    const Transform toBox = Transform::translation(-bounds.minX(), -bounds.minY());
    for (qt::DrawnLayer& d : drawn) d.toBox = toBox.after(d.toBox);
    const bool same = painted_ && exact && shownExactly_ && box.size() == box_.size() && drawn == shown_;

    // With the pointer's thread the window stands at the pointer's latest place, which that thread
    // may have read after the layers were placed, at the drawing's offset from its anchor.
    xcb_connection_t* c = c_;
    const auto held = hold();
    std::optional<QPoint> offset;
    if (follower_) {
        // A drawing cut off at the edge is not followed: the pointer's next place shows more of it.
        const std::optional<QPoint> at = anchor();
        if (at && whole) {
            offset = box.topLeft() - *at;
            const std::optional<QPoint> pointer = follower_->pointer();
            if (pointer && nativeArea().contains(QRect(*pointer + *offset, box.size())))
                box.moveTopLeft(*pointer + *offset);
        }
        if (const std::optional<QPoint> placed = follower_->placed(window_.get())) box_.moveTopLeft(*placed);
    }
    if (same) {
        // Just mapped: drawn into at every frame until the compositing manager surely watches it
        // (what it shows is unchanged; the damage makes KWin paint a window it has just tracked).
        if (mapped_ && drawAfterMap_.isActive()) drawIntoWindow();
        if (box.topLeft() != box_.topLeft()) {
            // The drawing only moved: one ConfigureWindow, and the server moves the pixels.
            const std::uint32_t place[] = {std::uint32_t(box.x()), std::uint32_t(box.y())};
            xcb_configure_window(c, window_.get(), XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, place);
            if (paintStats_.enabled()) paintStats_.record(window_.get(), QRegion(), box.size());
        }
    } else {
        upload(t, box.size(), now);
        if (paintStats_.enabled()) paintStats_.record(window_.get(), QRect(QPoint(0, 0), box.size()), box.size());
        // The window is cut to the pixels it shows: with a compositing manager every pixel that is
        // not wholly transparent, so that nothing of it shows black the moment the manager hands
        // the windows back; without one those drawn at least half opaque. Without one every
        // request shows at once: the shape first shrinks to the pixels both pictures keep, the
        // picture then changes and the window moves, and only then does the shape take the pixels
        // only the new picture keeps. No pixel ever shows black.
        if (mapped_) setBoundingRegion(c, window_.get(), applied_ & mask_);
        const std::uint32_t background[] = {pixmap_.get()};
        xcb_change_window_attributes(c, window_.get(), XCB_CW_BACK_PIXMAP, background);
        const std::uint32_t geometry[] = {std::uint32_t(box.x()), std::uint32_t(box.y()), std::uint32_t(box.width()),
                                          std::uint32_t(box.height())};
        xcb_configure_window(
            c, window_.get(),
            XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, geometry);
        xcb_clear_area(c, 0, window_.get(), 0, 0, 0, 0);
        setBoundingRegion(c, window_.get(), mask_);
        applied_ = mask_;
        painted_ = true;
    }
    box_ = box;
    shown_ = std::move(drawn);
    shownExactly_ = exact;
    if (!mapped_) {
        xcb_map_window(c, window_.get());
        mapped_ = true;
        drawIntoWindow();
        drawAfterMap_.start();
    }
    if (offset) {
        follower_->follow(window_.get(), nativeArea(), *offset, box);
    } else if (follower_) {
        follower_->unfollow(window_.get());
    }
    xcb_flush(c);
}

void FloatingWindow::drawIntoWindow() {
    if (!mapped_ || pixmapSize_.isEmpty()) return;
    // The same pixels as the background: nothing changes on the screen.
    xcb_copy_area(c_, pixmap_.get(), window_.get(), gc_.get(), 0, 0, 0, 0, std::uint16_t(pixmapSize_.width()),
                  std::uint16_t(pixmapSize_.height()));
}

void FloatingWindow::upload(double t, const QSize& pixels, const QRect& now) {
    xcb_connection_t* c = c_;
    const bool fresh = pixmapSize_ != pixels;
    if (fresh) {
        // A new pixmap starts transparent, filled by the server: only what the layers draw is sent.
        pixmap_ = XResource(c, xcb_generate_id(c), xcb_free_pixmap);
        xcb_create_pixmap(c, 32, pixmap_.get(), window_.get(), std::uint16_t(pixels.width()),
                          std::uint16_t(pixels.height()));
        pixmapSize_ = pixels;
        const xcb_rectangle_t all{0, 0, std::uint16_t(pixels.width()), std::uint16_t(pixels.height())};
        xcb_poly_fill_rectangle(c, pixmap_.get(), gc_.get(), 1, &all);  // the GC's foreground: 0
        pixmapDrawn_ = QRect();
        mask_ = QRegion();
    }
    if (image_.size() != pixels) {
        image_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        image_.setDevicePixelRatio(ratio_);
    }
    // Outside what the layers draw now and what the pixmap held drawn, both pictures are
    // transparent: only the union is painted, shaped and sent.
    const QRect dirty = (now | pixmapDrawn_) & QRect(QPoint(0, 0), pixels);
    pixmapDrawn_ = now;
    if (dirty.isEmpty()) return;
    const QRegion logical(
        QRectF(dirty.x() / ratio_, dirty.y() / ratio_, dirty.width() / ratio_, dirty.height() / ratio_)
            .toAlignedRect());
    if (shaped_) {
        renderer_.paintShaped(image_, logical, t, mask_);
    } else {
        renderer_.paint(static_cast<QPaintDevice&>(image_), logical, t);
        mask_ = (mask_ - QRegion(dirty)) | qt::alphaRegion(image_, dirty, 1);
    }

    // Rows of the union in as few PutImage requests as the server's request length allows.
    const std::size_t rowBytes = std::size_t(dirty.width()) * 4;
    const std::size_t stride = std::size_t(image_.bytesPerLine());
    const std::size_t maxBytes = std::size_t(xcb_get_maximum_request_length(c)) * 4 - sizeof(xcb_put_image_request_t);
    const int rowsPerRequest = std::max(1, int(maxBytes / rowBytes));
    std::vector<std::uint8_t> rows;
    for (int y = dirty.top(); y <= dirty.bottom(); y += rowsPerRequest) {
        const int count = std::min(rowsPerRequest, dirty.bottom() + 1 - y);
        const std::uint8_t* data = image_.constScanLine(y) + std::size_t(dirty.x()) * 4;
        if (rowBytes != stride) {
            // A part of each row: the rows are packed first.
            rows.resize(rowBytes * std::size_t(count));
            for (int r = 0; r < count; ++r)
                std::memcpy(rows.data() + rowBytes * std::size_t(r), data + stride * std::size_t(r), rowBytes);
            data = rows.data();
        }
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap_.get(), gc_.get(), std::uint16_t(dirty.width()),
                      std::uint16_t(count), std::int16_t(dirty.x()), std::int16_t(y), 0, 32,
                      std::uint32_t(rowBytes * std::size_t(count)), data);
    }
}

}  // namespace platform::x11
