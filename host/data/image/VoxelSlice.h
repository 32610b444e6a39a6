#pragma once

#include <Eigen/Core>
#include <optional>

namespace Kalvenor {

class ImageDescriptor;

/// The slice of voxels of an image that a plane shows: the one rule by which the slice views draw
/// images and label maps and by which the editing tools find the voxels a stroke in such a view
/// edits. Pure maths, no GL.
///
/// In the image's centred frame (voxel i of an axis of n voxels has its centre at
/// (i + 0.5 - n / 2) * spacing), the slice runs across the image axis with the largest share of
/// the plane's normal (the lower axis on ties), and it is the layer of voxels along that axis that
/// holds the plane's centre: index = floor(position + 0.5), where position is the centre's
/// continuous voxel coordinate along the axis (voxel centres at whole numbers). A plane exactly
/// between two layers shows the upper one. The index lies outside 0 .. count - 1 when the plane's
/// centre lies outside the image.
class VoxelSlice {
public:
    /// `worldToImage`: the image's matrix (world to its centred frame). `plane`: the plane's frame in
    /// world coordinates (columns: in-plane x, in-plane y, normal, centre). Not `valid()` for a zero
    /// or non-finite normal, a spacing along the slice axis that is not positive, or a centre that
    /// is not finite.
    VoxelSlice(ImageDescriptor const& descriptor, Eigen::Matrix4d const& worldToImage,
               Eigen::Matrix4d const& plane);

    bool valid() const { return m_valid; }
    /// 0 x, 1 y, 2 z of the image.
    int axis() const { return m_axis; }
    /// Voxels along the slice axis.
    int count() const { return m_count; }
    /// Continuous voxel coordinate of the plane's centre along the slice axis.
    double position() const { return m_position; }
    /// The slice shown; 0 when not valid.
    int index() const { return m_index; }
    bool inside() const { return m_valid && m_index >= 0 && m_index < m_count; }

    /// The rule for one axis of `count` voxels of `spacing` millimetres: the index of the voxel that
    /// holds the centred coordinate `centred` (millimetres), the upper one on a boundary. It may lie
    /// outside 0 .. count - 1; none for a coordinate or spacing that gives no finite index, or one
    /// beyond a billion voxels.
    static std::optional<int> indexAlong(double centred, double spacing, int count);

    /// The plane's centre (world) moved along the plane's normal until it lies on the centre of
    /// slice `slice` of the axis (which may lie outside the image); the centre itself when not
    /// valid.
    Eigen::Vector3d centreOnSlice(int slice) const;

private:
    bool m_valid = false;
    int m_axis = 2;
    int m_count = 1;
    double m_position = 0.0;
    int m_index = 0;
    double m_spacing = 1.0;
    Eigen::Vector3d m_centre = Eigen::Vector3d::Zero();
    Eigen::Vector3d m_normal = Eigen::Vector3d::UnitZ();
    /// How far the image coordinate along the axis moves (millimetres) per millimetre along the
    /// plane's unit normal in the world.
    double m_axisPerNormal = 1.0;
};

}  // namespace Kalvenor
