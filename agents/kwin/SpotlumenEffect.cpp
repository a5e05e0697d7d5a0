// Spotlumen's KWin effect: paints the program's sprites and lens after the scene of each output,
// reports presses and motion, takes presses while frozen, and holds the program's shortcuts.
#include "SpotlumenEffect.h"

#include <KGlobalAccel>
#include <QKeySequence>
#include <QMouseEvent>
#include <QVector2D>
#include <QVector4D>
#include <algorithm>
#include <cmath>

#include "../protocol/AgentProtocol.h"

namespace spotlumen::kwin {

using namespace KWin;

namespace {

// Pressed buttons as the program numbers them.
constexpr struct {
    Qt::MouseButton qt;
    int code;
} buttonCodes[] = {{Qt::LeftButton, 1}, {Qt::MiddleButton, 2}, {Qt::RightButton, 3}};

// The framebuffer rectangle (GL: rows from the bottom) of a logical rectangle of the layout.
QRect scissorRect(const QRectF& r, const PaintTarget& target) {
    const QRectF local = r.translated(-target.rect.topLeft());
    const int x0 = int(std::floor(local.left() * target.scale));
    const int x1 = int(std::ceil(local.right() * target.scale));
    const int y0 = int(std::floor(local.top() * target.scale));
    const int y1 = int(std::ceil(local.bottom() * target.scale));
    return QRect(x0, target.pixels.height() - y1, x1 - x0, y1 - y0);
}

// Runs `draw` once for each rectangle of `region`, clipped to it.
template <class Draw>
void forEachClip(const QRegion& region, const PaintTarget& target, Draw draw) {
    const bool wasScissored = glIsEnabled(GL_SCISSOR_TEST);
    glEnable(GL_SCISSOR_TEST);
    for (const QRect& r : region) {
        const QRect s = scissorRect(r, target);
        glScissor(s.x(), s.y(), s.width(), s.height());
        draw();
    }
    if (!wasScissored) glDisable(GL_SCISSOR_TEST);
}

QRect outward(const QRectF& r) {
    return QRect(QPoint(int(std::floor(r.left())), int(std::floor(r.top()))),
                 QPoint(int(std::ceil(r.right())) - 1, int(std::ceil(r.bottom())) - 1));
}

}  // namespace

SpotlumenEffect::SpotlumenEffect() {
    clock_.start();
    sincePointer_.start();
    cursor_ = cursorPos();
    bus_ = std::make_unique<agent::AgentBus>(
        *this, [this] { return clock(); }, this);
    if (!bus_->publish()) qWarning("spotlumen: cannot publish %s on the session bus", agent::service);
    connect(effects, &EffectsHandler::mouseChanged, this,
            [this](const auto& pos, const auto& old, Qt::MouseButtons buttons, Qt::MouseButtons oldButtons,
                   Qt::KeyboardModifiers,
                   Qt::KeyboardModifiers) { mouseChanged(asPointF(pos), asPointF(old), buttons, oldButtons); });
    startMousePolling();
    connect(effects, &EffectsHandler::windowAdded, this, [this](EffectWindow* w) { placeIfOwned(w); });
    pointerTimer_.setSingleShot(true);
    connect(&pointerTimer_, &QTimer::timeout, this, &SpotlumenEffect::flushPointer);
}

SpotlumenEffect::~SpotlumenEffect() {
    if (intercepting_) effects->stopMouseInterception(this);
    stopMousePolling();
    for (QAction* action : std::as_const(keys_)) {
        KGlobalAccel::self()->removeAllShortcuts(action);
        delete action;
    }
    bus_.reset();
}

bool SpotlumenEffect::supported() { return canComposite(); }

double SpotlumenEffect::clock() const { return clock_.nsecsElapsed() / 1e9; }

bool SpotlumenEffect::isActive() const {
    const agent::Model& m = bus_->model();
    return !m.sprites().isEmpty() || m.lens().visible || !drawn_.isEmpty();
}

// ---- The model's changes ------------------------------------------------------------------

QRegion SpotlumenEffect::drawnRegion() const {
    QRegion region;
    const agent::Model& m = bus_->model();
    for (const agent::Sprite& s : m.sprites()) {
        if (s.hidden || s.imageSize.isEmpty()) continue;
        if (m.released() && !s.onPointer) continue;
        region +=
            outward(s.extent(s.onPointer ? cursor_ : s.anchor, std::max(1.0, s.maxScale()))).adjusted(-1, -1, 1, 1);
    }
    if (m.lens().visible) region += outward(m.lens().target);
    return region;
}

void SpotlumenEffect::repaintChanges() {
    const QRegion now = drawnRegion();
    const QRegion dirty = now | drawn_;
    drawn_ = now;
    if (!dirty.isEmpty()) effects->addRepaint(dirty);
}

void SpotlumenEffect::modelChanged() {
    const agent::Model& m = bus_->model();
    // Textures of sprites that are gone go with them.
    for (auto it = textures_.begin(); it != textures_.end();) {
        if (!m.sprites().contains(it->first)) {
            effects->makeOpenGLContextCurrent();
            it = textures_.erase(it);
        } else {
            ++it;
        }
    }
    canvas_.forget(m);
    if (!m.lens().visible) {
        effects->makeOpenGLContextCurrent();
        lensFramebuffer_.reset();
        lensTexture_.reset();
    }
    updateInterception();
    repaintChanges();
}

void SpotlumenEffect::updateInterception() {
    const bool take = !bus_->model().taking().isEmpty();
    if (take == intercepting_) return;
    intercepting_ = take;
    if (take) {
        effects->startMouseInterception(this, Qt::ArrowCursor);
    } else {
        effects->stopMouseInterception(this);
    }
}

// ---- Pointer and presses ------------------------------------------------------------------

void SpotlumenEffect::mouseChanged(QPointF pos, QPointF old, Qt::MouseButtons buttons, Qt::MouseButtons oldButtons) {
    cursor_ = pos;
    if (pos != old) {
        const agent::Model& m = bus_->model();
        const bool onPointer = std::any_of(m.sprites().begin(), m.sprites().end(),
                                           [](const agent::Sprite& s) { return s.onPointer && !s.hidden; });
        if (onPointer) repaintChanges();
        if (tracking_) {
            pointerPending_ = true;
            flushPointer();
        }
    }
    // While presses are taken they come through windowInputMouseEvent instead.
    if (intercepting_ || buttons == oldButtons) return;
    for (const auto& b : buttonCodes) {
        if ((buttons & b.qt) && !(oldButtons & b.qt)) bus_->pressed(b.code, pos, false);
    }
}

void SpotlumenEffect::windowInputMouseEvent(QEvent* event) {
    if (event->type() != QEvent::MouseButtonPress) return;
    auto* mouse = static_cast<QMouseEvent*>(event);
    const QPointF at = cursorPos();
    for (const auto& b : buttonCodes) {
        if (mouse->button() == b.qt) bus_->pressed(b.code, at, bus_->model().takes(at));
    }
}

// Motion reaches the program at most once a frame: a motion within 16 ms of the last one sent
// waits for the rest of that time, and the newest place is sent then.
void SpotlumenEffect::flushPointer() {
    if (!pointerPending_ || !tracking_) return;
    const qint64 since = sincePointer_.elapsed();
    if (since < 16) {
        if (!pointerTimer_.isActive()) pointerTimer_.start(int(16 - since));
        return;
    }
    pointerPending_ = false;
    sincePointer_.restart();
    bus_->pointerMoved(cursor_);
}

void SpotlumenEffect::setTracking(bool on) {
    tracking_ = on;
    if (!on) {
        pointerPending_ = false;
        pointerTimer_.stop();
    }
}

QPointF SpotlumenEffect::pointer() const { return cursorPos(); }

// ---- Keys and windows ---------------------------------------------------------------------

bool SpotlumenEffect::grabKey(quint32 id, const QString& sequence) {
    const QKeySequence keys = QKeySequence::fromString(sequence, QKeySequence::PortableText);
    if (keys.isEmpty()) return false;
    QAction* action = keys_.value(id);
    if (action && keySequences_.value(id) == sequence) return true;
    if (!action) {
        action = new QAction(this);
        action->setObjectName(QStringLiteral("spotlumen-%1").arg(id));
        action->setProperty("componentName", QStringLiteral("kwin"));
        connect(action, &QAction::triggered, this, [this, id] {
            // Esc while frozen ends freeze here at once, so that it does even when the program
            // does not answer; the program is told, and draws the rest.
            if (keySequences_.value(id) == QLatin1String("Esc") && !bus_->model().taking().isEmpty())
                bus_->releaseFreeze();
            bus_->keyPressed(id);
        });
    }
    const QList<QKeySequence> list{keys};
    if (!KGlobalAccel::isGlobalShortcutAvailable(keys, QStringLiteral("kwin")) &&
        !KGlobalAccel::self()->shortcut(action).contains(keys)) {
        if (!keys_.contains(id)) delete action;
        return false;
    }
    KGlobalAccel::self()->setDefaultShortcut(action, list, KGlobalAccel::NoAutoloading);
    const bool ok = KGlobalAccel::self()->setShortcut(action, list, KGlobalAccel::NoAutoloading);
    if (!ok) {
        KGlobalAccel::self()->removeAllShortcuts(action);
        if (!keys_.contains(id)) delete action;
        return false;
    }
    keys_.insert(id, action);
    keySequences_.insert(id, sequence);
    return true;
}

void SpotlumenEffect::ungrabKey(quint32 id) {
    QAction* action = keys_.take(id);
    keySequences_.remove(id);
    if (!action) return;
    KGlobalAccel::self()->removeAllShortcuts(action);
    delete action;
}

bool SpotlumenEffect::placeWindow(qint64 pid, QPointF to) {
    // The program asks as soon as its window is on its side; KWin may show it a moment later:
    // the place waits for that window for a while.
    pendingPlace_ = PendingPlace{pid, to, clock() + 2.0};
    const EffectWindowList windows = effects->stackingOrder();
    for (auto it = windows.crbegin(); it != windows.crend(); ++it) {
        if (placeIfOwned(*it)) return true;
    }
    return true;
}

bool SpotlumenEffect::placeIfOwned(EffectWindow* w) {
    if (!pendingPlace_ || clock() > pendingPlace_->until) {
        pendingPlace_.reset();
        return false;
    }
    if (!w || w->isDeleted() || w->isPopupWindow() || qint64(w->pid()) != pendingPlace_->pid) return false;
    effects->moveWindow(w, pendingPlace_->to.toPoint());
    pendingPlace_.reset();
    return true;
}

// ---- Painting -----------------------------------------------------------------------------

#ifdef SPOTLUMEN_KWIN_6
void SpotlumenEffect::paintScreen(const RenderTarget& renderTarget, const RenderViewport& viewport, int mask,
                                  const QRegion& region, Output* screen) {
    effects->paintScreen(renderTarget, viewport, mask, region, screen);
    PaintTarget target{viewport.renderRect(), viewport.scale(), viewport.projectionMatrix(), renderTarget.size(),
                       renderTarget.colorDescription()};
    if (renderTarget.image() && effects->scenePainter())
        return canvas_.paint(*effects->scenePainter(), *renderTarget.image(), target, region, bus_->model(), cursor_,
                             clock());
    paintOverlays(target, region);
}
#else
void SpotlumenEffect::paintScreen(int mask, const QRegion& region, ScreenPaintData& data) {
    effects->paintScreen(mask, region, data);
    const GLFramebuffer* fbo = GLFramebuffer::currentFramebuffer();
    const QRectF rect = effects->renderTargetRect();
    const double scale = effects->renderTargetScale();
    PaintTarget target{rect, scale, data.projectionMatrix(), fbo ? fbo->size() : (rect.size() * scale).toSize()};
    paintOverlays(target, region);
}
#endif

void SpotlumenEffect::paintOverlays(const PaintTarget& target, const QRegion& region) {
    const agent::Model& m = bus_->model();
    const QRegion here = region & outward(target.rect);
    if (here.isEmpty()) return;
    lensCaptured_ = false;
    // The lens reads the frame before anything of ours is drawn on it: it never shows itself
    // nor the overlays.
    if (m.lens().visible && !m.released()) captureLens(target);
    bool lensDrawn = false;
    for (const agent::Sprite* s : m.ordered()) {
        if (!lensDrawn && m.lens().visible && s->z > m.lens().z) {
            drawLens(target, here);
            lensDrawn = true;
        }
        drawSprite(*s, target, here);
    }
    if (!lensDrawn && m.lens().visible) drawLens(target, here);
}

GLTexture* SpotlumenEffect::textureFor(const agent::Sprite& s) {
    Texture& t = textures_[s.id];
    if (t.texture && t.serial == s.imageSerial) return t.texture.get();
    if (s.image.isNull()) return t.serial == s.imageSerial ? t.texture.get() : nullptr;
    t.texture = upload(s.image);
    t.serial = s.imageSerial;
    if (t.texture) {
        t.texture->setFilter(GL_LINEAR);
        t.texture->setWrapMode(GL_CLAMP_TO_EDGE);
        bus_->model().takeImage(s.id);
    }
    return t.texture.get();
}

void SpotlumenEffect::drawSprite(const agent::Sprite& s, const PaintTarget& target, const QRegion& region) {
    const agent::Model& m = bus_->model();
    if (s.hidden || s.imageSize.isEmpty() || (m.released() && !s.onPointer)) return;
    const double t = clock();
    const double opacity = s.opacityAt(t), scale = s.scaleAt(t);
    if (opacity <= 0 || scale <= 0) return;
    const QRectF box = s.extent(s.onPointer ? cursor_ : s.anchor, scale);
    QRegion clip = region & outward(box);
    if (clip.isEmpty()) return;
    GLTexture* texture = textureFor(s);
    if (!texture) return;

    const QPointF anchor = s.onPointer ? cursor_ : s.anchor;
    const QPointF topLeft = anchor + s.imageOffset * scale;
    QMatrix4x4 mvp = target.projection;
    mvp.translate(topLeft.x() * target.scale, topLeft.y() * target.scale);
    const double k = target.scale * scale / s.density;
    mvp.scale(k, k);

    ShaderBinder binder(ShaderTrait::MapTexture | ShaderTrait::Modulate | fromPicture);
    binder.shader()->setUniform(mvpUniform, mvp);
    setPictureUniforms(*binder.shader(), target);
    binder.shader()->setUniform(modulationUniform, QVector4D(opacity, opacity, opacity, opacity));
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    texture->bind();
    forEachClip(clip, target, [&] { drawTexture(*texture); });
    texture->unbind();
    glDisable(GL_BLEND);
}

void SpotlumenEffect::captureLens(const PaintTarget& target) {
    const agent::Lens& lens = bus_->model().lens();
    // The output that holds the middle of what the lens shows reads it.
    if (!target.rect.contains(lens.source.center())) return;
    if (!GLFramebuffer::currentFramebuffer()) return;
    // The source in the framebuffer's pixels, rows from the top, kept inside it. Only the source
    // is copied, at its own size: the magnification happens when the lens is drawn.
    const QRectF local = lens.source.translated(-target.rect.topLeft());
    QRect source(int(std::lround(local.x() * target.scale)), int(std::lround(local.y() * target.scale)),
                 std::max(1, int(std::lround(local.width() * target.scale))),
                 std::max(1, int(std::lround(local.height() * target.scale))));
    source = source.intersected(QRect(QPoint(0, 0), target.pixels));
    if (source.isEmpty()) return;
    if (!lensTexture_ || lensTexture_->size() != source.size()) {
        lensFramebuffer_.reset();
        lensTexture_ = allocate(source.size());
        if (!lensTexture_ || lensTexture_->isNull()) {
            lensTexture_.reset();
            return;
        }
        lensTexture_->setFilter(GL_LINEAR);
        lensTexture_->setWrapMode(GL_CLAMP_TO_EDGE);
        directCopyChecked_ = false;  // a new texture: the copy is checked again
    }
    copyLensSource(source, target);

    const agent::Lens& l = lens;
    if (!l.mask.isNull() && mask_.serial != l.maskSerial) {
        mask_.texture = upload(l.mask);
        mask_.serial = l.maskSerial;
        if (mask_.texture) {
            mask_.texture->setFilter(GL_LINEAR);
            mask_.texture->setWrapMode(GL_CLAMP_TO_EDGE);
        }
        bus_->model().takeMask();
    }
    lensCaptured_ = true;
}

void SpotlumenEffect::copyLensSource(const QRect& source, const PaintTarget& target) {
    if (directCopy_) {
        // Straight from the frame being painted into the texture: no framebuffer of our own is
        // bound, so llvmpipe need not finish what it has drawn so far. The texture keeps the
        // framebuffer's rows (bottom first), as a blit would.
        // The first copy into a texture is checked: some drivers copy only between matching
        // formats, and a blit does it instead from then on. Errors raised before it are not ours
        // (a few are read away).
        if (!directCopyChecked_)
            for (int i = 0; i < 8 && glGetError() != GL_NO_ERROR; ++i) {
            }
        lensTexture_->bind();
        glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, source.x(), target.pixels.height() - source.y() - source.height(),
                            source.width(), source.height());
        lensTexture_->unbind();
        if (directCopyChecked_) return;
        directCopyChecked_ = true;
        if (glGetError() == GL_NO_ERROR) return;
        directCopy_ = false;
    }
    if (!blitSupported()) return;
    if (!lensFramebuffer_) {
        lensFramebuffer_ = std::make_unique<GLFramebuffer>(lensTexture_.get());
        if (!lensFramebuffer_->valid()) {
            lensFramebuffer_.reset();
            return;
        }
    }
    lensFramebuffer_->blitFromFramebuffer(source, QRect(QPoint(0, 0), source.size()), GL_NEAREST);
}

