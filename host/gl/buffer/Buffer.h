#pragma once

#include <cstddef>

namespace Kalvenor::GL {

/// A GL buffer object of a binding target and usage (GL enumerants: GL_ARRAY_BUFFER, usage
/// GL_STATIC_DRAW 35044, ...). The GL object is created at the first `bind`; buffers are shared
/// with the view contexts.
class Buffer {
public:
    explicit Buffer(unsigned target, unsigned usage);
    virtual ~Buffer();
    Buffer(Buffer const&) = delete;
    Buffer& operator=(Buffer const&) = delete;

    /// Binds the buffer to its target, creating it when needed; false without a current context.
    bool bind();
    /// Binds the buffer and gives it `bytes` bytes of undefined content.
    bool allocateBuffer(std::size_t bytes);
    /// Uploads into the allocated storage at a byte offset; false (logged) beyond its end.
    bool glBufferSubDataImpl(std::size_t offset, void const* data, std::size_t bytes);

    unsigned id() const { return m_id; }
    unsigned target() const { return m_target; }
    unsigned usage() const { return m_usage; }
    /// Bytes allocated by the last `allocateBuffer`.
    std::size_t size() const { return m_size; }

private:
    unsigned m_target;
    unsigned m_usage;
    unsigned m_id = 0;
    std::size_t m_size = 0;
};

}  // namespace Kalvenor::GL
