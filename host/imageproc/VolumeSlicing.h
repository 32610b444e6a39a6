#pragma once

#include <Eigen/Core>
#include <memory>

namespace Kalvenor {
class MemImage;
}

namespace Kalvenor::VolumeSlicing {

/// Geometry shared by slice extraction and volume assembly. Slicing along `axis` (0 = x, 1 = y,
/// 2 = z) cuts the volume at every index of that axis; a slice's in-plane x and y are the other two
/// volume axes in ascending order: (y, z) for axis 0, (x, z) for axis 1, (x, y) for axis 2.

/// The volume axes that become a slice's x and y.
Eigen::Vector2i inPlaneAxes(int axis);

/// The world-to-image matrix of slice `index` of `count` slices, `spacing` millimetres apart,
/// cut from a volume with world-to-image matrix `volumeMatrix`: the slice's pixels sit at the
/// world positions of the voxels they were taken from. `sliceMatrixToVolume` is its inverse
/// relation: the volume matrix whose slice `index` has the given matrix.
Eigen::Matrix4d sliceMatrix(Eigen::Matrix4d const& volumeMatrix, int axis, int index, int count,
                            double spacing);
Eigen::Matrix4d volumeMatrix(Eigen::Matrix4d const& sliceMatrix, int axis, int index, int count,
                             double spacing);

/// Slice `index` along `axis` of `volume` as a 2D image of the volume's type and channels, sized and
/// spaced by the in-plane axes (its z spacing is the volume's along `axis`); null when it cannot be
/// allocated. Every channel and pixel type is copied as it is.
std::unique_ptr<MemImage> cutSlice(MemImage const& volume, int axis, int index);

/// Writes the 2D `slice` (sized by the in-plane axes, same type and channels) into `volume` at
/// `index` along `axis`.
void placeSlice(MemImage const& slice, MemImage& volume, int axis, int index);

}  // namespace Kalvenor::VolumeSlicing
