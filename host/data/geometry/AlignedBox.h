#pragma once

#include <Eigen/Core>

namespace Kalvenor::Geometry {

/// An axis-aligned box in 3D, empty until a point is added. Empty boxes have min above max, so
/// `extend` works without a special first case.
class AlignedBox {
public:
    /// An empty box.
    AlignedBox();
    AlignedBox(Eigen::Vector3d const& min, Eigen::Vector3d const& max);

    bool isEmpty() const;
    Eigen::Vector3d const& min() const { return m_min; }
    Eigen::Vector3d const& max() const { return m_max; }

    /// Grows the box so that it contains the point (or the other box; an empty one changes nothing).
    AlignedBox& extend(Eigen::Vector3d const& point);
    AlignedBox& extend(AlignedBox const& other);

    bool contains(Eigen::Vector3d const& point) const;
    /// max - min; zero for an empty box.
    Eigen::Vector3d extent() const;
    /// The middle of the box; the origin for an empty box.
    Eigen::Vector3d center() const;
    /// Corner i (0..7): bit 0 picks max x, bit 1 max y, bit 2 max z.
    Eigen::Vector3d corner(int index) const;
    /// The box of the eight corners mapped by a homogeneous matrix; empty stays empty.
    AlignedBox transformed(Eigen::Matrix4d const& matrix) const;

    bool operator==(AlignedBox const& other) const;
    bool operator!=(AlignedBox const& other) const { return !(*this == other); }

private:
    Eigen::Vector3d m_min;
    Eigen::Vector3d m_max;
};

}  // namespace Kalvenor::Geometry
