#include "host/data/image/VoxelSlice.h"

#include <Eigen/Geometry>
#include <cmath>

#include "host/data/image/ImageDescriptor.h"

namespace Kalvenor {

VoxelSlice::VoxelSlice(ImageDescriptor const& descriptor, Eigen::Matrix4d const& worldToImage,
                       Eigen::Matrix4d const& plane)
    : m_centre(plane.block<3, 1>(0, 3)) {
    Eigen::Vector3d const normal = plane.block<3, 1>(0, 2);
    if (!normal.allFinite() || normal.squaredNorm() <= 0.0 || !m_centre.allFinite()) return;
    m_normal = normal.normalized();
    // The normal and the centre in the image's centred frame (millimetres).
    Eigen::Vector3d const normalInImage = worldToImage.topLeftCorner<3, 3>() * m_normal;
    Eigen::Vector3d const centreInImage = (worldToImage * m_centre.homogeneous()).hnormalized();
    if (!normalInImage.allFinite() || !centreInImage.allFinite()) return;
    // The lower axis on ties, as `maxCoeff` gives the first maximum.
    normalInImage.cwiseAbs().maxCoeff(&m_axis);
    m_count = descriptor.dimensions()[m_axis];
    m_spacing = descriptor.spacing[m_axis];
    m_axisPerNormal = normalInImage[m_axis];
    if (!(m_spacing > 0.0) || !std::isfinite(m_spacing) || m_count < 1 || m_axisPerNormal == 0.0) return;
    m_position = centreInImage[m_axis] / m_spacing + 0.5 * m_count - 0.5;
    std::optional<int> const index = indexAlong(centreInImage[m_axis], m_spacing, m_count);
    if (!index) return;
    m_index = *index;
    m_valid = true;
}

std::optional<int> VoxelSlice::indexAlong(double centred, double spacing, int count) {
    // Voxel centres at whole numbers; floor(position + 0.5) sends a boundary to the upper voxel.
    double const index = std::floor(centred / spacing + 0.5 * count - 0.5 + 0.5);
    // Far outside any image; the index stays representable.
    if (!(std::abs(index) < 1e9)) return std::nullopt;
    return int(index);
}

Eigen::Vector3d VoxelSlice::centreOnSlice(int slice) const {
    if (!m_valid) return m_centre;
    // Along the axis the centre has to move (slice - position) voxels; a millimetre along the
    // normal moves it `m_axisPerNormal` millimetres along the axis.
    double const distance = (slice - m_position) * m_spacing / m_axisPerNormal;
    return m_centre + distance * m_normal;
}

}  // namespace Kalvenor
