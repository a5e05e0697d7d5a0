// Composing a display from the windows' own pixmaps. The root's children are redirected (by the
// capture service, while the lens is on), so each window's pixmap holds its full content whatever
// covers it; drawing them bottom to top without the excluded ones gives the display as it would
// look without them, cursor-free, since the cursor lives only on the screen itself.
//
// The composed picture is kept between frames. Damage on each drawn window, and the events on the
// root, mark the root pixels that have changed; a frame composes only the changed pixels of its
// region and reads only the region.
#include "platform/x11/CaptureScene.h"

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/render.h>
#include <xcb/shape.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace platform::x11 {

PixelRect PixelRect::intersected(const PixelRect& o) const {
    const int left = std::max(x, o.x), top = std::max(y, o.y);
    const int right = std::min(x + width, o.x + o.width), bottom = std::min(y + height, o.y + o.height);
    if (right <= left || bottom <= top) return {};
    return {left, top, right - left, bottom - top};
}

PixelRect PixelRect::united(const PixelRect& o) const {
    if (empty()) return o;
    if (o.empty()) return *this;
    const int left = std::min(x, o.x), top = std::min(y, o.y);
    const int right = std::max(x + width, o.x + o.width), bottom = std::max(y + height, o.y + o.height);
    return {left, top, right - left, bottom - top};
}

bool PixelRect::contains(const PixelRect& o) const {
    return o.x >= x && o.y >= y && o.x + o.width <= x + width && o.y + o.height <= y + height;
}

namespace {

// Whether the server has the extension, and its first event.
std::optional<std::uint8_t> extension(xcb_connection_t* c, xcb_extension_t* ext) {
    const xcb_query_extension_reply_t* r = extensionData(c, ext);
    if (!r) return std::nullopt;
    return r->first_event;
}

}  // namespace

std::unique_ptr<CaptureScene> CaptureScene::open(const Options& options, std::string* error) {
    std::unique_ptr<CaptureScene> scene(new CaptureScene());
    if (!scene->setUp(options, error)) return nullptr;
    return scene;
}

CaptureScene::~CaptureScene() {
    if (!c_) return;
    // Disconnecting frees every resource of the connection in the server: the named pixmaps,
    // pictures, damage objects and the attachments of the frame segments.
    windows_.clear();
    background_.reset();
    framePicture_.reset();
    framePixmap_.reset();
    xcb_disconnect(c_);
}

