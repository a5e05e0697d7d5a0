// The lens's picture window: made on the program's own connection with the panel's look as its
// background, cut to the frame's outline, and drawn (and moved) from the frames that stay in the
// server, on the connection of the stream that made them (ServerFrame::draw).
#include "platform/x11/LensPicture.h"

#include <unistd.h>
#include <xcb/shape.h>

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "platform/qt/OpaqueCut.h"
#include "platform/x11/ServerFrames.h"
#include "platform/x11/X11Shape.h"

namespace platform::x11 {

namespace {

xcb_render_fixed_t fixed(double v) { return xcb_render_fixed_t(std::lround(v * 65536.0)); }

// The pixels of a `size` rectangle with corners rounded by `radius` that it covers at all: the
// frame's outline is opaque wherever the picture does not reach, and no pixel of it blends over
// the panel's black instead of the picture.
QRegion roundedRegion(const QSize& size, double radius) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), radius, radius);
        painter.fillPath(path, Qt::white);
    }
    return qt::alphaRegion(image, image.rect(), 1);
}

// The Render format of `visual`, if Render can draw into windows of it, and the 32-bit ARGB one.
std::pair<std::uint32_t, std::uint32_t> formatsOf(xcb_connection_t* c, xcb_visualid_t visual) {
    auto formats = awaitReply(c, xcb_render_query_pict_formats(c), xcb_render_query_pict_formats_reply);
    if (!formats) return {0, 0};
    std::uint32_t ofVisual = 0, argb = 0;
    for (auto s = xcb_render_query_pict_formats_screens_iterator(formats.get()); s.rem; xcb_render_pictscreen_next(&s))
        for (auto d = xcb_render_pictscreen_depths_iterator(s.data); d.rem; xcb_render_pictdepth_next(&d))
            for (auto v = xcb_render_pictdepth_visuals_iterator(d.data); v.rem; xcb_render_pictvisual_next(&v))
                if (v.data->visual == visual) ofVisual = v.data->format;
    for (auto f = xcb_render_query_pict_formats_formats_iterator(formats.get()); f.rem;
         xcb_render_pictforminfo_next(&f)) {
        const auto& d = f.data->direct;
        if (f.data->type == XCB_RENDER_PICT_TYPE_DIRECT && f.data->depth == 32 && d.alpha_mask == 0xff &&
            d.alpha_shift == 24 && d.red_shift == 16 && d.red_mask == 0xff && d.green_shift == 8 &&
            d.green_mask == 0xff && d.blue_shift == 0 && d.blue_mask == 0xff)
            argb = f.data->id;
    }
    return {ofVisual, argb};
}

}  // namespace

std::unique_ptr<LensPicture> LensPicture::create(XcbConnection& connection, std::shared_ptr<PictureLayer> layer,
                                                 const Rect& inner, double radius, std::function<Host()> host,
                                                 PanelCalls calls) {
    xcb_connection_t* c = connection.get();
    if (!layer || !connection.extension(&xcb_render_id) || !connection.extension("SHAPE")) return nullptr;
    // Render answers a client once it has told the version it speaks.
    if (!awaitReply(c, xcb_render_query_version(c, 0, 11), xcb_render_query_version_reply)) return nullptr;
    // Render must be able to draw into windows of the screen's visual (one of 16 or 30 bits may
    // have no format), and to read the panel's look from a 32-bit picture.
    const auto [format, argb] = formatsOf(c, connection.screen()->root_visual);
    if (!format || !argb || !host || !calls.look) return nullptr;
    auto picture = std::unique_ptr<LensPicture>(
        new LensPicture(connection, std::move(layer), inner, radius, std::move(host), std::move(calls)));
    picture->format_ = format;
    picture->argbFormat_ = argb;
    return picture;
}

