#pragma once

#include <algorithm>
#include <cmath>
#include <memory>

#include "host/data/image/MemImage.h"

namespace Kalvenor {

/// An image in processor memory with memory type `T` (one of the eight pixel memory types).
///
/// Element (x, y, z, c) lives at index ((z * height + y) * width + x) * channels + c. The descriptor's
/// pixel type always maps to `T`: a descriptor of another type is given `T`'s code.
template <typename T>
class TypedImage final : public MemImage {
public:
    using value_type = T;

    /// Without `data` the image allocates a zero-filled buffer (`ownership` must then be `Owned`).
    /// With `data` and `Owned` the image copies the values into a buffer of its own; with `External` it
    /// uses the caller's buffer in place. Throws `std::invalid_argument` for a negative size and
    /// `std::bad_alloc` when the buffer does not fit into memory.
    explicit TypedImage(ImageDescriptor const& descriptor, T* data = nullptr, Ownership ownership = Owned);
    TypedImage(Eigen::Vector3i const& dimensions, int channels = 1, T* data = nullptr,
               Ownership ownership = Owned);
    /// Marks the constructor whose owned buffer is not filled.
    struct Unfilled {};
    /// An image owning a buffer whose values are whatever the allocator hands out, for a caller that
    /// writes every element before anything reads one (a file reader filling it in one go).
    TypedImage(ImageDescriptor const& descriptor, Unfilled);
    /// A deep copy owning its buffer.
    TypedImage(TypedImage const& other);
    TypedImage(TypedImage&& other) noexcept;
    TypedImage& operator=(TypedImage const& other) = delete;
    TypedImage& operator=(TypedImage&& other) = delete;
    ~TypedImage() override;

    static std::unique_ptr<TypedImage> create(ImageDescriptor const& descriptor) {
        return std::make_unique<TypedImage>(descriptor);
    }
    static std::unique_ptr<TypedImage> zeros(Eigen::Vector3i const& dimensions, int channels = 1) {
        return std::make_unique<TypedImage>(dimensions, channels);
    }

    std::unique_ptr<MemImage> clone() const override;
    std::unique_ptr<TypedImage> cloneTyped() const { return std::make_unique<TypedImage>(*this); }

    T* pointer() { return m_data; }
    T const* pointer() const { return m_data; }
    void* data() override { return m_data; }
    void const* data() const override { return m_data; }

    std::size_t index(int x, int y, int z = 0, int c = 0) const {
        return ((std::size_t(z) * std::size_t(height()) + std::size_t(y)) * std::size_t(width()) +
                std::size_t(x)) *
                   std::size_t(channels()) +
               std::size_t(c);
    }
    T value(int x, int y, int z = 0, int c = 0) const { return m_data[index(x, y, z, c)]; }
    void setValue(T value, int x, int y, int z = 0, int c = 0) { m_data[index(x, y, z, c)] = value; }

    /// Linear interpolation between the pixel centres around (x, y, z), the position first clamped
    /// to the image: `interpolatedValue` with `Linear` and `ClampToImage`, without its checks, for
    /// loops over many positions. `channel` must exist and the position must not be NaN.
    double linearValue(int channel, double x, double y, double z) const {
        double const position[3] = {std::clamp(x, 0.0, double(width() - 1)),
                                    std::clamp(y, 0.0, double(height() - 1)),
                                    std::clamp(z, 0.0, double(slices() - 1))};
        int const size[3] = {width(), height(), slices()};
        int lower[3], upper[3];
        double weight[3];
        for (int axis = 0; axis < 3; ++axis) {
            double const base = std::floor(position[axis]);
            lower[axis] = int(base);
            upper[axis] = std::min(lower[axis] + 1, size[axis] - 1);
            weight[axis] = position[axis] - base;
        }
        double result = 0.0;
        for (int corner = 0; corner < 8; ++corner) {
            double cornerWeight = 1.0;
            int at[3];
            for (int axis = 0; axis < 3; ++axis) {
                bool const high = (corner >> axis) & 1;
                at[axis] = high ? upper[axis] : lower[axis];
                cornerWeight *= high ? weight[axis] : 1.0 - weight[axis];
            }
            if (cornerWeight != 0.0) result += cornerWeight * double(value(at[0], at[1], at[2], channel));
        }
        return result;
    }

    void fill(T value);
    /// Smallest and largest element over all channels; (0, 0) for an empty image.
    std::pair<T, T> getRange() const;

    double element(std::size_t index) const override { return double(m_data[index]); }
    void setElement(std::size_t index, double value) override;
    std::pair<double, double> valueRange() const override;
    bool swapContent(MemImage& other) override;

private:
    T* m_data = nullptr;
    std::unique_ptr<T[]> m_owned;
};

extern template class TypedImage<char>;
extern template class TypedImage<unsigned char>;
extern template class TypedImage<short>;
extern template class TypedImage<unsigned short>;
extern template class TypedImage<int>;
extern template class TypedImage<unsigned int>;
extern template class TypedImage<float>;
extern template class TypedImage<double>;

}  // namespace Kalvenor
