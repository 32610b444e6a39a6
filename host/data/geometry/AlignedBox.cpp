/*
 * Stores a 3D box as its minimum and maximum corners and grows, queries and maps it. There is no
 * flag for emptiness: a box is empty once min exceeds max on at least one axis, and the size,
 * centre, mapping and comparison methods test for that first.
 */
#include "host/data/geometry/AlignedBox.h"

#include <Eigen/Geometry>
#include <limits>

namespace Kalvenor::Geometry {

AlignedBox::AlignedBox()
    : m_min(Eigen::Vector3d::Constant(std::numeric_limits<double>::infinity())),
      m_max(Eigen::Vector3d::Constant(-std::numeric_limits<double>::infinity())) {}

AlignedBox::AlignedBox(Eigen::Vector3d const& min, Eigen::Vector3d const& max) : m_min(min), m_max(max) {}

bool AlignedBox::isEmpty() const {
    // Equal bounds do not count as empty, so a box around a single point has zero extent but
    // contains that point.
    return (m_min.array() > m_max.array()).any();
}

AlignedBox& AlignedBox::extend(Eigen::Vector3d const& point) {
    m_min = m_min.cwiseMin(point);
    m_max = m_max.cwiseMax(point);
    return *this;
}

AlignedBox& AlignedBox::extend(AlignedBox const& other) {
    // An empty box may have finite bounds: on one axis, merging min 5, max 3 into 0..1 would
    // wrongly give 0..3.
    if (other.isEmpty()) return *this;
    m_min = m_min.cwiseMin(other.m_min);
    m_max = m_max.cwiseMax(other.m_max);
    return *this;
}

bool AlignedBox::contains(Eigen::Vector3d const& point) const {
    return (point.array() >= m_min.array()).all() && (point.array() <= m_max.array()).all();
}

Eigen::Vector3d AlignedBox::extent() const {
    return isEmpty() ? Eigen::Vector3d::Zero() : Eigen::Vector3d(m_max - m_min);
}

Eigen::Vector3d AlignedBox::center() const {
    return isEmpty() ? Eigen::Vector3d::Zero() : Eigen::Vector3d(0.5 * (m_min + m_max));
}

Eigen::Vector3d AlignedBox::corner(int index) const {
    return {(index & 1) ? m_max.x() : m_min.x(), (index & 2) ? m_max.y() : m_min.y(),
            (index & 4) ? m_max.z() : m_min.z()};
}

AlignedBox AlignedBox::transformed(Eigen::Matrix4d const& matrix) const {
    AlignedBox result;
    if (isEmpty()) return result;
    for (int i = 0; i < 8; ++i) {
        Eigen::Vector4d const mapped = matrix * corner(i).homogeneous();
        // The result encloses the mapped corners: the square -1..1 turned by 45 degrees about z
        // gives about -1.414..1.414 in x and y.
        result.extend(Eigen::Vector3d(mapped.head<3>() / mapped.w()));
    }
    return result;
}

bool AlignedBox::operator==(AlignedBox const& other) const {
    if (isEmpty() || other.isEmpty()) return isEmpty() == other.isEmpty();
    return m_min == other.m_min && m_max == other.m_max;
}

}  // namespace Kalvenor::Geometry