LensPicture::LensPicture(XcbConnection& connection, std::shared_ptr<PictureLayer> layer, const Rect& inner,
                         double radius, std::function<Host()> host, PanelCalls calls)
    : connection_(connection),
      layer_(std::move(layer)),
      inner_(inner),
      radius_(radius),
      host_(std::move(host)),
      calls_(std::move(calls)) {
    pending_.setSingleShot(true);
    pending_.setInterval(0);
    QObject::connect(&pending_, &QTimer::timeout, &pending_, [this] { draw(); });
    filter_ = connection_.addEventFilter([this](const xcb_generic_event_t& event) {
        if ((event.response_type & 0x7f) != XCB_EXPOSE || !window_) return false;
        if (reinterpret_cast<const xcb_expose_event_t&>(event).window != window_.get()) return false;
        // The server painted the frame again where the window lost pixels: the picture follows.
        pending_.start();
        return true;
    });
    layer_->setHost(this);
}

LensPicture::~LensPicture() {
    pending_.stop();
    layer_->setHost(nullptr);
    connection_.removeEventFilter(filter_);
    picture_.reset();
    window_.reset();
    connection_.flush();
}

void LensPicture::layerChanged(Layer&) {
    // Without a picture the window goes at once, with the panel that is being hidden.
    if (!layer_->contents()) {
        pending_.stop();
        unmap();
        return;
    }
    // A new frame is drawn at once: its contents rectangle was set with it, before it. Anything
    // else (the contents rectangle of a move, which comes with a move of the panel) is drawn at
    // the next turn of the event loop, once all of it is set.
    if (layer_->contents() != drawn_) {
        pending_.stop();
        draw();
        return;
    }
    if (!pending_.isActive()) pending_.start();
}

void LensPicture::layerRemoved(Layer&) { pending_.start(); }

void LensPicture::hostMoved() {
    if (mapped_ && !pending_.isActive()) pending_.start();
}

void LensPicture::lookChanged() {
    if (!window_) return;
    lookStale_ = true;
    if (!pending_.isActive()) pending_.start();
}

void LensPicture::unmap() {
    drawn_.reset();
    if (!mapped_) return;
    xcb_unmap_window(connection_.get(), window_.get());
    connection_.flush();
    mapped_ = false;
    if (calls_.covers) calls_.covers(false);
}

xcb_pixmap_t LensPicture::makeBackground(const QImage& look) {
    xcb_connection_t* c = connection_.get();
    background_.reset();
    if (look.isNull() || look.format() != QImage::Format_ARGB32_Premultiplied) return XCB_NONE;
    const int w = look.width(), h = look.height();
    // The look in a 32-bit pixmap, rows in as few PutImage requests as the server allows, then
    // drawn into one of the screen's depth, which the window shows wherever it is exposed.
    XResource argb(c, xcb_generate_id(c), xcb_free_pixmap);
    xcb_create_pixmap(c, 32, argb.get(), connection_.root(), std::uint16_t(w), std::uint16_t(h));
    XResource gc(c, xcb_generate_id(c), xcb_free_gc);
    xcb_create_gc(c, gc.get(), argb.get(), 0, nullptr);
    const std::size_t stride = std::size_t(look.bytesPerLine());
    const std::size_t maxBytes = std::size_t(xcb_get_maximum_request_length(c)) * 4 - sizeof(xcb_put_image_request_t);
    const int rowsPerRequest = std::max(1, int(maxBytes / stride));
    for (int y = 0; y < h; y += rowsPerRequest) {
        const int rows = std::min(rowsPerRequest, h - y);
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, argb.get(), gc.get(), std::uint16_t(w), std::uint16_t(rows), 0,
                      std::int16_t(y), 0, 32, std::uint32_t(stride * std::size_t(rows)), look.constScanLine(y));
    }
    XResource from(c, xcb_generate_id(c), xcb_render_free_picture);
    xcb_render_create_picture(c, from.get(), argb.get(), argbFormat_, 0, nullptr);
    background_ = XResource(c, xcb_generate_id(c), xcb_free_pixmap);
    xcb_create_pixmap(c, connection_.screen()->root_depth, background_.get(), connection_.root(), std::uint16_t(w),
                      std::uint16_t(h));
    XResource to(c, xcb_generate_id(c), xcb_render_free_picture);
    xcb_render_create_picture(c, to.get(), background_.get(), format_, 0, nullptr);
    xcb_render_composite(c, XCB_RENDER_PICT_OP_SRC, from.get(), XCB_NONE, to.get(), 0, 0, 0, 0, 0, 0, std::uint16_t(w),
                         std::uint16_t(h));
    return background_.get();
}

