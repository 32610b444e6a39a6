/*
 * Clips, copies and compares views.
 */
#include "host/core/util/ByteBufferView.h"

#include "host/core/util/ByteBuffer.h"

#include <algorithm>
#include <cstring>

namespace Kalvenor {

ByteBufferView ByteBufferView::subView(std::size_t offset, std::size_t count) const {
    if (offset >= m_size) return {m_data ? m_data + m_size : nullptr, 0};
    // Clipping by subtraction cannot overflow as offset + count could: offset 6 and count 10 in 8
    // bytes give 2.
    return {m_data + offset, std::min(count, m_size - offset)};
}

ByteBuffer ByteBufferView::copy() const {
    return ByteBuffer(*this);
}

bool ByteBufferView::operator==(ByteBufferView const& other) const {
    // Empty views are equal whatever their pointers.
    return m_size == other.m_size && (m_size == 0 || std::memcmp(m_data, other.m_data, m_size) == 0);
}

}  // namespace Kalvenor
