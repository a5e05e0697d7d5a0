// A panel on a Wayland desktop: no window of ours, but sprites that the compositor's agent draws
// above every window. The content layer's own drawing and each of its sublayers become one
// sprite: a picture drawn by the program's renderer, placed at the layer's position, with its
// opacity, scale and their animations, which the agent steps per frame. A picture is drawn anew
// only when what the layer shows changes otherwise. The floating layer rides on the pointer in
// the agent's own frames; a picture shown inside a frame (the lens) is the agent's live
// magnification of the screen.
#pragma once

#include <QVariantMap>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/Panel.h"
#include "platform/qt/SpriteRaster.h"
#include "platform/wayland/AgentSession.h"

namespace platform::wayland {

class WaylandScreens;
class WaylandPanel;

// What the panels of one program share: the session, the screens, and the panels themselves, of
// which those that take presses decide what the agent takes.
struct PanelContext {
    AgentSession& session;
    WaylandScreens& screens;
    std::vector<WaylandPanel*> panels;
    // The panels that take presses changed: the agent is told which rectangles it takes.
    void takingChanged();
};

class WaylandPanel : public Panel, public LayerHost, public SpriteSource {
public:
    WaylandPanel(PanelContext& context, const Rect& contentRect);
    ~WaylandPanel() override;

    Rect frame() const override { return frame_; }
    void setFrame(const Rect& frame) override;
    void setFrameOrigin(Point origin) override;
    int level() const override { return level_; }
    void setLevel(int level) override;
    bool ignoresMouseEvents() const override { return ignoresMouse_; }
    void setIgnoresMouseEvents(bool ignore) override;
    void orderFrontRegardless() override;
    void orderOut() override;
    void close() override;
    bool isVisible() const override { return visible_; }
    const LayerRef& contentLayer() const override { return root_; }
    void addFloatingLayer(const LayerRef& layer) override;
    bool showPictureInside(const std::shared_ptr<PictureLayer>& layer, const Rect& inner, double radius) override;

    // Whether a press at `p` (global coordinates) lands on this panel while it takes presses.
    bool takesPressAt(Point p) const { return visible_ && !ignoresMouse_ && frame_.containsPointer(p); }

    void layerChanged(Layer& layer) override;
    void layerRemoved(Layer& layer) override;
    void flush(std::vector<QVariantMap>& sprites, std::vector<uint>& removed) override;
    void resend() override;

private:
    struct Sent;
    class PictureHost;
    // The sprite's layer for a changed layer: the content layer, or its sublayer that holds it.
    const Layer* topOf(const Layer& layer) const;
    void changedAll();
    void pushLens();
    // The root's own drawing as a sprite's picture.
    qt::SpritePicture rootPicture(double dpr) const;
    double scale() const;

    PanelContext& context_;
    AgentSession& session_;
    WaylandScreens& screens_;
    LayerRef root_;
    Rect frame_;
    int level_ = Level::overlay;
    bool ignoresMouse_ = false;
    bool visible_ = false;
    bool closed_ = false;
    const Layer* floating_ = nullptr;
    std::unordered_map<const Layer*, std::unique_ptr<Sent>> sent_;
    bool dirtyAll_ = true;
    std::vector<const Layer*> dirty_;
    // The lens.
    std::shared_ptr<PictureLayer> picture_;
    std::unique_ptr<PictureHost> pictureHost_;
    Rect pictureInner_;
    double pictureRadius_ = 0;
    std::optional<QSize> maskSent_;
    QVariantMap lensSent_;
};

}  // namespace platform::wayland
