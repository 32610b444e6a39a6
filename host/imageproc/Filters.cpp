/*
 * Smooths images with a box mean, computed as three one-dimensional passes, one per axis, over a
 * shared buffer of doubles. The 2D variant is the 3D one with size 1 along z. Results are
 * converted to the pixel type once, after the last pass, so rounding does not build up between
 * axes, and the output stays untouched until then.
 */
#include "host/imageproc/Filters.h"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "host/core/log/Log.h"

namespace Kalvenor::Filters {

namespace {

/// Replaces every line of `values` along `axis` by its running mean over `size` samples, clamping
/// indices at both ends of the line. `values` holds the image's elements in memory order.
void meanAlongAxis(std::vector<double>& values, Eigen::Vector3i const& dims, int channels, int axis,
                   int size) {
    // With one sample per line, every clamped index reads that same sample, so the mean would
    // change nothing.
    if (size == 1 || dims[axis] == 1) return;
    int const length = dims[axis];
    int const radius = size / 2;
    // Stride is the distance between neighbours along the axis. For 4 x 3 x 2 pixels with one
    // channel and axis 1 it is 4, lineBlock is 12, and lines start at elements 0 to 3 and 12 to
    // 15.
    std::size_t stride = std::size_t(channels);
    for (int a = 0; a < axis; ++a) stride *= std::size_t(dims[a]);
    std::size_t const total = values.size();
    std::size_t const lineBlock = stride * std::size_t(length);
    std::vector<double> line(static_cast<std::size_t>(length));
    // A line starts at every element whose coordinate along `axis` is 0.
    for (std::size_t block = 0; block < total; block += lineBlock) {
        for (std::size_t first = block; first < block + stride; ++first) {
            // The line is copied because the loop below overwrites values while later windows
            // still need the original samples.
            for (int i = 0; i < length; ++i) line[std::size_t(i)] = values[first + std::size_t(i) * stride];
            auto at = [&](int i) { return line[std::size_t(std::clamp(i, 0, length - 1))]; };
            double sum = 0.0;
            for (int j = -radius; j <= radius; ++j) sum += at(j);
            for (int i = 0; i < length; ++i) {
                values[first + std::size_t(i) * stride] = sum / size;
                sum += at(i + radius + 1) - at(i - radius);
            }
        }
    }
}

template <typename T>
bool boxFilter(TypedImage<T> const& input, TypedImage<T>& output, Eigen::Vector3i const& sizes) {
    // Odd sizes are required because the window spans 2 * radius + 1 samples, which equals the
    // divisor only when size is odd.
    if ((sizes.array() < 1).any() ||
        (sizes.array().unaryExpr([](int size) { return size % 2; }) == 0).any()) {
        KALVENOR_LOG(Log::Error, "Filters",
                     "Box filter sizes must be odd and positive, got " + std::to_string(sizes.x()) + " " +
                         std::to_string(sizes.y()) + " " + std::to_string(sizes.z()));
        return false;
    }
    if (input.dimensions() != output.dimensions() || input.channels() != output.channels()) {
        KALVENOR_LOG(Log::Error, "Filters",
                     "Box filter output " + output.descriptor().describe() + " does not match the input " +
                         input.descriptor().describe());
        return false;
    }
    try {
        std::size_t const count = std::size_t(input.elementCount());
        // Working on a copy lets output be the input itself, and an allocation failure in any pass
        // leaves output as it was.
        std::vector<double> values(input.pointer(), input.pointer() + count);
        for (int axis = 0; axis < 3; ++axis)
            meanAlongAxis(values, input.dimensions(), input.channels(), axis, sizes[axis]);
        for (std::size_t i = 0; i < count; ++i) output.setElement(i, values[i]);
    } catch (std::bad_alloc const&) {
        KALVENOR_LOG(Log::Error, "Filters",
                     "Not enough memory to box-filter " + input.descriptor().describe());
        return false;
    }
    return true;
}

}  // namespace

template <typename T>
bool boxFilter3d(TypedImage<T> const& input, TypedImage<T>& output, int sizeX, int sizeY, int sizeZ) {
    return boxFilter(input, output, Eigen::Vector3i(sizeX, sizeY, sizeZ));
}

template <typename T>
bool boxFilter2d(TypedImage<T> const& input, TypedImage<T>& output, int sizeX, int sizeY) {
    return boxFilter(input, output, Eigen::Vector3i(sizeX, sizeY, 1));
}

// Both filters are defined in this source file, so a further pixel type needs its own line below.
#define KALVENOR_FILTERS_INSTANTIATE(T)                                             \
    template bool boxFilter3d(TypedImage<T> const&, TypedImage<T>&, int, int, int); \
    template bool boxFilter2d(TypedImage<T> const&, TypedImage<T>&, int, int);
KALVENOR_FILTERS_INSTANTIATE(char)
KALVENOR_FILTERS_INSTANTIATE(unsigned char)
KALVENOR_FILTERS_INSTANTIATE(short)
KALVENOR_FILTERS_INSTANTIATE(unsigned short)
KALVENOR_FILTERS_INSTANTIATE(int)
KALVENOR_FILTERS_INSTANTIATE(unsigned int)
KALVENOR_FILTERS_INSTANTIATE(float)
KALVENOR_FILTERS_INSTANTIATE(double)
#undef KALVENOR_FILTERS_INSTANTIATE

}  // namespace Kalvenor::Filters
