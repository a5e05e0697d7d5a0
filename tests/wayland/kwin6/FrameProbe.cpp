// The KWin 6 test bed's camera: a test-only effect that, on Capture(dir), saves the next frame of
// every output as KWin composed it, every other effect drawn (it paints last), to
// dir/<output>.png, and answers once all are saved. KWin's own screenshot service needs OpenGL;
// this reads the QPainter frame as well as the OpenGL one.
#include <core/output.h>
#include <core/rendertarget.h>
#include <core/renderviewport.h>
#include <effect/effect.h>
#include <effect/effecthandler.h>
#include <opengl/glframebuffer.h>

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDir>
#include <QImage>
#include <QList>
#include <QSet>

namespace spotlumen::testbed {

class FrameProbe : public KWin::Effect, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.spotlumen.FrameProbe")

public:
    FrameProbe() {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.registerObject(QStringLiteral("/FrameProbe"), this, QDBusConnection::ExportScriptableSlots);
        bus.registerService(QStringLiteral("org.spotlumen.FrameProbe"));
    }
    ~FrameProbe() override {
        QDBusConnection::sessionBus().unregisterService(QStringLiteral("org.spotlumen.FrameProbe"));
    }

    // First in the chain: its paintScreen returns last, above every other effect's drawing.
    int requestedEffectChainPosition() const override { return 0; }
    bool isActive() const override { return !waiting_.isEmpty(); }

    void paintScreen(const KWin::RenderTarget& renderTarget, const KWin::RenderViewport& viewport, int mask,
                     const QRegion& region, KWin::Output* screen) override {
        KWin::effects->paintScreen(renderTarget, viewport, mask, region, screen);
        if (waiting_.isEmpty() || !left_.contains(screen)) return;
        left_.remove(screen);
        const QString file = QDir(dir_).filePath(screen->name() + QStringLiteral(".png"));
        if (read(renderTarget).save(file)) saved_.push_back(file);
        if (!left_.isEmpty()) return;
        for (const QDBusMessage& call : std::as_const(waiting_))
            QDBusConnection::sessionBus().send(call.createReply(QVariant(saved_)));
        waiting_.clear();
    }

public Q_SLOTS:
    // The files saved, one an output, once the next frame of each is painted.
    Q_SCRIPTABLE QStringList Capture(const QString& dir) {
        setDelayedReply(true);
        if (waiting_.isEmpty()) {
            dir_ = dir;
            saved_.clear();
            const QList<KWin::Output*> outputs = KWin::effects->screens();
            left_ = QSet<KWin::Output*>(outputs.begin(), outputs.end());
        }
        waiting_.push_back(message());
        KWin::effects->addRepaintFull();
        return {};
    }

private:
    static QImage read(const KWin::RenderTarget& target) {
        if (const QImage* image = target.image()) return image->copy();
        KWin::GLFramebuffer* fbo = target.framebuffer();
        if (!fbo) return QImage();
        // OpenGL's rows run from the bottom.
        QImage image(fbo->size(), QImage::Format_RGBA8888_Premultiplied);
        glReadPixels(0, 0, image.width(), image.height(), GL_RGBA, GL_UNSIGNED_BYTE, image.bits());
        return image.mirrored();
    }

    QList<QDBusMessage> waiting_;
    QSet<KWin::Output*> left_;
    QString dir_;
    QStringList saved_;
};

KWIN_EFFECT_FACTORY(FrameProbe, "frameprobe.json")

}  // namespace spotlumen::testbed

#include "FrameProbe.moc"
