/*
 * Implements the pixel buffer behind a typed image, either owned or borrowed from the caller. The
 * constructors first settle the descriptor's pixel type, then check the size, then set the data
 * pointer that the other methods work on. For an owned buffer that pointer aliases the owning one,
 * so moving and swapping must treat the two as a pair. Writes through the untyped interface pass a
 * conversion that rounds and saturates for integer types.
 */
#include "host/data/image/TypedImage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <type_traits>

namespace Kalvenor {

namespace {

ImageDescriptor withMemoryType(ImageDescriptor descriptor, int memoryTypeId, bool storesAsType) {
    // A pixel type that is already stored as `T` keeps its own code; only a mismatch is
    // overwritten.
    if (!storesAsType) descriptor.pixelType = memoryTypeId;
    return descriptor;
}

/// Element count of a buffer for this descriptor; refuses sizes that cannot be allocated.
template <typename T>
std::size_t checkedElementCount(ImageDescriptor const& descriptor) {
    if (descriptor.width < 0 || descriptor.height < 0 || descriptor.slices < 0 || descriptor.channels < 0)
        throw std::invalid_argument("negative image size: " + descriptor.describe());
    std::uint64_t const count = descriptor.elementCount();
    // Dividing the limit avoids the overflow that multiplying `count` by the element size could
    // cause. With 8-byte elements and a 64-bit `size_t`, counts from 2^61 upwards are refused.
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc();
    return std::size_t(count);
}

// Integer types round halves away from zero and saturate, and NaN becomes 0. For `unsigned char`,
// 99.5 gives 100, 300 gives 255 and -3 gives 0. The limits are tested before the cast because
// converting an out-of-range double to an integer is undefined.
template <typename T>
T storedValue(double value) {
    if constexpr (std::is_floating_point_v<T>) {
        return T(value);
    } else {
        if (std::isnan(value)) return T(0);
        double const rounded = std::round(value);
        if (rounded <= double(std::numeric_limits<T>::lowest())) return std::numeric_limits<T>::lowest();
        if (rounded >= double(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
        return T(rounded);
    }
}

}  // namespace

template <typename T>
TypedImage<T>::TypedImage(ImageDescriptor const& descriptor, T* data, Ownership ownership)
    : MemImage(
          withMemoryType(descriptor, Utils::pixelTypeId<T>(), pixelTypeStoresAs<T>(descriptor.pixelType)),
          data ? ownership : Owned) {
    // Computed before the external case returns, so a borrowed buffer with a negative size is
    // refused as well.
    std::size_t const count = checkedElementCount<T>(m_descriptor);
    if (data && ownership == External) {
        m_data = data;
        return;
    }
    // The trailing parentheses zero the elements, which is what an image built without `data`
    // relies on.
    m_owned.reset(new T[count]());
    m_data = m_owned.get();
    if (data && count > 0) std::memcpy(m_data, data, count * sizeof(T));
}

template <typename T>
TypedImage<T>::TypedImage(ImageDescriptor const& descriptor, Unfilled)
    : MemImage(
          withMemoryType(descriptor, Utils::pixelTypeId<T>(), pixelTypeStoresAs<T>(descriptor.pixelType)),
          Owned) {
    // No parentheses after the array size here, so the elements stay uninitialised and the cost of
    // zeroing is saved.
    m_owned.reset(new T[checkedElementCount<T>(m_descriptor)]);
    m_data = m_owned.get();
}

template <typename T>
TypedImage<T>::TypedImage(Eigen::Vector3i const& dimensions, int channels, T* data, Ownership ownership)
    : TypedImage(ImageDescriptor(Utils::pixelTypeId<T>(), dimensions, channels), data, ownership) {}

template <typename T>
TypedImage<T>::TypedImage(TypedImage const& other) : MemImage(other) {
    // The copy allocates its own buffer even when `other` borrows one, so the ownership taken over
    // from it has to be reset.
    m_ownership = Owned;
    std::size_t const count = checkedElementCount<T>(m_descriptor);
    m_owned.reset(new T[count]);
    m_data = m_owned.get();
    if (count > 0) std::memcpy(m_data, other.m_data, count * sizeof(T));
}

template <typename T>
TypedImage<T>::TypedImage(TypedImage&& other) noexcept
    : MemImage(other), m_data(other.m_data), m_owned(std::move(other.m_owned)) {
    // The source is left as an empty image: with all dimensions zero, its element count matches
    // the null pointer. A borrowed buffer moves along as the bare pointer.
    other.m_data = nullptr;
    other.m_descriptor.setDimensions(Eigen::Vector3i::Zero(), 0);
}

template <typename T>
TypedImage<T>::~TypedImage() = default;

template <typename T>
std::unique_ptr<MemImage> TypedImage<T>::clone() const {
    return cloneTyped();
}

template <typename T>
void TypedImage<T>::fill(T value) {
    std::fill_n(m_data, std::size_t(elementCount()), value);
}

template <typename T>
std::pair<T, T> TypedImage<T>::getRange() const {
    std::size_t const count = std::size_t(elementCount());
    // Without elements, `minmax_element` would return the end pointer, which must not be
    // dereferenced.
    if (count == 0) return {T(0), T(0)};
    auto const [minimum, maximum] = std::minmax_element(m_data, m_data + count);
    return {*minimum, *maximum};
}

template <typename T>
void TypedImage<T>::setElement(std::size_t index, double value) {
    m_data[index] = storedValue<T>(value);
}

template <typename T>
std::pair<double, double> TypedImage<T>::valueRange() const {
    auto const [minimum, maximum] = getRange();
    return {double(minimum), double(maximum)};
}

template <typename T>
bool TypedImage<T>::swapContent(MemImage& other) {
    // Succeeds only for an image of the same `T`; otherwise both images stay untouched. No pixels
    // are copied, so a pointer obtained earlier from one image afterwards refers to the other's
    // content.
    auto* same = dynamic_cast<TypedImage<T>*>(&other);
    if (!same) return false;
    std::swap(m_descriptor, same->m_descriptor);
    std::swap(m_ownership, same->m_ownership);
    std::swap(m_data, same->m_data);
    m_owned.swap(same->m_owned);
    return true;
}

// The header declares these eight instantiations `extern`, and the member definitions are visible
// only here. A further pixel memory type needs a line in both places.
template class TypedImage<char>;
template class TypedImage<unsigned char>;
template class TypedImage<short>;
template class TypedImage<unsigned short>;
template class TypedImage<int>;
template class TypedImage<unsigned int>;
template class TypedImage<float>;
template class TypedImage<double>;

}  // namespace Kalvenor