bool CaptureScene::setUp(const Options& options, std::string* error) {
    auto fail = [error](const char* why) {
        if (error) *error = why;
        return false;
    };
    Display display = connectDisplay(options.display.empty() ? nullptr : options.display.c_str());
    c_ = display.conn.release();  // disconnected with the scene, even when it failed
    if (display.error && display.error != XCB_CONN_CLOSED_INVALID_SCREEN)
        return fail("cannot connect to the X display");
    if (xcb_get_setup(c_)->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
        return fail("the X server's byte order is not BGRA");
    if (!display.screen) return fail("no such X screen");
    root_ = display.screen->root;
    rootVisual_ = display.screen->root_visual;
    rootDepth_ = display.screen->root_depth;
    area_ = options.area;
    displayId_ = options.displayId;
    excluded_ = options.excludedPids;
    wholeFrames_ = options.wholeFrames;
    if (area_.empty()) return fail("the display has no pixels");

    for (xcb_extension_t* ext :
         {&xcb_composite_id, &xcb_render_id, &xcb_shm_id, &xcb_damage_id, &xcb_xfixes_id, &xcb_shape_id, &xcb_randr_id})
        xcb_prefetch_extension_data(c_, ext);
    if (!extension(c_, &xcb_composite_id) || !extension(c_, &xcb_render_id))
        return fail("the X server lacks Composite or Render");
    std::optional<xcb_shm_query_version_cookie_t> shm;
    if (options.sharedMemory && extension(c_, &xcb_shm_id)) shm = xcb_shm_query_version(c_);

    // Every extension answers only once the client has told the version it speaks.
    auto composite = xcb_composite_query_version(c_, 0, 4);
    auto render = xcb_render_query_version(c_, 0, 11);
    auto formats = xcb_render_query_pict_formats(c_);
    std::optional<xcb_damage_query_version_cookie_t> damage;
    std::optional<xcb_xfixes_query_version_cookie_t> xfixes;
    std::optional<xcb_shape_query_version_cookie_t> shape;
    std::optional<xcb_randr_query_version_cookie_t> randr;
    if (extension(c_, &xcb_damage_id)) damage = xcb_damage_query_version(c_, 1, 1);
    if (extension(c_, &xcb_xfixes_id)) xfixes = xcb_xfixes_query_version(c_, 5, 0);
    if (extension(c_, &xcb_shape_id)) shape = xcb_shape_query_version(c_);
    if (extension(c_, &xcb_randr_id)) randr = xcb_randr_query_version(c_, 1, 5);

    auto compositeVersion = awaitReply(c_, composite, xcb_composite_query_version_reply);
    if (!compositeVersion || (compositeVersion->major_version == 0 && compositeVersion->minor_version < 2))
        return fail("the X server's Composite cannot name window pixmaps");
    if (!awaitReply(c_, render, xcb_render_query_version_reply)) return fail("Render did not answer");
    auto formatList = awaitReply(c_, formats, xcb_render_query_pict_formats_reply);
    if (!formatList) return fail("Render did not list its formats");
    if (damage && awaitReply(c_, *damage, xcb_damage_query_version_reply)) damage_ = extension(c_, &xcb_damage_id);
    xfixes_ = xfixes && awaitReply(c_, *xfixes, xcb_xfixes_query_version_reply);
    if (shape && awaitReply(c_, *shape, xcb_shape_query_version_reply)) shape_ = extension(c_, &xcb_shape_id);
    shm_ = shm && awaitReply(c_, *shm, xcb_shm_query_version_reply);
    auto randrVersion = randr ? awaitReply(c_, *randr, xcb_randr_query_version_reply) : nullptr;
    if (randrVersion && (randrVersion->major_version > 1 || randrVersion->minor_version >= 5))
        randr_ = extension(c_, &xcb_randr_id);

    // Picture formats: one per visual, and the 32-bit ARGB one for the frame.
    std::unordered_map<std::uint32_t, bool> formatAlpha;
    for (auto f = xcb_render_query_pict_formats_formats_iterator(formatList.get()); f.rem;
         xcb_render_pictforminfo_next(&f)) {
        const auto& d = f.data->direct;
        if (f.data->type != XCB_RENDER_PICT_TYPE_DIRECT) continue;
        formatAlpha[f.data->id] = d.alpha_mask != 0;
        if (f.data->depth == 32 && d.alpha_mask == 0xff && d.alpha_shift == 24 && d.red_shift == 16 &&
            d.red_mask == 0xff && d.green_shift == 8 && d.green_mask == 0xff && d.blue_shift == 0 &&
            d.blue_mask == 0xff)
            argbFormat_ = f.data->id;
    }
    for (auto s = xcb_render_query_pict_formats_screens_iterator(formatList.get()); s.rem;
         xcb_render_pictscreen_next(&s))
        for (auto d = xcb_render_pictscreen_depths_iterator(s.data); d.rem; xcb_render_pictdepth_next(&d))
            for (auto v = xcb_render_pictdepth_visuals_iterator(d.data); v.rem; xcb_render_pictvisual_next(&v))
                if (auto a = formatAlpha.find(v.data->format); a != formatAlpha.end())
                    formats_[v.data->visual] = {v.data->format, a->second && d.data->depth == 32};
    if (!argbFormat_) return fail("Render has no 32-bit ARGB format");

    // Listen before reading the tree, so no change falls between the two.
    const std::uint32_t mask =
        XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
    if (randr_) xcb_randr_select_input(c_, root_, XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE);
    auto rootGeometry = awaitReply(c_, xcb_get_geometry(c_, root_), xcb_get_geometry_reply);
    if (!rootGeometry) return fail("the root window did not answer");
    rootRect_ = {0, 0, rootGeometry->width, rootGeometry->height};

    invalidateAll();

    rootPixmapAtoms_[0] = internAtom(c_, "_XROOTPMAP_ID");
    rootPixmapAtoms_[1] = internAtom(c_, "ESETROOT_PMAP_ID");
    loadBackground();
    if (randr_) {
        followMonitor();
        followsMonitor_ = monitor_.has_value();
    }
    owners_ = std::make_unique<WindowOwners>(c_);
    xcb_flush(c_);
    if (xcb_connection_has_error(c_)) return fail("the X connection broke");
    return true;
}

void CaptureScene::invalidate(const PixelRect& r) {
    const PixelRect part = r.intersected(area_);
    if (part.empty()) return;
    for (const PixelRect& s : stale_)
        if (s.contains(part)) return;
    stale_.push_back(part);
    // Many small changes (a busy window far from the region) are kept as one box: composing a
    // little more than changed costs less than keeping track of every piece.
    constexpr std::size_t most = 16;
    if (stale_.size() > most) {
        PixelRect box;
        for (const PixelRect& s : stale_) box = box.united(s);
        stale_.assign(1, box);
    }
}

void CaptureScene::setRegion(std::optional<PixelRect> region) {
    if (region == region_) return;
    rearm();  // the next frame may not compose what they left for it
    const PixelRect before = this->region();
    region_ = region;
    if (this->region() != before) regionMoved_ = true;
}

PixelRect CaptureScene::region() const {
    const PixelRect whole{0, 0, area_.width, area_.height};
    return region_ ? region_->intersected(whole) : whole;
}

PixelRect CaptureScene::regionInRoot() const {
    PixelRect r = region();
    r.x += area_.x;
    r.y += area_.y;
    return r;
}

bool CaptureScene::changed() const {
    if (regionMoved_ || !tracksDamage()) return true;
    const PixelRect r = regionInRoot();
    return std::any_of(stale_.begin(), stale_.end(), [&](const PixelRect& s) { return !s.intersected(r).empty(); });
}

void CaptureScene::sync() { roundTrip(c_); }

CaptureScene::Window& CaptureScene::entry(xcb_window_t window) { return windows_[window]; }

void CaptureScene::changedAt(const Window& w) {
    // A window whose geometry is not known yet may be anywhere.
    if (w.known)
        invalidate(w.outer());
    else
        invalidateAll();
}

void CaptureScene::handleEvents() {
    while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(c_)}) handle(*event);
}

