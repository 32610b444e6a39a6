/*
 * Reads chosen groups of GL state into plain values and writes them back later. The constructor
 * and restore() walk the same groups in the same order, each under its bit in m_flags, so a value
 * added to one side needs its counterpart on the other. m_flags also tells whether the guard still
 * has work: it stays 0 without a context and returns to 0 after a restore or a move. Guards on the
 * same state must end in reverse order of creation, as nested scopes do, or the state is left at
 * an inner guard's value.
 */
#include "host/gl/state/StateGuard.h"

#include "host/gl/context/Context.h"

#include <QOpenGLFunctions_3_3_Core>

namespace Kalvenor::GL {

namespace {

bool isEnabled(Functions* f, GLenum capability) {
    return f->glIsEnabled(capability) == GL_TRUE;
}

void setEnabled(Functions* f, GLenum capability, bool enabled) {
    if (enabled) f->glEnable(capability);
    else f->glDisable(capability);
}

int integer(Functions* f, GLenum name) {
    GLint value = 0;
    f->glGetIntegerv(name, &value);
    return value;
}

}  // namespace

StateGuard::StateGuard(int flags) {
    if (!Context::currentQContext()) return;
    Functions* f = Context::functions();
    if (!f) return;
    // Set only after the context checks, so a guard that saved nothing has nothing to restore. The
    // mask drops unknown bits: 200 & 127 leaves 72, which is Depth and PixelStore.
    m_flags = flags & All;
    if (m_flags & Viewport) {
        f->glGetIntegerv(GL_VIEWPORT, m_saved.viewport.data());
        f->glGetIntegerv(GL_SCISSOR_BOX, m_saved.scissorBox.data());
        m_saved.scissorTest = isEnabled(f, GL_SCISSOR_TEST);
    }
    if (m_flags & Framebuffer) {
        // Draw and read bindings can differ, so each is kept and put back through its own target.
        m_saved.drawFramebuffer = integer(f, GL_DRAW_FRAMEBUFFER_BINDING);
        m_saved.readFramebuffer = integer(f, GL_READ_FRAMEBUFFER_BINDING);
    }
    if (m_flags & Blend) {
        m_saved.blend = isEnabled(f, GL_BLEND);
        // Colour and alpha can use different factors, so all four are kept for
        // glBlendFuncSeparate.
        m_saved.blendFunc = {integer(f, GL_BLEND_SRC_RGB), integer(f, GL_BLEND_DST_RGB), integer(f, GL_BLEND_SRC_ALPHA),
                       integer(f, GL_BLEND_DST_ALPHA)};
        m_saved.blendEquation = {integer(f, GL_BLEND_EQUATION_RGB), integer(f, GL_BLEND_EQUATION_ALPHA)};
        f->glGetFloatv(GL_BLEND_COLOR, m_saved.blendColor.data());
    }
    if (m_flags & Depth) {
        m_saved.depthTest = isEnabled(f, GL_DEPTH_TEST);
        m_saved.depthFunc = integer(f, GL_DEPTH_FUNC);
        GLboolean mask = GL_TRUE;
        f->glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
        m_saved.depthMask = mask == GL_TRUE;
    }
    if (m_flags & Program) {
        m_saved.program = integer(f, GL_CURRENT_PROGRAM);
        m_saved.vertexArray = integer(f, GL_VERTEX_ARRAY_BINDING);
        // The array buffer binding is not part of the vertex array object, so restoring the latter
        // would not bring it back.
        m_saved.arrayBuffer = integer(f, GL_ARRAY_BUFFER_BINDING);
    }
    if (m_flags & Raster) {
        m_saved.cullFace = isEnabled(f, GL_CULL_FACE);
        m_saved.dither = isEnabled(f, GL_DITHER);
        GLboolean mask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
        f->glGetBooleanv(GL_COLOR_WRITEMASK, mask);
        for (int i = 0; i < 4; ++i) m_saved.colorMask[i] = mask[i] == GL_TRUE;
    }
    if (m_flags & PixelStore) {
        m_saved.packAlignment = integer(f, GL_PACK_ALIGNMENT);
        m_saved.unpackAlignment = integer(f, GL_UNPACK_ALIGNMENT);
    }
}

// Emptying the source's flags leaves just one guard to restore, which lets
// Framebuffer::guardedBind() return one by value.
StateGuard::StateGuard(StateGuard&& other) noexcept : m_flags(other.m_flags), m_saved(other.m_saved) {
    other.m_flags = 0;
}

StateGuard::~StateGuard() {
    restore();
}

void StateGuard::restore() {
    // Without a current context the flags stay set, so a later call can still restore.
    if (m_flags == 0 || !Context::currentQContext()) return;
    Functions* f = Context::functions();
    if (!f) return;
    if (m_flags & Viewport) {
        f->glViewport(m_saved.viewport[0], m_saved.viewport[1], m_saved.viewport[2], m_saved.viewport[3]);
        f->glScissor(m_saved.scissorBox[0], m_saved.scissorBox[1], m_saved.scissorBox[2], m_saved.scissorBox[3]);
        setEnabled(f, GL_SCISSOR_TEST, m_saved.scissorTest);
    }
    if (m_flags & Framebuffer) {
        f->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(m_saved.drawFramebuffer));
        f->glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(m_saved.readFramebuffer));
    }
    if (m_flags & Blend) {
        setEnabled(f, GL_BLEND, m_saved.blend);
        f->glBlendFuncSeparate(GLenum(m_saved.blendFunc[0]), GLenum(m_saved.blendFunc[1]), GLenum(m_saved.blendFunc[2]),
                               GLenum(m_saved.blendFunc[3]));
        f->glBlendEquationSeparate(GLenum(m_saved.blendEquation[0]), GLenum(m_saved.blendEquation[1]));
        f->glBlendColor(m_saved.blendColor[0], m_saved.blendColor[1], m_saved.blendColor[2], m_saved.blendColor[3]);
    }
    if (m_flags & Depth) {
        setEnabled(f, GL_DEPTH_TEST, m_saved.depthTest);
        f->glDepthFunc(GLenum(m_saved.depthFunc));
        f->glDepthMask(m_saved.depthMask ? GL_TRUE : GL_FALSE);
    }
    if (m_flags & Program) {
        f->glUseProgram(GLuint(m_saved.program));
        f->glBindVertexArray(GLuint(m_saved.vertexArray));
        f->glBindBuffer(GL_ARRAY_BUFFER, GLuint(m_saved.arrayBuffer));
    }
    if (m_flags & Raster) {
        setEnabled(f, GL_CULL_FACE, m_saved.cullFace);
        setEnabled(f, GL_DITHER, m_saved.dither);
        f->glColorMask(m_saved.colorMask[0], m_saved.colorMask[1], m_saved.colorMask[2], m_saved.colorMask[3]);
    }
    if (m_flags & PixelStore) {
        f->glPixelStorei(GL_PACK_ALIGNMENT, m_saved.packAlignment);
        f->glPixelStorei(GL_UNPACK_ALIGNMENT, m_saved.unpackAlignment);
    }
    m_flags = 0;
}

}  // namespace Kalvenor::GL