namespace {

// The lens in one pass: the texture magnified (linear), multiplied by the mask's alpha; the frame
// it came from is opaque. The mask's coordinates come from the place in the lens (0 to 1, top left
// first), per vertex: the mapping is affine.
constexpr char lensVertex140[] = R"(#version 140
uniform mat4 mvp;
uniform mat4 maskMatrix;
uniform vec2 lensSize;
in vec4 position;
in vec4 texcoord;
out vec2 lensCoord;
out vec2 maskCoord;
void main() {
    lensCoord = texcoord.xy;
    maskCoord = (maskMatrix * vec4(position.xy / lensSize, 0.0, 1.0)).xy;
    gl_Position = mvp * position;
}
)";
constexpr char lensFragment140[] = R"(#version 140
uniform sampler2D lens;
uniform sampler2D mask;
in vec2 lensCoord;
in vec2 maskCoord;
out vec4 fragColor;
void main() {
    float a = texture(mask, maskCoord).a;
    fragColor = vec4(texture(lens, lensCoord).rgb * a, a);
}
)";
constexpr char lensVertex110[] = R"(uniform mat4 mvp;
uniform mat4 maskMatrix;
uniform vec2 lensSize;
attribute vec4 position;
attribute vec4 texcoord;
varying vec2 lensCoord;
varying vec2 maskCoord;
void main() {
    lensCoord = texcoord.xy;
    maskCoord = (maskMatrix * vec4(position.xy / lensSize, 0.0, 1.0)).xy;
    gl_Position = mvp * position;
}
)";
constexpr char lensFragment110[] = R"(#ifdef GL_ES
precision highp float;
#endif
uniform sampler2D lens;
uniform sampler2D mask;
varying vec2 lensCoord;
varying vec2 maskCoord;
void main() {
    float a = texture2D(mask, maskCoord).a;
    gl_FragColor = vec4(texture2D(lens, lensCoord).rgb * a, a);
}
)";

}  // namespace

