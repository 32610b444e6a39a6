/*
 * Draws a view into a texture through a framebuffer and copies the pixels into a `QImage`.
 * `render` makes the global context current, reuses or remakes the colour texture and depth buffer
 * for the requested size, attaches them for the duration of the drawing, then downloads the
 * texture and turns its rows over. Both targets are kept between calls, so repeated renders at one
 * size need no new ones.
 */
#include "host/gui/views/OffscreenViewRenderer.h"

#include <QOpenGLFunctions_3_3_Core>
#include <cstring>

#include "host/core/log/Log.h"
#include "host/data/image/ImageDescriptor.h"
#include "host/data/image/PixelType.h"
#include "host/data/image/TypedImage.h"
#include "host/gl/context/Context.h"
#include "host/gl/image/GlImage.h"
#include "host/gui/views/GlView.h"

namespace Kalvenor {

namespace {
constexpr char const* kCategory = "GUI.View";
}

OffscreenViewRenderer::OffscreenViewRenderer() = default;

OffscreenViewRenderer::~OffscreenViewRenderer() {
    // The texture must go while a context is current; at shutdown the context may be gone already.
    if (GL::Context::hasGlobal() && GL::Context::global()->isOwnerThread() &&
        GL::Context::global()->makeCurrent())
        releaseDepthBuffer();
}

bool OffscreenViewRenderer::ensureDepthBuffer(int width, int height) {
    GL::Functions* gl = GL::Context::functions();
    if (!gl) return false;
    // GL draws only to the area all attachments share: a 400 x 300 depth buffer kept beside an 800
    // x 600 texture would cut the picture off, so a new size means a new buffer.
    if (m_depth != 0 && m_depthSize == Eigen::Vector2i(width, height)) return true;
    releaseDepthBuffer();
    gl->glGenRenderbuffers(1, &m_depth);
    gl->glBindRenderbuffer(GL_RENDERBUFFER, m_depth);
    gl->glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
    gl->glBindRenderbuffer(GL_RENDERBUFFER, 0);
    m_depthSize = Eigen::Vector2i(width, height);
    return m_depth != 0;
}

void OffscreenViewRenderer::releaseDepthBuffer() {
    if (m_depth == 0) return;
    if (GL::Functions* gl = GL::Context::functions()) gl->glDeleteRenderbuffers(1, &m_depth);
    m_depth = 0;
    m_depthSize = Eigen::Vector2i::Zero();
}

QImage OffscreenViewRenderer::render(GlView& view, int width, int height) {
    if (width <= 0 || height <= 0) return {};
    GL::Context* context = GL::Context::global();
    if (!context || !context->makeCurrent()) {
        // One flag for all renderers, as every repaint without a context comes through here.
        static bool reported = false;
        if (!reported) KALVENOR_LOG(Log::Error, kCategory, "Views cannot draw: no OpenGL context");
        reported = true;
        return {};
    }
    if (!m_color || m_color->textureSize() != Eigen::Vector3i(width, height, 1)) {
        m_color = std::make_unique<GlImage>(ImageDescriptor(PixelType::UnsignedByte, width, height, 1, 4));
        if (!m_color->isValid()) {
            // Dropped so that the next call tries again instead of finding a texture of matching
            // size.
            m_color.reset();
            return {};
        }
    }
    {
        // The guard's scope ends the binding before the texture is read back.
        GL::StateGuard const binding = m_framebuffer.guardedBind();
        if (!m_framebuffer.attachColor(*m_color, 0)) return {};
        GL::Functions* gl = GL::Context::functions();
        // Without a depth buffer the view is still drawn, but nearer surfaces no longer hide
        // farther ones by depth.
        bool const depth = ensureDepthBuffer(width, height);
        if (depth)
            gl->glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, m_depth);
        view.setViewport(0, 0, width, height);
        view.render();
        // Detached after each render, so the framebuffer does not hold on to targets that a later
        // resize replaces.
        if (depth) gl->glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0);
        m_framebuffer.detachColor();
    }
    auto const pixels = m_color->download();
    // The texture was made with unsigned bytes in four channels, which is also the layout of the
    // `QImage` below.
    auto const* typed = dynamic_cast<TypedImage<unsigned char> const*>(pixels.get());
    if (!typed) return {};
    // GL rows run bottom to top, image rows top to bottom. A view is opaque: overlays blended over
    // the image leave an alpha below one in the framebuffer, which must not let whatever the picture
    // is painted on show through their colours.
    QImage image(width, height, QImage::Format_RGBA8888);
    std::size_t const rowBytes = std::size_t(width) * 4;
    for (int row = 0; row < height; ++row) {
        uchar* line = image.scanLine(height - 1 - row);
        std::memcpy(line, typed->pointer() + std::size_t(row) * rowBytes, rowBytes);
        for (std::size_t alpha = 3; alpha < rowBytes; alpha += 4) line[alpha] = 255;
    }
    return image;
}

}  // namespace Kalvenor
