#include "host/imageproc/VolumeSlicing.h"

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

}  // namespace Kalvenor::VolumeSlicing