GLShader* SpotlumenEffect::lensShader() {
    if (lensShaderTried_) return lensShader_.get();
    lensShaderTried_ = true;
    const bool modern = modernShaders();
    lensShader_ = ShaderManager::instance()->loadShaderFromCode(modern ? lensVertex140 : lensVertex110,
                                                                modern ? lensFragment140 : lensFragment110);
    if (lensShader_ && !lensShader_->isValid()) lensShader_.reset();
    if (!lensShader_) qWarning("spotlumen: the lens's shader does not compile here; the lens is drawn square");
    return lensShader_.get();
}

void SpotlumenEffect::drawLens(const PaintTarget& target, const QRegion& region) {
    const agent::Lens& lens = bus_->model().lens();
    if (!lensTexture_ || bus_->model().released()) return;
    const QRegion clip = region & outward(lens.target);
    if (clip.isEmpty()) return;
    const QSize size = lensTexture_->size();
    QMatrix4x4 mvp = target.projection;
    mvp.translate(lens.target.x() * target.scale, lens.target.y() * target.scale);
    mvp.scale(lens.target.width() * target.scale / size.width(), lens.target.height() * target.scale / size.height());
    GLShader* masked = mask_.texture ? lensShader() : nullptr;
    std::optional<ShaderBinder> binder;
    if (masked) {
        binder.emplace(masked);
        masked->setUniform("mvp", mvp);
        masked->setUniform("lensSize", QVector2D(size.width(), size.height()));
        masked->setUniform("maskMatrix", mask_.texture->matrix(NormalizedCoordinates));
        masked->setUniform("lens", 0);
        masked->setUniform("mask", 1);
        glActiveTexture(GL_TEXTURE1);
        mask_.texture->bind();
        glActiveTexture(GL_TEXTURE0);
    } else {
        binder.emplace(ShaderTrait::MapTexture);
        binder->shader()->setUniform(mvpUniform, mvp);
    }
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    lensTexture_->bind();
    forEachClip(clip, target, [&] { drawTexture(*lensTexture_); });
    lensTexture_->unbind();
    if (masked) {
        glActiveTexture(GL_TEXTURE1);
        mask_.texture->unbind();
        glActiveTexture(GL_TEXTURE0);
    }
    glDisable(GL_BLEND);
}

void SpotlumenEffect::prePaintScreen(ScreenPrePaintData& data, std::chrono::milliseconds presentTime) {
    // The lens is live at no cost at rest: it is painted again in every frame in which what it
    // shows is painted again, and in no other.
    const agent::Lens& lens = bus_->model().lens();
    if (lens.visible && data.paint.intersects(outward(lens.source))) data.paint += outward(lens.target);
    effects->prePaintScreen(data, presentTime);
}

void SpotlumenEffect::postPaintScreen() {
    effects->postPaintScreen();
    const agent::Model& m = bus_->model();
    const double t = clock();
    QRegion again;
    for (const agent::Sprite& s : m.sprites()) {
        if (!s.hidden && s.animatingAt(t))
            again += outward(s.extent(s.onPointer ? cursor_ : s.anchor, std::max(1.0, s.maxScale())));
    }
    if (!again.isEmpty()) effects->addRepaint(again);
    // Once nothing is drawn, the last places are repainted away and forgotten.
    if (m.sprites().isEmpty() && !m.lens().visible && !drawn_.isEmpty()) repaintChanges();
}

}  // namespace spotlumen::kwin