bool LensPicture::place(const Host& host, const QRect& box, const QRect& inside) {
    xcb_connection_t* c = connection_.get();
    if (window_ && box_.size() == box.size() && ratio_ == host.ratio && lookStale_) {
        // The same window with the panel's new look, painted by the server at once; the picture
        // is drawn over it next.
        lookStale_ = false;
        const Look look = calls_.look();
        if (look.image.size() != box.size() || look.shape.isEmpty()) return false;
        const xcb_pixmap_t background = makeBackground(look.image);
        if (!background) return false;
        xcb_change_window_attributes(c, window_.get(), XCB_CW_BACK_PIXMAP, &background);
        setBoundingRegion(c, window_.get(), look.shape);
        xcb_clear_area(c, 0, window_.get(), 0, 0, 0, 0);
        roundTrip(c);  // before the stream's connection draws the picture over it
    }
    if (window_ && box_.size() == box.size() && ratio_ == host.ratio) {
        box_ = box;  // moved by the draw, in the same flush as its pixels
        return true;
    }
    lookStale_ = false;
    // A new size: a new window, look, shape and picture.
    const Look look = calls_.look();
    if (look.image.isNull() || look.image.size() != box.size() || look.shape.isEmpty()) return false;
    picture_.reset();
    window_.reset();
    if (mapped_ && calls_.covers) calls_.covers(false);
    mapped_ = false;
    box_ = box;
    at_ = box.topLeft();
    ratio_ = host.ratio;
    const xcb_pixmap_t background = makeBackground(look.image);
    if (!background) return false;
    // Override-redirect like the panels, of the screen's depth and visual, the panel's look as its
    // background (painted by the server wherever the window is exposed); never taking a click.
    window_ = XWindow(c, xcb_generate_id(c));
    const std::uint32_t values[] = {background, 0, 1, XCB_EVENT_MASK_EXPOSURE};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window_.get(), connection_.root(), std::int16_t(box.x()),
                      std::int16_t(box.y()), std::uint16_t(box.width()), std::uint16_t(box.height()), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_BACK_PIXMAP | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, window_.get(), 0, 0, 0,
                         nullptr);
    setBoundingRegion(c, window_.get(), look.shape);
    // Named like the panels, so that window managers, compositing managers and the capture (which
    // leaves out this program's windows) treat it as they treat the panel.
    const xcb_atom_t tooltip = connection_.atom("_NET_WM_WINDOW_TYPE_TOOLTIP");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_.get(), connection_.atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM,
                        32, 1, &tooltip);
    static const char wmClass[] = "spotlumen\0Spotlumen";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_.get(), XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof(wmClass),
                        wmClass);
    const std::uint32_t pid = std::uint32_t(getpid());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_.get(), connection_.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32,
                        1, &pid);
    picture_ = XResource(c, xcb_generate_id(c), xcb_render_free_picture);
    xcb_render_create_picture(c, picture_.get(), window_.get(), format_, 0, nullptr);
    // The picture shows only inside the frame: every pixel that the inside's rounded corners
    // cover at all; the frame drawn around it is the background's.
    std::vector<xcb_rectangle_t> clip;
    for (const QRect& r : roundedRegion(inside.size(), radius_ * ratio_).translated(inside.topLeft()))
        clip.push_back({std::int16_t(r.x()), std::int16_t(r.y()), std::uint16_t(r.width()), std::uint16_t(r.height())});
    xcb_render_set_picture_clip_rectangles(c, picture_.get(), 0, 0, std::uint32_t(clip.size()), clip.data());
    return true;
}

