// The retained layer tree that windows show: plain, shape, text and picture layers, transactions,
// implicit and explicit animations, and presentation values read from the media clock.
//
// Geometry: a layer's anchor is the centre of its bounds; `position` is where that anchor sits in
// the superlayer. A layer with zero-size bounds draws its content around `position`. Sublayers
// draw above earlier ones and above their superlayer's own content.
//
// Implicit animation: changing an animatable property of a layer that is in a tree (it has a
// superlayer, or a window shows it) animates from the value shown at that moment to the new one,
// over the current transaction's duration (0.25 s by default), unless the transaction disables
// actions. Detached layers change at once. `hidden` never animates. Setting a property to the
// value it already has changes nothing: no animation starts and the window is not told.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Animation.h"
#include "platform/Color.h"
#include "platform/Font.h"
#include "platform/Geometry.h"
#include "platform/Path.h"
#include "platform/Surface.h"

namespace platform {

class Layer;
using LayerRef = std::shared_ptr<Layer>;

// Nested transactions on the main thread. The innermost open one decides; with none open,
// changes animate over 0.25 s.
class Transaction {
public:
    static void begin();
    static void commit();
    static void setAnimationDuration(double seconds);
    static void setDisableActions(bool disable);
    static double animationDuration();
    static bool disableActions();

    // begin() now, commit() at the end of the scope.
    class Scope {
    public:
        explicit Scope(std::optional<double> duration = std::nullopt, bool disableActions = false);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
    };
};

// What a layer shows at a moment: its model values with every running animation applied.
struct Presentation {
    Point position;
    Rect bounds;
    double opacity = 1;
    double scale = 1;  // "transform.scale", about the anchor
    bool hidden = false;
    ColorRef backgroundColor;
    double cornerRadius = 0;
    Rect contentsRect{0, 0, 1, 1};
    // Shape layers only.
    Path path;
    ColorRef fillColor;
    ColorRef strokeColor;
    double lineWidth = 1;

    // Maps a point of the layer's own coordinates to its superlayer's.
    Transform toSuperlayer() const;
};

// The window side of a tree: told about every change so that it can repaint what changed.
class LayerHost {
public:
    virtual ~LayerHost() = default;
    // `layer` (and what it holds) may show differently now, or has animations to run.
    virtual void layerChanged(Layer& layer) = 0;
    // `layer` and its sublayers left the tree: what they showed must be repainted away.
    virtual void layerRemoved(Layer& layer) = 0;
};

class Layer : public std::enable_shared_from_this<Layer> {
public:
    static LayerRef create() { return LayerRef(new Layer()); }
    virtual ~Layer();
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;

    // Tree.
    Layer* superlayer() const { return superlayer_; }
    const std::vector<LayerRef>& sublayers() const { return sublayers_; }
    // Adding a layer that already has a superlayer moves it. Adding a layer to itself, or an
    // ancestor of this layer to it, does nothing.
    void addSublayer(const LayerRef& layer);                         // on top
    void insertSublayer(const LayerRef& layer, const Layer* below);  // directly below `below`; on top
                                                                     // when `below` is no sublayer
    void removeFromSuperlayer();
    bool isInTree() const { return superlayer_ != nullptr || host_ != nullptr; }
    Layer* root();
    LayerHost* host();  // the host of this layer's root, if a window shows the tree

    // Model properties. Setters of animatable ones animate implicitly (see above).
    Point position() const { return position_; }
    void setPosition(Point p);
    Rect bounds() const { return bounds_; }
    void setBounds(const Rect& r);
    // bounds = (0, 0, size of r), position = centre of r.
    void setFrame(const Rect& r);
    Rect frame() const;
    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden);
    double opacity() const { return opacity_; }
    void setOpacity(double opacity);
    double scale() const { return scale_; }
    void setScale(double scale);
    const ColorRef& backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(ColorRef color);
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double r);
    bool masksToBounds() const { return masksToBounds_; }
    void setMasksToBounds(bool masks);
    double contentsScale() const { return contentsScale_; }
    void setContentsScale(double s);

    // Explicit animations, by key; adding under a key replaces what was there. The animation is
    // copied and its begin time set to now.
    void addAnimation(const Animation& animation, const std::string& key);
    void removeAnimation(const std::string& key);
    void removeAllAnimations();
    // The animations still running or yet to end at mediaTime(), as if ended ones were gone.
    const Animation* animationForKey(const std::string& key) const;
    std::vector<std::string> animationKeys() const;
    // True while any animation is held, ended or not (until dropEndedAnimations drops it).
    bool hasAnimations() const { return !animations_.empty(); }
    // True while an animation of this layer runs at `t`.
    bool isAnimatingAt(double t) const;
    // Drops the animations that have ended by `t`; true if any was dropped.
    bool dropEndedAnimations(double t);

    Presentation presentation(double t) const;
    Presentation presentation() const;  // at mediaTime()
    // The same into `out`, reusing its storage (for the renderer, once per layer and frame).
    void presentInto(double t, Presentation& out) const;

    // Window side: the host that shows this layer as its root.
    void setHost(LayerHost* host);

    enum class Kind { plain, shape, text, picture };
    virtual Kind kind() const { return Kind::plain; }

