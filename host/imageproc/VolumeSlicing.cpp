#include "host/imageproc/VolumeSlicing.h"

#include <cstring>

#include "host/data/image/MemImage.h"

namespace Kalvenor::VolumeSlicing {

namespace {

/// Maps a slice's centred image coordinates (x, y, through-plane) to the volume's centred image
/// coordinates of the slice through the volume's centre; a permutation, so its inverse is its
/// transpose.
Eigen::Matrix4d sliceToVolumeAxes(int axis) {
    Eigen::Vector2i const plane = inPlaneAxes(axis);
    Eigen::Matrix4d permutation = Eigen::Matrix4d::Zero();
    permutation(plane.x(), 0) = 1.0;
    permutation(plane.y(), 1) = 1.0;
    permutation(axis, 2) = 1.0;
    permutation(3, 3) = 1.0;
    return permutation;
}

/// The translation, in the volume's centred frame, from the volume's centre to slice `index`.
Eigen::Matrix4d sliceOffset(int axis, int index, int count, double spacing, double sign) {
    Eigen::Matrix4d offset = Eigen::Matrix4d::Identity();
    offset(axis, 3) = sign * (index + 0.5 - count / 2.0) * spacing;
    return offset;
}

/// Calls `copy(volumeOffset, sliceOffset, elements)` for every run of pixels that lie next to each
/// other in both the slice of `index` along `axis` and the volume (offsets and lengths in pixels):
/// whole rows when the slice's x is the volume's x, single pixels otherwise.
template <typename Copy>
void forEachRun(Eigen::Vector3i const& dims, int axis, int index, Copy&& copy) {
    Eigen::Vector2i const plane = inPlaneAxes(axis);
    Eigen::Matrix<std::size_t, 3, 1> const stride(1, std::size_t(dims.x()),
                                                  std::size_t(dims.x()) * std::size_t(dims.y()));
    std::size_t const width = std::size_t(dims[plane.x()]), height = std::size_t(dims[plane.y()]);
    std::size_t const base = std::size_t(index) * stride[axis];
    if (plane.x() == 0) {
        for (std::size_t v = 0; v < height; ++v) copy(base + v * stride[plane.y()], v * width, width);
        return;
    }
    for (std::size_t v = 0; v < height; ++v)
        for (std::size_t u = 0; u < width; ++u)
            copy(base + v * stride[plane.y()] + u * stride[plane.x()], v * width + u, std::size_t(1));
}

}  // namespace

Eigen::Vector2i inPlaneAxes(int axis) {
    switch (axis) {
        case 0:
            return {1, 2};
        case 1:
            return {0, 2};
        default:
            return {0, 1};
    }
}

Eigen::Matrix4d sliceMatrix(Eigen::Matrix4d const& volumeMatrix, int axis, int index, int count,
                            double spacing) {
    return sliceToVolumeAxes(axis).transpose() * sliceOffset(axis, index, count, spacing, -1.0) *
           volumeMatrix;
}

Eigen::Matrix4d volumeMatrix(Eigen::Matrix4d const& sliceMatrix, int axis, int index, int count,
                             double spacing) {
    return sliceOffset(axis, index, count, spacing, 1.0) * sliceToVolumeAxes(axis) * sliceMatrix;
}

std::unique_ptr<MemImage> cutSlice(MemImage const& volume, int axis, int index) {
    Eigen::Vector2i const plane = inPlaneAxes(axis);
    Eigen::Vector3i const dims = volume.dimensions();
    ImageDescriptor descriptor = volume.descriptor();
    descriptor.setDimensions({dims[plane.x()], dims[plane.y()], 1});
    Eigen::Vector3d const& spacing = volume.spacing();
    descriptor.setSpacing({spacing[plane.x()], spacing[plane.y()], spacing[axis]}, volume.isMetric());
    std::unique_ptr<MemImage> slice = MemImage::createUnfilled(descriptor);
    if (!slice) return nullptr;
    std::size_t const pixelBytes = descriptor.typeSize() * std::size_t(descriptor.channels);
    auto const* source = static_cast<unsigned char const*>(volume.data());
    auto* target = static_cast<unsigned char*>(slice->data());
    forEachRun(dims, axis, index, [&](std::size_t from, std::size_t to, std::size_t pixels) {
        std::memcpy(target + to * pixelBytes, source + from * pixelBytes, pixels * pixelBytes);
    });
    return slice;
}

void placeSlice(MemImage const& slice, MemImage& volume, int axis, int index) {
    std::size_t const pixelBytes = volume.descriptor().typeSize() * std::size_t(volume.channels());
    auto const* source = static_cast<unsigned char const*>(slice.data());
    auto* target = static_cast<unsigned char*>(volume.data());
    forEachRun(volume.dimensions(), axis, index, [&](std::size_t to, std::size_t from, std::size_t pixels) {
        std::memcpy(target + to * pixelBytes, source + from * pixelBytes, pixels * pixelBytes);
    });
}

}  // namespace Kalvenor::VolumeSlicing
