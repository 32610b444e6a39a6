/*
 * Manages one GL buffer name and the byte size of its storage. Allocation and upload both go
 * through bind(), which generates the name on first use and fails without a current context.
 * Storage must be allocated before data is uploaded, since uploads are checked against the
 * recorded size.
 */
#include "host/gl/buffer/Buffer.h"

#include "host/core/log/Log.h"
#include "host/gl/context/Context.h"

#include <QOpenGLFunctions_3_3_Core>

namespace Kalvenor::GL {

Buffer::Buffer(unsigned target, unsigned usage) : m_target(target), m_usage(usage) {}

Buffer::~Buffer() {
    // Context::functions() logs an error when no context is current, so that is asked first.
    if (m_id != 0 && Context::currentQContext()) {
        if (Functions* f = Context::functions()) f->glDeleteBuffers(1, &m_id);
    }
}

bool Buffer::bind() {
    if (!Context::currentQContext()) {
        KALVENOR_LOG(Log::Error, "GL", "Buffer::bind() without a current GL context");
        return false;
    }
    Functions* f = Context::functions();
    if (!f) return false;
    if (m_id == 0) f->glGenBuffers(1, &m_id);
    f->glBindBuffer(m_target, m_id);
    return true;
}

bool Buffer::allocateBuffer(std::size_t bytes) {
    if (!bind()) return false;
    Context::functions()->glBufferData(m_target, GLsizeiptr(bytes), nullptr, m_usage);
    m_size = bytes;
    return true;
}

bool Buffer::glBufferSubDataImpl(std::size_t offset, void const* data, std::size_t bytes) {
    // With 24 bytes allocated, 12 bytes at offset 12 fit, while 16 there would end at 28 and are
    // refused.
    if (offset + bytes > m_size || (!data && bytes > 0)) {
        KALVENOR_LOG(Log::Error, "GL",
                     "Buffer upload of " + std::to_string(bytes) + " bytes at " + std::to_string(offset) +
                         " exceeds its " + std::to_string(m_size) + " bytes");
        return false;
    }
    if (bytes == 0) return true;
    if (!bind()) return false;
    Context::functions()->glBufferSubData(m_target, GLintptr(offset), GLsizeiptr(bytes), data);
    return true;
}

}  // namespace Kalvenor::GL
