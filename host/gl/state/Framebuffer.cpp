/*
 * Binds a framebuffer object per context, attaches texture layers to it and puts the earlier
 * bindings back. There are two ways back: bind() keeps the replaced names in members for unbind(),
 * while guardedBind() leaves that to a StateGuard. The attach and detach calls act on whatever
 * framebuffer is bound at that moment, so a bind has to come first.
 */
#include "host/gl/state/Framebuffer.h"

#include "host/core/log/Log.h"
#include "host/gl/context/Context.h"
#include "host/gl/texture/Texture.h"

#include <QOpenGLFunctions_3_3_Core>

namespace Kalvenor::GL {

Framebuffer::Framebuffer() : m_name(ContextLocalName::Kind::Framebuffer) {}

Framebuffer::~Framebuffer() = default;

Framebuffer& Framebuffer::scratch() {
    static Framebuffer framebuffer;
    return framebuffer;
}

unsigned Framebuffer::id() {
    return m_name.get();
}

bool Framebuffer::bind() {
    if (!Context::currentQContext()) {
        KALVENOR_LOG(Log::Error, "GL", "Framebuffer::bind() without a current GL context");
        return false;
    }
    Functions* f = Context::functions();
    unsigned const name = id();
    if (!f || name == 0) return false;
    // Leaving early keeps the saved names: querying again would store this framebuffer's own name,
    // and unbind() would then bind it once more.
    if (isBound()) return true;
    f->glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &m_previousDraw);
    f->glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &m_previousRead);
    f->glBindFramebuffer(GL_FRAMEBUFFER, name);
    return true;
}

void Framebuffer::unbind() {
    // Does nothing if something else has been bound for drawing since, so that newer binding is
    // not overwritten.
    if (!isBound()) return;
    Functions* f = Context::functions();
    f->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(m_previousDraw));
    f->glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(m_previousRead));
    m_previousDraw = m_previousRead = 0;
}

bool Framebuffer::isBound() const {
    unsigned const name = m_name.find();
    if (name == 0) return false;
    GLint current = 0;
    Context::functions()->glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &current);
    return GLuint(current) == name;
}

StateGuard Framebuffer::guardedBind() {
    // The guard has to read the bindings before bind() replaces them.
    StateGuard guard(StateGuard::Framebuffer);
    bind();
    return guard;
}

bool Framebuffer::attachColor(Texture const& texture, int layer) {
    Functions* f = Context::functions();
    if (!f || texture.id() == 0) return false;
    if (texture.target() == GL_TEXTURE_3D)
        f->glFramebufferTextureLayer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture.id(), 0, layer);
    else
        f->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture.id(), 0);
    GLenum const drawBuffer = GL_COLOR_ATTACHMENT0;
    f->glDrawBuffers(1, &drawBuffer);
    f->glReadBuffer(GL_COLOR_ATTACHMENT0);
    GLenum const status = f->glCheckFramebufferStatus(GL_FRAMEBUFFER);
    // Clearing a texture counts on this result: on false, Texture falls back to an upload.
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        KALVENOR_LOG(Log::Debug, "GL",
                     "Texture of internal format " + std::to_string(texture.internalFormat()) +
                         " cannot be rendered into (framebuffer status " + std::to_string(status) + ")");
        detachColor();
        return false;
    }
    return true;
}

void Framebuffer::detachColor() {
    Functions* f = Context::functions();
    if (!f) return;
    f->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
}

}  // namespace Kalvenor::GL
