/*
 * Keeps a segment as its two ends and caps the measured length: ends 5 apart with a bound of 3
 * give 3.
 */
#include "host/data/geometry/LineSegment.h"

#include <algorithm>

namespace Kalvenor::Geometry {

LineSegment::LineSegment(Eigen::Vector3d const& start, Eigen::Vector3d const& end)
    : LineBase(start), m_end(end) {}

double LineSegment::length(double bound) const {
    return std::min((m_end - m_point).norm(), bound);
}

std::unique_ptr<LineBase> LineSegment::clone() const {
    return std::make_unique<LineSegment>(*this);
}

}  // namespace Kalvenor::Geometry