void LensPicture::draw() {
    const Host host = host_();
    const SurfaceRef surface = layer_->contents();
    const auto* frame = surface ? dynamic_cast<const ServerFrame*>(surface->serverPixels()) : nullptr;
    const Presentation p = layer_->presentation();
    if (!frame || p.hidden || !host.exists || host.size.isEmpty() || surface->width() <= 0 || surface->height() <= 0 ||
        !(p.bounds.width() > 0) || !(p.bounds.height() > 0)) {
        // The panel's own window shows until there is a frame to draw.
        unmap();
        return;
    }
    const double r = host.ratio, height = host.size.height();
    // The panel in its device pixels, the inside of the frame in those (rows from the top), and
    // the window in the root's.
    const QRect whole = QRectF(QPointF(0, 0), QSizeF(host.size) * r).toAlignedRect();
    const QRect inside = QRectF(QPointF(inner_.minX() * r, (height - inner_.maxY()) * r),
                                QPointF(inner_.maxX() * r, (height - inner_.minY()) * r))
                             .toAlignedRect() &
                         whole;
    if (inside.isEmpty() || !place(host, whole.translated(host.origin), inside)) {
        unmap();
        return;
    }
    xcb_connection_t* c = connection_.get();
    if (!mapped_) {
        if (at_ != box_.topLeft()) {
            const std::uint32_t at[] = {std::uint32_t(box_.x()), std::uint32_t(box_.y())};
            xcb_configure_window(c, window_.get(), XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, at);
            at_ = box_.topLeft();
        }
        xcb_map_window(c, window_.get());
        mapped_ = true;
        // Above the panel, which it stands in for from now on; the window, its picture and its
        // mapping known to the server before the stream's connection draws into them.
        if (calls_.raise) calls_.raise();
        roundTrip(c);
        if (calls_.covers) calls_.covers(true);
    }

    // The layer's frame in the panel's device pixels, and the part of the surface it shows (as
    // the painter takes it: the contents rectangle in the surface's pixels, rows from the top).
    const double lx = (p.position.x - 0.5 * p.bounds.width()) * r;
    const double ly = (height - (p.position.y + 0.5 * p.bounds.height())) * r;
    const double lw = p.bounds.width() * r, lh = p.bounds.height() * r;
    const double W = surface->width(), H = surface->height();
    const Rect& cr = p.contentsRect;
    const double sx0 = cr.minX() * W, sx1 = cr.maxX() * W;
    const double sy0 = (1 - cr.maxY()) * H, sy1 = (1 - cr.minY()) * H;
    // Window pixel (u, v), the panel's device pixel too, shows the surface at sx0 + (u − lx) · sx,
    // likewise down.
    const double sx = (sx1 - sx0) / lw, sy = (sy1 - sy0) / lh;
    const xcb_render_transform_t transform = {
        fixed(sx), 0, fixed(sx0 - lx * sx), 0, fixed(sy), fixed(sy0 - ly * sy), 0, 0, fixed(1)};
    const xcb_rectangle_t area = {std::int16_t(inside.x()), std::int16_t(inside.y()), std::uint16_t(inside.width()),
                                  std::uint16_t(inside.height())};
    const bool linear = layer_->magnificationFilter() == PictureLayer::Filter::linear;
    drawn_ = surface;
    // A move goes with the draw, on the stream's connection: one flush, one repaint of a
    // compositing manager.
    ServerFramePool::Move move{window_.get(), box_.x(), box_.y()};
    const bool moving = at_ != box_.topLeft();
    if (!frame->draw(picture_.get(), transform, linear, area, moving ? &move : nullptr)) {
        if (moving) {
            const std::uint32_t at[] = {std::uint32_t(box_.x()), std::uint32_t(box_.y())};
            xcb_configure_window(c, window_.get(), XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, at);
            connection_.flush();
            at_ = box_.topLeft();
        }
        return;
    }
    at_ = box_.topLeft();
    // Logged as a frame of the lens's window, whose pixels it is.
    if (paintStats_.enabled()) paintStats_.record(window_.get(), QRegion(inside), whole.size());
}

}  // namespace platform::x11
