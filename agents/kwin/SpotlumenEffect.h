// Spotlumen's agent inside KWin: an effect that draws what the program hands it (sprites placed
// and animated per frame, some on the pointer, and a magnified part of the frame it has just
// painted) above the scene of every output, tells the program of the pointer and its presses
// without taking them, takes the presses inside the program's frozen rectangles, and holds the
// program's global shortcuts. It decides nothing about the look: every picture comes from the
// program.
#pragma once

#include <QAction>
#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <QRegion>
#include <QTimer>
#include <memory>
#include <optional>
#include <unordered_map>

#include "AgentBus.h"
#include "Compat.h"
#include "PainterCanvas.h"

namespace spotlumen::kwin {

class SpotlumenEffect : public KWin::Effect, public agent::Host {
    Q_OBJECT

public:
    SpotlumenEffect();
    ~SpotlumenEffect() override;

    static bool supported();

#ifdef SPOTLUMEN_KWIN_6
    void paintScreen(const KWin::RenderTarget& renderTarget, const KWin::RenderViewport& viewport, int mask,
                     const QRegion& region, KWin::Output* screen) override;
#else
    void paintScreen(int mask, const QRegion& region, KWin::ScreenPaintData& data) override;
#endif
    void prePaintScreen(KWin::ScreenPrePaintData& data, std::chrono::milliseconds presentTime) override;
    void postPaintScreen() override;
    bool isActive() const override;
    int requestedEffectChainPosition() const override { return 5; }
    void windowInputMouseEvent(QEvent* event) override;

    // agent::Host
    void modelChanged() override;
    void setTracking(bool on) override;
    QPointF pointer() const override;
    bool grabKey(quint32 id, const QString& sequence) override;
    void ungrabKey(quint32 id) override;
    bool placeWindow(qint64 pid, QPointF to) override;

private:
    struct Texture {
        quint64 serial = 0;
        std::unique_ptr<KWin::GLTexture> texture;
    };

    double clock() const;
    void mouseChanged(QPointF pos, QPointF old, Qt::MouseButtons buttons, Qt::MouseButtons oldButtons);
    // Everything the model may draw now, for repaints.
    QRegion drawnRegion() const;
    void repaintChanges();
    void paintOverlays(const PaintTarget& target, const QRegion& region);
    void drawSprite(const agent::Sprite& sprite, const PaintTarget& target, const QRegion& region);
    void captureLens(const PaintTarget& target);
    // Copies the framebuffer's `source` (pixels, rows from the top) into the lens's texture.
    void copyLensSource(const QRect& source, const PaintTarget& target);
    void drawLens(const PaintTarget& target, const QRegion& region);
    // The shader that magnifies the lens's texture and cuts it by the mask in one pass; none when
    // the driver refuses it (the lens is drawn square then).
    KWin::GLShader* lensShader();
    KWin::GLTexture* textureFor(const agent::Sprite& sprite);
    void updateInterception();
    // Moves `w` where the program asked its window to go, if it is that window.
    bool placeIfOwned(KWin::EffectWindow* w);
    void flushPointer();

    std::unique_ptr<agent::AgentBus> bus_;
    QElapsedTimer clock_;
    QPointF cursor_;
    QRegion drawn_;  // what the last repaint covered, to be repainted away
    std::unordered_map<quint32, Texture> textures_;
    PainterCanvas canvas_;  // where KWin composites without OpenGL
    Texture mask_;
    std::unique_ptr<KWin::GLTexture> lensTexture_;          // what the lens shows, at the source's size
    std::unique_ptr<KWin::GLFramebuffer> lensFramebuffer_;  // only where the direct copy fails
    std::unique_ptr<KWin::GLShader> lensShader_;
    bool lensShaderTried_ = false;
    bool directCopy_ = true;  // glCopyTexSubImage2D from the frame works here
    bool directCopyChecked_ = false;
    bool lensCaptured_ = false;
    bool intercepting_ = false;
    bool tracking_ = false;
    bool pointerPending_ = false;
    QElapsedTimer sincePointer_;
    QTimer pointerTimer_;
    struct PendingPlace {
        qint64 pid;
        QPointF to;
        double until;  // on clock()
    };
    std::optional<PendingPlace> pendingPlace_;
    QHash<quint32, QAction*> keys_;
    QHash<quint32, QString> keySequences_;
};

}  // namespace spotlumen::kwin