bool CaptureScene::handleQueuedEvents() {
    bool any = false;
    while (Reply<xcb_generic_event_t> event{xcb_poll_for_queued_event(c_)}) {
        handle(*event);
        any = true;
    }
    return any;
}

void CaptureScene::handle(const xcb_generic_event_t& event) {
    const std::uint8_t type = event.response_type & 0x7f;
    // An error from one of this connection's unchecked requests, as when a window is unmapped or
    // resized between the tree walk and the drawing: the event that says so follows, and the
    // next frame is composed from the new state.
    if (type == 0) return;

    if (damage_ && type == *damage_ + XCB_DAMAGE_NOTIFY) {
        const auto& e = reinterpret_cast<const xcb_damage_notify_event_t&>(event);
        auto it = windows_.find(e.drawable);
        if (it == windows_.end() || !matters(it->second)) {
            xcb_damage_subtract(c_, e.damage, XCB_NONE, XCB_NONE);
            return;
        }
        if (!it->second.armed) return;  // all of it is composed into the next frame already
        // The damaged box, relative to the window's origin inside its border.
        Window& w = it->second;
        const PixelRect box =
            PixelRect{w.x + w.border + e.area.x, w.y + w.border + e.area.y, e.area.width, e.area.height}.intersected(
                w.outer());
        if (wholeFrames_ && !box.intersected(regionInRoot()).empty()) {
            // The next frame composes it: its damage is emptied (and re-armed) only then, so that
            // changes until then send nothing. Until then any of it may change.
            w.armed = false;
            invalidate(w.outer());
            return;
        }
        // Emptying the damage at once re-arms it: a change after this point is told again.
        xcb_damage_subtract(c_, e.damage, XCB_NONE, XCB_NONE);
        invalidate(box);
        return;
    }
    if (shape_ && type == *shape_ + XCB_SHAPE_NOTIFY) {
        const auto& e = reinterpret_cast<const xcb_shape_notify_event_t&>(event);
        auto it = windows_.find(e.affected_window);
        if (it == windows_.end() || e.shape_kind != XCB_SHAPE_SK_BOUNDING) return;
        it->second.shaped = e.shaped;
        it->second.shape.reset();  // taken from the window again when next drawn
        if (matters(it->second)) changedAt(it->second);
        return;
    }
    if (randr_ && type == *randr_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY) {
        if (followsMonitor_) followMonitor();
        invalidateAll();
        return;
    }

    switch (type) {
        case XCB_CONFIGURE_NOTIFY: {
            // A window that kept its place among its siblings (the lens following the pointer)
            // leaves the order as it was.
            const auto& e = reinterpret_cast<const xcb_configure_notify_event_t&>(event);
            auto it = windows_.find(e.window);
            if (e.event == root_ && it != windows_.end() && it->second.stacked && it->second.below == e.above_sibling)
                break;
            stack_.reset();
            break;
        }
        case XCB_CREATE_NOTIFY:
        case XCB_DESTROY_NOTIFY:
        case XCB_MAP_NOTIFY:
        case XCB_UNMAP_NOTIFY:
        case XCB_REPARENT_NOTIFY:
        case XCB_CIRCULATE_NOTIFY:
            // The root's children or their order may have changed: the tree is read again.
            stack_.reset();
            break;
        default:
            break;
    }
    switch (type) {
        case XCB_CREATE_NOTIFY: {
            const auto& e = reinterpret_cast<const xcb_create_notify_event_t&>(event);
            if (e.parent == root_) entry(e.window);
            return;
        }
        case XCB_DESTROY_NOTIFY: {
            const auto& e = reinterpret_cast<const xcb_destroy_notify_event_t&>(event);
            auto it = windows_.find(e.window);
            if (it == windows_.end()) return;
            if (matters(it->second)) changedAt(it->second);
            windows_.erase(it);
            return;
        }
        case XCB_MAP_NOTIFY: {
            const auto& e = reinterpret_cast<const xcb_map_notify_event_t&>(event);
            if (e.event != root_) return;
            Window& w = entry(e.window);
            w.viewable = true;
            // A mapped window has a fresh pixmap, and a window manager may have put another
            // application's window into this frame: name and look up its owners again.
            w.releasePixmap();
            w.classified = false;
            changedAt(w);
            return;
        }
        case XCB_UNMAP_NOTIFY: {
            const auto& e = reinterpret_cast<const xcb_unmap_notify_event_t&>(event);
            if (e.event != root_) return;
            auto it = windows_.find(e.window);
            if (it == windows_.end()) return;
            if (matters(it->second)) changedAt(it->second);
            it->second.viewable = false;
            it->second.releasePixmap();
            return;
        }
        case XCB_CONFIGURE_NOTIFY: {
            const auto& e = reinterpret_cast<const xcb_configure_notify_event_t&>(event);
            if (e.window == root_) {
                rootRect_ = {0, 0, e.width, e.height};
                // Adding or removing a RandR monitor is told only this way.
                if (followsMonitor_) followMonitor();
                invalidateAll();
                return;
            }
            if (e.event != root_) return;
            auto it = windows_.find(e.window);
            if (it == windows_.end()) return;
            Window& w = it->second;
            if (!w.known) return;  // its geometry is read when it is first drawn
            if (w.width != e.width || w.height != e.height || w.border != e.border_width) w.releasePixmap();
            // Moving or restacking an excluded window (the lens follows the pointer) changes
            // nothing in the picture; any other change shows where the window was and now is.
            if (matters(w)) changedAt(w);
            w.x = e.x;
            w.y = e.y;
            w.width = e.width;
            w.height = e.height;
            w.border = e.border_width;
            if (matters(w)) changedAt(w);
            return;
        }
        case XCB_GRAVITY_NOTIFY: {
            const auto& e = reinterpret_cast<const xcb_gravity_notify_event_t&>(event);
            auto it = windows_.find(e.window);
            if (e.event != root_ || it == windows_.end()) return;
            if (matters(it->second)) changedAt(it->second);
            it->second.x = e.x;
            it->second.y = e.y;
            if (matters(it->second)) changedAt(it->second);
            return;
        }
        case XCB_REPARENT_NOTIFY: {
            const auto& e = reinterpret_cast<const xcb_reparent_notify_event_t&>(event);
            if (e.parent == root_) {
                Window& w = entry(e.window);
                w = Window{};  // learnt again when next drawn
            } else if (auto it = windows_.find(e.window); it != windows_.end()) {
                if (matters(it->second)) changedAt(it->second);
                windows_.erase(it);  // now inside a frame: drawn as part of it
            }
            return;
        }
        case XCB_CIRCULATE_NOTIFY:
            invalidateAll();
            return;
        case XCB_PROPERTY_NOTIFY: {
            const auto& e = reinterpret_cast<const xcb_property_notify_event_t&>(event);
            if (e.window == root_ && (e.atom == rootPixmapAtoms_[0] || e.atom == rootPixmapAtoms_[1])) {
                loadBackground();
                invalidateAll();
            }
            return;
        }
        default:
            return;
    }
}