protected:
    Layer() = default;
    // Records a change of `keyPath` from the value shown now to the new model value, animating
    // it when the rules allow; then tells the host.
    void willChange(const std::string& keyPath, const AnimValue& shownBefore, const AnimValue& after);
    void changed();
    // True when a change made now would animate: the layer is in a tree and the current
    // transaction allows actions with a positive duration.
    bool actionsEnabled() const;
    // Stores `value` in `field` as the new model value of `keyPath`, animating it when the rules
    // allow and telling the host; nothing happens when the value is the same.
    template <class T>
    void assignAnimatable(const char* keyPath, T& field, const T& value);
    // The same for a property that never animates.
    template <class T>
    void assignPlain(T& field, const T& value);
    // Applies one animated value to a presentation; subclasses add their own key paths.
    virtual void apply(Presentation& p, const std::string& keyPath, const AnimValue& v) const;
    virtual void fillModel(Presentation& p) const;
    AnimValue shownValue(const std::string& keyPath) const;

private:
    void detachChild(Layer* child);
    void insertAt(const LayerRef& layer, const Layer* below);
    void addAnimationCopy(std::shared_ptr<Animation> animation, const std::string& key);

    Layer* superlayer_ = nullptr;
    LayerHost* host_ = nullptr;
    std::vector<LayerRef> sublayers_;

    Point position_;
    Rect bounds_;
    bool hidden_ = false;
    double opacity_ = 1;
    double scale_ = 1;
    ColorRef backgroundColor_;
    double cornerRadius_ = 0;
    bool masksToBounds_ = false;
    double contentsScale_ = 1;

    // Running animations in the order they were added: (key, animation).
    std::vector<std::pair<std::string, std::shared_ptr<Animation>>> animations_;
};

class ShapeLayer : public Layer {
public:
    static std::shared_ptr<ShapeLayer> create() { return std::shared_ptr<ShapeLayer>(new ShapeLayer()); }

    const Path& path() const { return path_; }
    void setPath(const Path& path);
    const ColorRef& fillColor() const { return fillColor_; }  // null: no fill
    void setFillColor(ColorRef color);
    const ColorRef& strokeColor() const { return strokeColor_; }  // null: no stroke
    void setStrokeColor(ColorRef color);
    double lineWidth() const { return lineWidth_; }
    void setLineWidth(double w);

    Kind kind() const override { return Kind::shape; }

protected:
    ShapeLayer() = default;
    void apply(Presentation& p, const std::string& keyPath, const AnimValue& v) const override;
    void fillModel(Presentation& p) const override;

private:
    Path path_;
    ColorRef fillColor_ = Color::black();
    ColorRef strokeColor_;
    double lineWidth_ = 1;
};

// One line of text, drawn shaped in its font, centred or left-aligned in the layer's width, its
// first line's top at the top of the bounds.
class TextLayer : public Layer {
public:
    enum class Alignment { left, center };
    static std::shared_ptr<TextLayer> create() { return std::shared_ptr<TextLayer>(new TextLayer()); }

    const std::string& string() const { return string_; }
    void setString(const std::string& utf8);
    const std::optional<Font>& font() const { return font_; }  // none: the system font
    void setFont(std::optional<Font> font);
    double fontSize() const { return fontSize_; }
    void setFontSize(double size);
    const ColorRef& foregroundColor() const { return foreground_; }
    void setForegroundColor(ColorRef color);
    Alignment alignment() const { return alignment_; }
    void setAlignment(Alignment a);

    Kind kind() const override { return Kind::text; }

protected:
    TextLayer() = default;

private:
    std::string string_;
    std::optional<Font> font_;
    double fontSize_ = 36;
    ColorRef foreground_ = Color::white();
    Alignment alignment_ = Alignment::left;
};

// A layer that shows a pixel surface, stretched over its bounds (resize gravity) through its
// contents rectangle, in unit coordinates of the surface (origin bottom-left, y up); pixels beyond
// the unit square repeat the edge. Without contents it shows its background only.
class PictureLayer : public Layer {
public:
    enum class Filter { linear, nearest };
    static std::shared_ptr<PictureLayer> create() { return std::shared_ptr<PictureLayer>(new PictureLayer()); }

    const SurfaceRef& contents() const { return contents_; }
    void setContents(SurfaceRef surface);  // never animates
    Rect contentsRect() const { return contentsRect_; }
    void setContentsRect(const Rect& r);
    Filter magnificationFilter() const { return filter_; }
    void setMagnificationFilter(Filter f);

    Kind kind() const override { return Kind::picture; }

protected:
    PictureLayer() = default;
    void apply(Presentation& p, const std::string& keyPath, const AnimValue& v) const override;
    void fillModel(Presentation& p) const override;

private:
    SurfaceRef contents_;
    Rect contentsRect_{0, 0, 1, 1};
    Filter filter_ = Filter::linear;
};

}  // namespace platform
