// The walk of what a layer tree draws, and the comparison of two frames' drawn layers.
#include "platform/qt/DrawnLayers.h"

#include "platform/qt/Placement.h"

namespace platform::qt {

namespace {

// Whether a colour shows at all.
bool shows(const ColorRef& c) { return c && c->alpha > 0; }

// Identity settles the case of two nulls. A null and a fully transparent colour count as
// different, though neither shows.
bool sameColour(const ColorRef& a, const ColorRef& b) {
    if (a == b) return true;
    return a && b && a->sameValue(*b);
}

}  // namespace

bool DrawnLayer::operator==(const DrawnLayer& o) const {
    const Presentation &a = shown, &b = o.shown;
    return layer == o.layer && toBox == o.toBox && a.bounds == b.bounds && a.opacity == b.opacity &&
           a.cornerRadius == b.cornerRadius && a.contentsRect == b.contentsRect && a.path == b.path &&
           a.lineWidth == b.lineWidth && sameColour(a.backgroundColor, b.backgroundColor) &&
           sameColour(a.fillColor, b.fillColor) && sameColour(a.strokeColor, b.strokeColor);
}

// Adds to `box` and `out` without resetting them, a layer ahead of its sublayers. A hidden or
// fully transparent layer ends the walk for its whole subtree and leaves the result true.
bool walkDrawn(const Layer& layer, const Transform& toRoot, double t, Rect& box, std::vector<DrawnLayer>& out) {
    Presentation p = layer.presentation(t);
    if (p.hidden || p.opacity <= 0) return true;
    // A layer without a superlayer takes `toRoot` as its whole placement; its own position is left
    // out.
    const Transform m = layer.superlayer() ? toRoot.after(p.toSuperlayer()) : toRoot;
    bool exact = true;
    Rect own;
    if (shows(p.backgroundColor)) own = p.bounds;
    switch (layer.kind()) {
        case Layer::Kind::shape:
            if (!p.path.isEmpty() && (shows(p.fillColor) || (shows(p.strokeColor) && p.lineWidth > 0))) {
                Rect r = p.path.boundingBox();
                if (shows(p.strokeColor)) {
                    const double out = strokeOutset(p.path, p.lineWidth);  // miters reach past corners
                    // Negative insets grow the box: an outset of 3 makes a width of 10 into 16.
                    r = r.insetBy(-out, -out);
                }
                own = own.united(r);
            }
            break;
        case Layer::Kind::text:
        case Layer::Kind::picture:
            own = own.united(p.bounds);
            exact = false;
            break;
        case Layer::Kind::plain:
            break;
    }
    if (!own.isEmpty()) box = box.united(m.apply(own));
    // Recorded even when its own box is empty, since its opacity still affects its sublayers. `p`
    // is moved from here, so nothing below may read it.
    out.push_back(DrawnLayer{&layer, m, std::move(p)});
    // The call stands before `&& exact` so that a false result does not short-circuit the walk of
    // later sublayers.
    for (const LayerRef& sub : layer.sublayers()) exact = walkDrawn(*sub, m, t, box, out) && exact;
    return exact;
}

}  // namespace platform::qt