void CaptureScene::loadBackground() {
    background_.reset();
    backgroundColour_.reset();
    backgroundSampled_ = false;  // looked at again when next composed
    for (xcb_atom_t atom : rootPixmapAtoms_) {
        if (atom == XCB_ATOM_NONE) continue;
        auto prop = awaitReply(c_, xcb_get_property(c_, 0, root_, atom, XCB_ATOM_PIXMAP, 0, 1), xcb_get_property_reply);
        if (!prop || prop->format != 32 || xcb_get_property_value_length(prop.get()) < 4) continue;
        xcb_pixmap_t pixmap = 0;
        std::memcpy(&pixmap, xcb_get_property_value(prop.get()), 4);
        auto geometry = awaitReply(c_, xcb_get_geometry(c_, pixmap), xcb_get_geometry_reply);
        if (!geometry || geometry->depth != rootDepth_) continue;
        auto format = formats_.find(rootVisual_);
        if (format == formats_.end()) return;
        // The pixmap belongs to whoever set the background; the picture is ours. It tiles the
        // root like the background does.
        backgroundPixmap_ = pixmap;
        backgroundSize_ = {std::max<int>(1, geometry->width), std::max<int>(1, geometry->height)};
        background_ = XResource(c_, xcb_generate_id(c_), xcb_render_free_picture);
        const std::uint32_t repeat = XCB_RENDER_REPEAT_NORMAL;
        xcb_render_create_picture(c_, background_.get(), pixmap, format->second.first, XCB_RENDER_CP_REPEAT, &repeat);
        return;
    }
}

