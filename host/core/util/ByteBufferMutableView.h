/*
 * Carries a pointer and a size, and converts to a read-only view of the same bytes.
 */
#pragma once

#include "host/core/util/ByteBufferView.h"

namespace Kalvenor {

/// A writable view of bytes owned elsewhere.
class ByteBufferMutableView {
public:
    ByteBufferMutableView() = default;
    ByteBufferMutableView(void* data, std::size_t size)
        : m_data(static_cast<std::uint8_t*>(data)), m_size(size) {}

    // Const covers the view itself, not the bytes, which stay writable through it.
    std::uint8_t* data() const { return m_data; }
    std::size_t size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    operator ByteBufferView() const { return {m_data, m_size}; }

private:
    std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
};

}  // namespace Kalvenor
