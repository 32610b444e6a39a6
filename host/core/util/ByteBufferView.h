#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace Kalvenor {

class ByteBuffer;

/// A read-only view of bytes owned elsewhere.
class ByteBufferView {
public:
    ByteBufferView() = default;
    ByteBufferView(void const* data, std::size_t size)
        : m_data(static_cast<std::uint8_t const*>(data)), m_size(size) {}
    explicit ByteBufferView(std::string_view text) : ByteBufferView(text.data(), text.size()) {}

    std::uint8_t const* data() const { return m_data; }
    std::size_t size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    std::uint8_t operator[](std::size_t index) const { return m_data[index]; }

    /// A view of `count` bytes from `offset`, clipped to this view.
    ByteBufferView subView(std::size_t offset, std::size_t count) const;
    /// An owning copy of the bytes.
    ByteBuffer copy() const;
    std::string_view asStringView() const { return {reinterpret_cast<char const*>(m_data), m_size}; }

    /// Byte-wise equality of the contents.
    bool operator==(ByteBufferView const& other) const;
    bool operator!=(ByteBufferView const& other) const { return !(*this == other); }

private:
    std::uint8_t const* m_data = nullptr;
    std::size_t m_size = 0;
};

}  // namespace Kalvenor