void CaptureScene::followMonitor() {
    const auto monitors = randrMonitors(c_, root_);
    if (!monitors) return;
    std::optional<PixelRect> found;
    for (const RandrMonitor& m : *monitors)
        if (m.name == displayId_) found = PixelRect{m.x, m.y, m.width, m.height};
    monitor_ = found;
    // A monitor that moved is followed; the frame keeps its size, so a larger monitor shows its
    // top-left part and a smaller one leaves the rest black.
    if (found && followsMonitor_) {
        area_.x = found->x;
        area_.y = found->y;
    }
}

PixelRect CaptureScene::visible() const {
    PixelRect v = area_.intersected(rootRect_);
    if (followsMonitor_) v = monitor_ ? v.intersected(*monitor_) : PixelRect{};
    return v;
}

void CaptureScene::learn(const std::vector<xcb_window_t>& stack) {
    // Attributes and geometry of the windows seen for the first time, pipelined.
    std::vector<xcb_window_t> fresh;
    for (xcb_window_t id : stack)
        if (!entry(id).known) fresh.push_back(id);
    struct Cookies {
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_geometry_cookie_t geometry;
        xcb_shape_query_extents_cookie_t shape;
    };
    std::vector<Cookies> cookies;
    cookies.reserve(fresh.size());
    for (xcb_window_t id : fresh) {
        Cookies k{xcb_get_window_attributes(c_, id), xcb_get_geometry(c_, id), {}};
        if (shape_) {
            // Told of every later change of its shape, then asked for the present one.
            xcb_shape_select_input(c_, id, 1);
            k.shape = xcb_shape_query_extents(c_, id);
        }
        cookies.push_back(k);
    }
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        auto attributes = awaitReply(c_, cookies[i].attributes, xcb_get_window_attributes_reply);
        auto geometry = awaitReply(c_, cookies[i].geometry, xcb_get_geometry_reply);
        Reply<xcb_shape_query_extents_reply_t> extents;
        if (shape_) extents = awaitReply(c_, cookies[i].shape, xcb_shape_query_extents_reply);
        Window& w = entry(fresh[i]);
        if (!attributes || !geometry) {
            w.viewable = false;  // gone already; its DestroyNotify removes the entry
            continue;
        }
        w.known = true;
        w.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        w.inputOnly = attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY;
        w.visual = attributes->visual;
        w.x = geometry->x;
        w.y = geometry->y;
        w.width = geometry->width;
        w.height = geometry->height;
        w.border = geometry->border_width;
        w.shaped = extents && extents->bounding_shaped;
    }

    // Owners of the mapped windows not looked up since they were mapped. The client table is
    // read again first: the new window may belong to a client that has just connected.
    std::vector<xcb_window_t> unclassified;
    for (xcb_window_t id : stack) {
        const Window& w = entry(id);
        if (w.known && w.viewable && !w.inputOnly && !w.classified) unclassified.push_back(id);
    }
    if (unclassified.empty()) return;
    owners_->refresh();
    const auto owners = owners_->ownersOf(unclassified);
    for (std::size_t i = 0; i < unclassified.size(); ++i) {
        Window& w = entry(unclassified[i]);
        w.classified = true;
        w.excluded = std::any_of(owners[i].begin(), owners[i].end(), [this](std::int64_t pid) {
            return std::find(excluded_.begin(), excluded_.end(), pid) != excluded_.end();
        });
        if (w.excluded) w.releasePixmap();
    }
}

void CaptureScene::compose() {
    if (!framePixmap_) {
        // Made at the first frame composed into it: frames composed into pictures of their own
        // never need it.
        framePixmap_ = XResource(c_, xcb_generate_id(c_), xcb_free_pixmap);
        xcb_create_pixmap(c_, 32, framePixmap_.get(), root_, std::uint16_t(area_.width), std::uint16_t(area_.height));
        framePicture_ = XResource(c_, xcb_generate_id(c_), xcb_render_free_picture);
        xcb_render_create_picture(c_, framePicture_.get(), framePixmap_.get(), argbFormat_, 0, nullptr);
        invalidateAll();
    }
    target_ = framePicture_.get();
    targetX_ = area_.x;
    targetY_ = area_.y;
    composeRegion(false);
}

