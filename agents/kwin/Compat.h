// The few places where KWin 5.27 (Qt 5) and KWin 6 (Qt 6) differ for this effect, behind one
// set of names: headers, the paint call and its target, outputs, positions, textures and shader
// uniforms. SPOTLUMEN_KWIN_6 is set by the build when it finds KWin 6.
#pragma once

#include <QList>
#include <QMatrix4x4>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <memory>

#ifdef SPOTLUMEN_KWIN_6
#include <core/colorspace.h>
#include <core/output.h>
#include <core/rendertarget.h>
#include <core/renderviewport.h>
#include <effect/effect.h>
#include <effect/effecthandler.h>
#include <effect/effectwindow.h>
#include <opengl/glframebuffer.h>
#include <opengl/glshader.h>
#include <opengl/glshadermanager.h>
#include <opengl/gltexture.h>
#include <opengl/glutils.h>
#include <opengl/glvertexbuffer.h>
#include <opengl/openglcontext.h>
#else
#include <kwineffects.h>
#include <kwinglplatform.h>
#include <kwinglutils.h>
#endif

namespace spotlumen::kwin {

#ifdef SPOTLUMEN_KWIN_6
using Screen = KWin::Output;
using EffectWindowList = QList<KWin::EffectWindow*>;
inline constexpr auto mvpUniform = KWin::GLShader::Mat4Uniform::ModelViewProjectionMatrix;
inline constexpr auto modulationUniform = KWin::GLShader::Vec4Uniform::ModulationConstant;
// KWin 6 reports the pointer to every effect without being asked.
inline void startMousePolling() {}
inline void stopMousePolling() {}
inline QPointF cursorPos() { return KWin::effects->cursorPos(); }
inline QPointF asPointF(const QPointF& p) { return p; }
inline bool blitSupported() {
    const KWin::OpenGlContext* context = KWin::OpenGlContext::currentContext();
    return context && context->supportsBlits();
}
inline std::unique_ptr<KWin::GLTexture> upload(const QImage& image) { return KWin::GLTexture::upload(image); }
inline std::unique_ptr<KWin::GLTexture> allocate(const QSize& size) {
    return KWin::GLTexture::allocate(GL_RGBA8, size);
}
// Draws `texture` as a quad of its own pixel size at the current matrix's origin.
inline void drawTexture(KWin::GLTexture& texture) { texture.render(QSizeF(texture.size())); }
// Whether shaders of GLSL 1.40 (desktop OpenGL) can be compiled; else GLSL 1.10 / ES 1.00.
inline bool modernShaders() {
    const KWin::OpenGlContext* context = KWin::OpenGlContext::currentContext();
    return context && !context->isOpenGLES() && context->glslVersion() >= KWin::Version(1, 40);
}
// KWin 6 without a GPU render node composites with QPainter, which the effect draws with too.
inline bool canComposite() {
    return KWin::effects->isOpenGLCompositing() || KWin::effects->compositingType() == KWin::QPainterCompositing;
}
// The program's pictures are sRGB; an output may be HDR or carry a colour profile, and KWin 6
// converts while it draws.
inline constexpr KWin::ShaderTraits fromPicture = KWin::ShaderTrait::TransformColorspace;
#else
using Screen = KWin::EffectScreen;
inline constexpr auto mvpUniform = KWin::GLShader::ModelViewProjectionMatrix;
inline constexpr auto modulationUniform = KWin::GLShader::ModulationConstant;
inline void startMousePolling() { KWin::effects->startMousePolling(); }
inline void stopMousePolling() { KWin::effects->stopMousePolling(); }
inline QPointF cursorPos() { return QPointF(KWin::effects->cursorPos()); }
inline QPointF asPointF(const QPoint& p) { return QPointF(p); }
inline bool blitSupported() { return KWin::GLFramebuffer::blitSupported(); }
inline bool canComposite() { return KWin::effects->isOpenGLCompositing(); }
inline std::unique_ptr<KWin::GLTexture> upload(const QImage& image) { return std::make_unique<KWin::GLTexture>(image); }
inline std::unique_ptr<KWin::GLTexture> allocate(const QSize& size) {
    return std::make_unique<KWin::GLTexture>(GL_RGBA8, size);
}
inline void drawTexture(KWin::GLTexture& texture) { texture.render(QRect(QPoint(0, 0), texture.size()), 1.0); }
inline bool modernShaders() {
    const KWin::GLPlatform* gl = KWin::GLPlatform::instance();
    return gl && !gl->isGLES() && gl->glslVersion() >= KWin::kVersionNumber(1, 40);
}
// KWin 5.27 draws in sRGB: the program's pictures go as they are.
inline constexpr KWin::ShaderTraits fromPicture = {};
#endif

// What one output's paint pass draws onto: its part of the layout, its pixels per logical unit,
// and the matrix from the layout's device pixels to the target.
struct PaintTarget {
    QRectF rect;       // logical, in the layout
    double scale = 1;  // device pixels per logical unit
    QMatrix4x4 projection;
    QSize pixels;  // the framebuffer's size
#ifdef SPOTLUMEN_KWIN_6
    KWin::ColorDescription colour = KWin::ColorDescription::sRGB;  // the target's encoding
#endif
};

// Readies a shader made with `fromPicture` to draw the program's pictures onto `target`.
#ifdef SPOTLUMEN_KWIN_6
inline void setPictureUniforms(KWin::GLShader& shader, const PaintTarget& target) {
    shader.setColorspaceUniforms(KWin::ColorDescription::sRGB, target.colour, KWin::RenderingIntent::Perceptual);
}
#else
inline void setPictureUniforms(KWin::GLShader&, const PaintTarget&) {}
#endif

}  // namespace spotlumen::kwin
