/*
 * Draws the attributes that setData() laid out in the buffer. A draw binds the vertex array, then
 * the buffer, describes each attribute to GL and issues one draw call. Having no attributes, or an
 * empty attribute 0, counts as success even without a context.
 */
#include "host/gl/buffer/VertexBuffer.h"

#include "host/core/log/Log.h"
#include "host/gl/context/Context.h"
#include "host/gl/state/StateGuard.h"

#include <QOpenGLFunctions_3_3_Core>

namespace Kalvenor::GL {

VertexBuffer::VertexBuffer(unsigned usage) : Buffer(GL_ARRAY_BUFFER, usage) {}

VertexBuffer::~VertexBuffer() = default;

bool VertexBuffer::draw(Primitive primitive) {
    if (m_attributes.empty() || !m_attributes.front().enabled) return true;  // nothing to draw
    if (!Context::currentQContext()) {
        KALVENOR_LOG(Log::Error, "GL", "VertexBuffer::draw() without a current GL context");
        return false;
    }
    Functions* f = Context::functions();
    StateGuard guard(StateGuard::Program);
    // The vertex array is per context, so its attribute layout is set at every draw.
    f->glBindVertexArray(m_vertexArray.get());
    // glVertexAttribPointer records the buffer bound to GL_ARRAY_BUFFER at that moment, so this
    // must come before the loop.
    if (!bind()) return false;
    for (std::size_t i = 0; i < m_attributes.size(); ++i) {
        Attribute const& attribute = m_attributes[i];
        GLuint const location = GLuint(i);
        // The vertex array keeps its enabled flags between draws, so a location that an earlier
        // layout enabled is switched off here.
        if (!attribute.enabled) {
            f->glDisableVertexAttribArray(location);
            continue;
        }
        f->glEnableVertexAttribArray(location);
        f->glVertexAttribPointer(location, attribute.components, attribute.type,
                                 attribute.normalized ? GL_TRUE : GL_FALSE, attribute.elementSize,
                                 reinterpret_cast<void const*>(attribute.offset));
    }
    f->glDrawArrays(GLenum(primitive), 0, GLsizei(m_attributes.front().count));
    return true;
}

}  // namespace Kalvenor::GL
