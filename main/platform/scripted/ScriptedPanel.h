// A window of the scripted desktop: it keeps every property the program sets, counts how often it
// was ordered in and out, and shows a real layer tree that tests read at any time.
#pragma once

#include <cstdint>

#include "platform/Layer.h"
#include "platform/Panel.h"

namespace platform::scripted {

class ScriptedPlatform;

class ScriptedPanel : public platform::Panel, private platform::LayerHost {
public:
    // Registers with `owner`, which lists it until it is destroyed.
    ScriptedPanel(ScriptedPlatform* owner, const Rect& contentRect);
    ~ScriptedPanel() override;
    ScriptedPanel(const ScriptedPanel&) = delete;
    ScriptedPanel& operator=(const ScriptedPanel&) = delete;

    Rect frame() const override { return frame_; }
    // Also sizes the content layer to (0, 0, width, height), at once.
    void setFrame(const Rect& frame) override;
    void setFrameOrigin(Point origin) override;
    int level() const override { return level_; }
    void setLevel(int level) override { level_ = level; }
    bool ignoresMouseEvents() const override { return ignoresMouse_; }
    void setIgnoresMouseEvents(bool ignore) override { ignoresMouse_ = ignore; }
    void orderFrontRegardless() override;
    void orderOut() override;
    void close() override;
    bool isVisible() const override { return visible_; }
    const LayerRef& contentLayer() const override { return content_; }

    // ---- Inspection ----
    bool isClosed() const { return closed_; }
    int orderFrontCount() const { return orderFronts_; }
    int orderOutCount() const { return orderOuts_; }
    // Stacking among panels of one level: the one ordered front last has the highest stamp.
    std::uint64_t stackingStamp() const { return stamp_; }
    // Whether a press at `p` lands on this panel rather than on what lies below it.
    bool takesClickAt(Point p) const { return visible_ && !ignoresMouse_ && frame_.containsPointer(p); }
    // Change and removal notices from the layer tree since the last reset: what a real window
    // would have to repaint.
    int layerChanges() const { return layerChanges_; }
    int layerRemovals() const { return layerRemovals_; }
    void resetLayerNotices() { layerChanges_ = layerRemovals_ = 0; }

private:
    friend class ScriptedPlatform;
    void detachFromOwner() { owner_ = nullptr; }

    void layerChanged(Layer&) override { ++layerChanges_; }
    void layerRemoved(Layer&) override { ++layerRemovals_; }

    ScriptedPlatform* owner_;
    Rect frame_;
    int level_ = 0;
    bool ignoresMouse_ = false;
    bool visible_ = false;
    bool closed_ = false;
    int orderFronts_ = 0;
    int orderOuts_ = 0;
    std::uint64_t stamp_ = 0;
    int layerChanges_ = 0;
    int layerRemovals_ = 0;
    LayerRef content_;
};

}  // namespace platform::scripted