void CaptureScene::composeInto(xcb_render_picture_t target) {
    const PixelRect region = regionInRoot();
    target_ = target;
    targetX_ = region.x;
    targetY_ = region.y;
    rearm();
    composeRegion(true);
    regionMoved_ = false;
}

void CaptureScene::rearm() {
    for (auto& [id, w] : windows_) {
        if (w.armed) continue;
        w.armed = true;
        if (w.damage) xcb_damage_subtract(c_, w.damage.get(), XCB_NONE, XCB_NONE);
    }
}

void CaptureScene::composeRegion(bool whole) {
    if (!tracksDamage()) invalidateAll();  // nothing tells what changed
    const PixelRect region = regionInRoot();
    // What changed in the region, as one box; the rest of the region is up to date already.
    PixelRect todo;
    for (const PixelRect& r : stale_) todo = todo.united(r.intersected(region));
    if (whole) todo = region;
    // The region is up to date once this frame is composed: only what lies outside it stays stale.
    std::vector<PixelRect> left;
    for (const PixelRect& r : stale_) {
        const PixelRect cut = r.intersected(region);
        if (cut.empty()) {
            left.push_back(r);
            continue;
        }
        // The parts of r above, below, left and right of the region.
        if (cut.y > r.y) left.push_back({r.x, r.y, r.width, cut.y - r.y});
        if (cut.y + cut.height < r.y + r.height)
            left.push_back({r.x, cut.y + cut.height, r.width, r.y + r.height - cut.y - cut.height});
        if (cut.x > r.x) left.push_back({r.x, cut.y, cut.x - r.x, cut.height});
        if (cut.x + cut.width < r.x + r.width)
            left.push_back({cut.x + cut.width, cut.y, r.x + r.width - cut.x - cut.width, cut.height});
    }
    stale_ = std::move(left);
    if (todo.empty()) return;

    const xcb_render_color_t black = {0, 0, 0, 0xffff};
    const xcb_rectangle_t blank = {std::int16_t(todo.x - targetX_), std::int16_t(todo.y - targetY_),
                                   std::uint16_t(todo.width), std::uint16_t(todo.height)};
    auto blacken = [&] { xcb_render_fill_rectangles(c_, XCB_RENDER_PICT_OP_SRC, target_, black, 1, &blank); };
    const PixelRect shown = todo.intersected(visible());
    if (shown.empty()) return blacken();

    // The windows bottom to top, as the tree told them last; read again only once the events on
    // the root say that they may have changed (a busy window's frames do not).
    if (!stack_) {
        auto tree = awaitReply(c_, xcb_query_tree(c_, root_), xcb_query_tree_reply);
        if (!tree) return blacken();
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        stack_.emplace(children, children + xcb_query_tree_children_length(tree.get()));
        for (auto& [id, w] : windows_) w.stacked = false;
        for (std::size_t i = 0; i < stack_->size(); ++i) {
            Window& w = entry((*stack_)[i]);
            w.below = i ? (*stack_)[i - 1] : xcb_window_t(XCB_WINDOW_NONE);
            w.stacked = true;
        }
    }
    const std::vector<xcb_window_t> stack = *stack_;
    learn(stack);
    // Windows that the tree no longer holds (reparented or destroyed while their events were
    // on the way) are forgotten; their events, if still coming, find nothing.
    if (windows_.size() > stack.size()) {
        std::vector<xcb_window_t> sorted = stack;
        std::sort(sorted.begin(), sorted.end());
        std::erase_if(windows_,
                      [&](const auto& w) { return !std::binary_search(sorted.begin(), sorted.end(), w.first); });
    }

    if (!backgroundSampled_) {
        chooseBackground(stack);
        backgroundSampled_ = true;
    }
    // The topmost window that replaces every pixel of what is shown (opaque, unshaped, over all
    // of it, a full-screen video say) hides everything below it: drawing starts there.
    std::optional<std::size_t> cover;
    for (std::size_t i = stack.size(); i-- > 0;) {
        const Window& w = entry(stack[i]);
        if (!w.known || !w.viewable || w.inputOnly || !w.classified || w.excluded) continue;
        const auto format = formats_.find(w.visual);
        if (w.shaped || format == formats_.end() || format->second.second || !w.outer().contains(shown)) continue;
        cover = i;
        break;
    }
    if (!cover || shown != todo) blacken();
    if (cover) {
        // Below it nothing shows.
    } else if (background_) {
        xcb_render_composite(c_, XCB_RENDER_PICT_OP_SRC, background_.get(), XCB_NONE, target_, std::int16_t(shown.x),
                             std::int16_t(shown.y), 0, 0, std::int16_t(shown.x - targetX_),
                             std::int16_t(shown.y - targetY_), std::uint16_t(shown.width), std::uint16_t(shown.height));
    } else if (backgroundColour_) {
        const xcb_render_color_t colour = *backgroundColour_;
        const xcb_rectangle_t r = {std::int16_t(shown.x - targetX_), std::int16_t(shown.y - targetY_),
                                   std::uint16_t(shown.width), std::uint16_t(shown.height)};
        xcb_render_fill_rectangles(c_, XCB_RENDER_PICT_OP_SRC, target_, colour, 1, &r);
    }
    for (std::size_t i = cover.value_or(0); i < stack.size(); ++i) {
        Window& w = entry(stack[i]);
        if (!w.known || !w.viewable || w.inputOnly || !w.classified || w.excluded) continue;
        drawWindow(stack[i], w, shown);
    }
    unclipFrame();
}

