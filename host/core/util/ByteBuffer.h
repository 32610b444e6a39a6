/*
 * Keeps bytes in a vector and lends them out as views, so a buffer can be passed wherever either
 * kind of view is taken. A view holds just a pointer and a size, so one taken before a resize or
 * copyFrom may dangle afterwards.
 */
#pragma once

#include "host/core/util/ByteBufferMutableView.h"
#include "host/core/util/ByteBufferView.h"

#include <vector>

namespace Kalvenor {

/// An owned, resizable block of bytes.
class ByteBuffer {
public:
    ByteBuffer() = default;
    /// `size` zero bytes.
    explicit ByteBuffer(std::size_t size) : m_bytes(size) {}
    explicit ByteBuffer(ByteBufferView view) { copyFrom(view); }

    /// Replaces the contents by a copy of `view`.
    void copyFrom(ByteBufferView view);
    // Growing adds zero bytes at the end and shrinking drops the tail: 4 bytes resized to 6 keep
    // their values and gain two zeros.
    void resize(std::size_t size) { m_bytes.resize(size); }

    std::uint8_t* data() { return m_bytes.data(); }
    std::uint8_t const* data() const { return m_bytes.data(); }
    std::size_t size() const { return m_bytes.size(); }
    bool isEmpty() const { return m_bytes.empty(); }

    ByteBufferView view() const { return {m_bytes.data(), m_bytes.size()}; }
    ByteBufferMutableView mutableView() { return {m_bytes.data(), m_bytes.size()}; }
    operator ByteBufferView() const { return view(); }
    operator ByteBufferMutableView() { return mutableView(); }

    bool operator==(ByteBuffer const& other) const { return m_bytes == other.m_bytes; }
    bool operator!=(ByteBuffer const& other) const { return m_bytes != other.m_bytes; }

private:
    std::vector<std::uint8_t> m_bytes;
};

}  // namespace Kalvenor
