#include "host/core/util/ByteBuffer.h"

namespace Kalvenor {

void ByteBuffer::copyFrom(ByteBufferView view) {
    // The view may point into this buffer: copy before resizing.
    std::vector<std::uint8_t> bytes(view.data(), view.data() + view.size());
    m_bytes.swap(bytes);
}

}  // namespace Kalvenor