void CaptureScene::chooseBackground(const std::vector<xcb_window_t>& stack) {
    // The root's own pixels hold what the screen shows of the desktop (the root's background,
    // or a compositing manager's) wherever no window lies over them. A few points spread over
    // the display are read where no window covers them: this program's overlays span the display
    // and are left out of that test, so one point may still show something of theirs, and the
    // colour most of them show is taken. The root pixmap that a desktop names is kept when it
    // shows at those points; a root painted since in a plain colour (xsetroot) leaves it behind.
    const xcb_visualtype_t* visual = nullptr;
    for (auto d = xcb_screen_allowed_depths_iterator(xcb_setup_roots_iterator(xcb_get_setup(c_)).data); d.rem;
         xcb_depth_next(&d))
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
            if (v.data->visual_id == rootVisual_) visual = v.data;
    // Roots of true colour are read at any depth, pixels of 16 or 32 bits (byte order LSB first).
    int bitsPerPixel = 0;
    for (auto f = xcb_setup_pixmap_formats_iterator(xcb_get_setup(c_)); f.rem; xcb_format_next(&f))
        if (f.data->depth == rootDepth_) bitsPerPixel = f.data->bits_per_pixel;
    if (!visual || visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR || (bitsPerPixel != 16 && bitsPerPixel != 32)) return;
    const std::uint32_t used = visual->red_mask | visual->green_mask | visual->blue_mask;
    const std::size_t bytes = std::size_t(bitsPerPixel / 8);
    const PixelRect shown = visible();
    if (shown.empty()) return;
    std::vector<PixelRect> cover;
    for (xcb_window_t id : stack) {
        const Window& w = entry(id);
        if (!w.known || !w.viewable || w.inputOnly) continue;
        if (w.classified && w.excluded && w.outer().contains(shown)) continue;
        cover.push_back(w.outer());
    }
    struct Sample {
        xcb_get_image_cookie_t screen, pixmap;
    };
    auto pixelOf = [&](xcb_get_image_cookie_t cookie) -> std::optional<std::uint32_t> {
        auto image = awaitReply(c_, cookie, xcb_get_image_reply);
        if (!image || std::size_t(xcb_get_image_data_length(image.get())) < bytes) return std::nullopt;
        std::uint32_t pixel = 0;
        std::memcpy(&pixel, xcb_get_image_data(image.get()), bytes);
        return pixel & used;
    };
    std::vector<Sample> samples;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const int x = shown.x + std::min(shown.width - 1, 1 + i * (shown.width - 3) / 2);
            const int y = shown.y + std::min(shown.height - 1, 1 + j * (shown.height - 3) / 2);
            const PixelRect point{x, y, 1, 1};
            if (std::any_of(cover.begin(), cover.end(), [&](const PixelRect& r) { return r.contains(point); }))
                continue;
            Sample k{xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, std::int16_t(x), std::int16_t(y), 1, 1, ~0u),
                     {}};
            if (background_)
                k.pixmap = xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, backgroundPixmap_,
                                         std::int16_t(x % backgroundSize_.first),
                                         std::int16_t(y % backgroundSize_.second), 1, 1, ~0u);
            samples.push_back(k);
        }
    std::vector<std::uint32_t> colours;
    int agree = 0, disagree = 0;
    for (const Sample& k : samples) {
        const auto colour = pixelOf(k.screen);
        const auto tile = background_ ? pixelOf(k.pixmap) : std::nullopt;
        if (!colour) continue;
        colours.push_back(*colour);
        if (tile) ++(*tile == *colour ? agree : disagree);
    }
    if (colours.empty() || (background_ && agree >= disagree)) return;  // nothing seen, or the pixmap shows
    background_.reset();
    long most = 0;
    std::uint32_t pixel = 0;
    for (std::uint32_t c : colours) {
        const long n = std::count(colours.begin(), colours.end(), c);
        if (n > most) {
            most = n;
            pixel = c;
        }
    }
    // Each channel of the root's pixel widened to Render's 16 bits.
    auto wide = [pixel](std::uint32_t mask) {
        if (!mask) return std::uint16_t(0);
        const int shift = std::countr_zero(mask);
        return std::uint16_t(std::uint64_t((pixel & mask) >> shift) * 0xffff / (mask >> shift));
    };
    backgroundColour_ =
        xcb_render_color_t{wide(visual->red_mask), wide(visual->green_mask), wide(visual->blue_mask), 0xffff};
}

