/*
 * Builds an infinite line from an anchor and an unscaled direction, and copies it through the base
 * type.
 */
#include "host/data/geometry/Line.h"

namespace Kalvenor::Geometry {

Line::Line(Eigen::Vector3d const& point, Eigen::Vector3d const& direction)
    : LineBase(point), m_direction(direction) {}

std::unique_ptr<LineBase> Line::clone() const {
    return std::make_unique<Line>(*this);
}

}  // namespace Kalvenor::Geometry
