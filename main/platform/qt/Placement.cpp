// Placement of layers in a window and the rectangles their content covers.
#include "platform/qt/Placement.h"

#include <QFontMetricsF>
#include <algorithm>
#include <cmath>

#include "platform/qt/QtBridge.h"
#include "platform/qt/ShapeRaster.h"

namespace platform::qt {

// Computes where layers land in the window and which rectangles they cover. Going down the tree,
// place joins the parent's placement with the layer's own state, and forSublayers turns the result
// into what the children inherit. ownContent measures in layer coordinates, paintedRect carries
// that into the window and clips it, and subtreeRect repeats the descent to unite a whole branch.
Placement place(const Placement& parent, const Presentation& p, bool isRoot) {
    Placement s;
    // The root's bounds are the window's content: its bounds origin sits at the bottom-left.
    s.toWindow = isRoot ? Transform::translation(-p.bounds.origin.x, -p.bounds.origin.y)
                        : parent.toWindow.after(p.toSuperlayer());
    s.visible = parent.visible && !p.hidden && p.opacity > 0;
    s.clip = parent.clip;
    return s;
}

Placement forSublayers(const Placement& s, const Layer& layer, const Presentation& p) {
    Placement c = s;
    if (layer.masksToBounds()) {
        Rect b = s.toWindow.apply(p.bounds);
        // Only the copy for the sublayers is narrowed; s keeps the ancestors' clip, because
        // ownContent applies the layer's own mask to its content.
        c.clip = s.clip ? s.clip->intersected(b) : b;
    }
    return c;
}

double strokeOutset(const Path& path, double width) {
    bool corners = std::any_of(path.elements().begin(), path.elements().end(),
                               [](const Path::Element& e) { return e.op == Path::Op::line; });
    // One straight segment gives the whole path the miter reach: a width of 2 yields 10 with a
    // line in it, 1 with curves alone.
    return corners ? width * miterLimit : width * 0.5;
}

QFont fontFor(const TextLayer& layer) {
    QFont f = layer.font() ? toQFont(*layer.font()) : QFont();
    // The layer's size wins over the font's own, in points drawn as logical pixels. Qt has no
    // fractional pixel size; a fractional size goes through points at the usual 96 dots per inch.
    const double size = layer.fontSize();
    if (size > 0 && size == std::round(size)) {
        f.setPixelSize(int(size));
    } else if (size > 0) {
        // A size of 13.5 becomes 10.125 points, which is 13.5 pixels at 96 dots per inch. A size
        // of zero or less leaves the font's own.
        f.setPointSizeF(size * 72.0 / 96.0);
    }
    return f;
}

Rect textBox(const TextLayer& layer, const Rect& b, const QFont& font, const QString& text, double* ascent) {
    QFontMetricsF fm(font);
    double w = fm.horizontalAdvance(text);
    double h = fm.ascent() + fm.descent();
    // Text wider than the bounds is not cut: centred in a width of 100, a line of 120 starts 10
    // before the left edge.
    double x = layer.alignment() == TextLayer::Alignment::center ? b.midX() - 0.5 * w : b.minX();
    if (ascent) *ascent = fm.ascent();
    // With y up, the top edge is maxY, so the origin lies one text height below it: top 20 and
    // height 15 give y 5.
    return {x, b.maxY() - h, w, h};
}

Rect ownContent(const Layer& layer, const Presentation& p, const LayerState& state) {
    Rect r;
    if (visibleColor(p.backgroundColor) && !p.bounds.isEmpty()) r = p.bounds;
    switch (layer.kind()) {
        case Layer::Kind::shape: {
            const bool fill = visibleColor(p.fillColor);
            const bool stroke = visibleColor(p.strokeColor) && p.lineWidth > 0;
            if (p.path.isEmpty() || (!fill && !stroke)) break;
            Rect box = cachedPathBox(&state, p.path);
            double out = stroke ? strokeOutset(p.path, p.lineWidth) : 0;
            // The negative inset grows the box by the stroke's reach on all sides.
            r = r.united(box.insetBy(-out, -out));
            break;
        }
        case Layer::Kind::text: {
            const auto& text = static_cast<const TextLayer&>(layer);
            if (text.string().empty() || !visibleColor(text.foregroundColor())) break;
            QString s = QString::fromStdString(text.string());
            const double spill = textOverflow * text.fontSize();
            r = r.united(textBox(text, p.bounds, fontFor(text), s).insetBy(-spill, -spill));
            break;
        }
        case Layer::Kind::picture:
            if (static_cast<const PictureLayer&>(layer).contents() && !p.bounds.isEmpty()) r = r.united(p.bounds);
            break;
        case Layer::Kind::plain:
            break;
    }
    if (layer.masksToBounds()) r = r.intersected(p.bounds);
    return r;
}

Rect paintedRect(const Layer& layer, const Presentation& p, const Placement& s, const LayerState& state) {
    if (!s.visible) return {};
    Rect local = ownContent(layer, p, state);
    if (local.isEmpty()) return {};
    // The margin is added after the transform, so a layer's scale does not change it, and before
    // the clip, so it cannot reach past a mask.
    Rect r = s.toWindow.apply(local).insetBy(-paintMargin, -paintMargin);
    return s.clip ? s.clip->intersected(r) : r;
}

Rect subtreeRect(const Layer& layer, const Presentation& p, const Placement& s, double t, LayerStates& states) {
    Rect r = paintedRect(layer, p, s, states.of(layer));
    Placement c = forSublayers(s, layer, p);
    for (const LayerRef& child : layer.sublayers()) {
        const Presentation& cp = shown(*child, t, states);
        Placement cs = place(c, cp, false);
        // Invisibility is inherited, so skipping an invisible child drops its whole branch without
        // losing anything painted.
        if (cs.visible) r = r.united(subtreeRect(*child, cp, cs, t, states));
    }
    return r;
}

}  // namespace platform::qt