void CaptureScene::unclipFrame() {
    if (!frameClipped_) return;
    const std::uint32_t none = XCB_NONE;
    xcb_render_change_picture(c_, target_, XCB_RENDER_CP_CLIP_MASK, &none);
    frameClipped_ = false;
}

void CaptureScene::drawWindow(xcb_window_t id, Window& w, const PixelRect& shown) {
    const PixelRect outer = w.outer();
    const PixelRect part = outer.intersected(shown);
    if (part.empty()) return;
    if (!w.pixmap) {
        auto format = formats_.find(w.visual);
        if (format == formats_.end()) return;  // a visual Render cannot read (not true colour)
        // Unchecked, like every request here: if the window is unmapped or resized meanwhile,
        // the error is dropped with the events and the window is named again when it maps.
        w.pixmap = XResource(c_, xcb_generate_id(c_), xcb_free_pixmap);
        xcb_composite_name_window_pixmap(c_, id, w.pixmap.get());
        w.picture = XResource(c_, xcb_generate_id(c_), xcb_render_free_picture);
        xcb_render_create_picture(c_, w.picture.get(), w.pixmap.get(), format->second.first, 0, nullptr);
        w.alpha = format->second.second;
        if (damage_) {
            w.damage = XResource(c_, xcb_generate_id(c_), xcb_damage_destroy);
            xcb_damage_create(c_, w.damage.get(), id, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
        }
    }
    // A shaped window is drawn through its bounding shape, as a clip on the frame: the server
    // ignores clips on a source picture. The region is relative to the window's origin, inside
    // its border.
    if (w.shaped && xfixes_) {
        if (!w.shape) {
            w.shape = XResource(c_, xcb_generate_id(c_), xcb_xfixes_destroy_region);
            xcb_xfixes_create_region_from_window(c_, w.shape.get(), id, XCB_SHAPE_SK_BOUNDING);
        }
        xcb_xfixes_set_picture_clip_region(c_, target_, w.shape.get(), std::int16_t(outer.x + w.border - targetX_),
                                           std::int16_t(outer.y + w.border - targetY_));
        frameClipped_ = true;
    } else {
        unclipFrame();
    }
    // Windows with alpha blend over what lies below; opaque ones replace it.
    xcb_render_composite(c_, w.alpha ? XCB_RENDER_PICT_OP_OVER : XCB_RENDER_PICT_OP_SRC, w.picture.get(), XCB_NONE,
                         target_, std::int16_t(part.x - outer.x), std::int16_t(part.y - outer.y), 0, 0,
                         std::int16_t(part.x - targetX_), std::int16_t(part.y - targetY_), std::uint16_t(part.width),
                         std::uint16_t(part.height));
}

bool CaptureScene::read(xcb_shm_seg_t segment) {
    const PixelRect r = region();
    regionMoved_ = false;
    if (r.empty()) return false;
    auto cookie =
        xcb_shm_get_image(c_, framePixmap_.get(), std::int16_t(r.x), std::int16_t(r.y), std::uint16_t(r.width),
                          std::uint16_t(r.height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment, 0);
    return awaitReply(c_, cookie, xcb_shm_get_image_reply) != nullptr;
}

Reply<xcb_get_image_reply_t> CaptureScene::readImage() {
    const PixelRect r = region();
    regionMoved_ = false;
    if (r.empty()) return nullptr;
    auto image = awaitReply(c_,
                            xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, framePixmap_.get(), std::int16_t(r.x),
                                          std::int16_t(r.y), std::uint16_t(r.width), std::uint16_t(r.height), ~0u),
                            xcb_get_image_reply);
    // Rows of a 32-bit pixmap are never padded: anything shorter is not the whole region.
    if (image && std::size_t(xcb_get_image_data_length(image.get())) < frameBytes()) image.reset();
    return image;
}

}  // namespace platform::x11
