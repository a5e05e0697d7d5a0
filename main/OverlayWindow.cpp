// The per-screen overlay: its window, layer tree, halo and freeze look.
#include "OverlayWindow.h"

#include <cmath>

#include "Shapes.h"
#include "Style.h"

using platform::Point;
using platform::Rect;

OverlayWindow::OverlayWindow(platform::Platform& platform, const platform::Screen& screen)
    : platform_(platform),
      screen_(screen),
      halo_(platform::ShapeLayer::create()),
      hint_(platform::Layer::create()),
      panel_(platform.createPanel(screen.frame)) {
    panel_->setLevel(platform::Level::overlay);
    panel_->setIgnoresMouseEvents(true);
    panel_->setFrame(screen.frame);

    const platform::LayerRef& rootLayer = root();
    const double w = screen.frame.width(), h = screen.frame.height();
    rootLayer->setFrame(Rect{0, 0, w, h});
    rootLayer->setContentsScale(screen.backingScale);

    setHaloRadius(Style::haloRadius);
    halo_->setHidden(true);
    // The halo moves with the pointer and changes little: it floats above the rest, where the
    // platform can show it so more cheaply.
    panel_->addFloatingLayer(halo_);

    // The hint banner's place in the tree, empty and hidden: what it shows is made at the first
    // freeze, the only time it shows (its text reads the typeface).
    hint_->setHidden(true);
    rootLayer->addSublayer(hint_);
}

// The hint banner: centred, its top edge hintTop below the top of the screen.
void OverlayWindow::prepareFrozenLook() {
    if (!hint_->sublayers().empty()) return;
    platform::Transaction::Scope still(std::nullopt, true);  // made as it is, never animated
    const double w = screen_.frame.width(), h = screen_.frame.height();
    platform::Font font = Style::font(Style::hintFontSize, Style::Weight::semibold);
    platform::Size text = font.measure(std::string(Style::hintText));
    const double tw = std::ceil(text.width), th = std::ceil(text.height);
    const double px = Style::hintPadding.width, py = Style::hintPadding.height;
    const double bw = tw + 2 * px, bh = th + 2 * py;
    hint_->setFrame(Rect{(w - bw) * 0.5, h - Style::hintTop - bh, bw, bh});
    hint_->setBackgroundColor(Style::hintBackground());
    hint_->setCornerRadius(Style::hintCorner);

    auto label = platform::TextLayer::create();
    label->setString(std::string(Style::hintText));
    label->setFont(font);
    label->setFontSize(Style::hintFontSize);
    label->setForegroundColor(Style::hintTextColor());
    label->setAlignment(platform::TextLayer::Alignment::center);
    label->setContentsScale(screen_.backingScale);
    label->setFrame(Rect{0, py, bw, th});
    hint_->addSublayer(label);
}

double OverlayWindow::scale() const {
    for (const platform::Screen& s : platform_.screens()) {
        if (s.displayId == screen_.displayId) return s.backingScale;
    }
    return screen_.backingScale;
}

void OverlayWindow::setHaloRadius(double r) {
    Shapes::ring(*halo_, r, Style::halo(), Style::haloLine);
    halo_->setFillColor(Style::halo()->withAlpha(Style::haloFillAlpha));
}

void OverlayWindow::setFrozen(bool frozen) {
    platform::Transaction::Scope still(std::nullopt, true);
    panel_->setIgnoresMouseEvents(!frozen);
    root()->setBackgroundColor(frozen ? Style::freezeDim() : nullptr);
    if (frozen) prepareFrozenLook();
    hint_->setHidden(!frozen);
    // While frozen the banner shows above the halo: the halo joins root's tree below it. It
    // floats again, above the rest, once the banner has gone.
    if (frozen) {
        root()->insertSublayer(halo_, hint_.get());
    } else if (halo_->superlayer() == root().get()) {
        panel_->addFloatingLayer(halo_);
    }
}

void OverlayWindow::insertMarker(const platform::LayerRef& marker) {
    // Below the halo where the halo is one of root's sublayers, else below the banner.
    root()->insertSublayer(marker, halo_->superlayer() == root().get() ? halo_.get() : hint_.get());
}

void OverlayWindow::addRipple(const platform::LayerRef& ripple) {
    // A ripple shows above the halo, which may float outside root's tree: the panel puts it on
    // top of everything it shows (see Panel::addTopLayer).
    while (!ripples_.empty() && !ripples_.front()->superlayer()) ripples_.pop_front();
    while (ripples_.size() >= static_cast<std::size_t>(Style::maxRipples)) {
        ripples_.front()->removeFromSuperlayer();
        ripples_.pop_front();
    }
    panel_->addTopLayer(ripple);
    ripples_.push_back(ripple);
}

bool OverlayWindow::contains(Point p) const { return panel_->frame().containsPointer(p); }

Point OverlayWindow::local(Point p) const {
    Rect f = panel_->frame();
    return {p.x - f.minX(), p.y - f.minY()};
}
