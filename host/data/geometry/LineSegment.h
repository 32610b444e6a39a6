#pragma once

#include "host/data/geometry/LineBase.h"

namespace Kalvenor::Geometry {

/// The straight piece from `point()` (the start) to `end()`.
class LineSegment : public LineBase {
public:
    LineSegment(Eigen::Vector3d const& start, Eigen::Vector3d const& end);

    Eigen::Vector3d const& start() const { return m_point; }
    Eigen::Vector3d const& end() const { return m_end; }

    /// end() - start(); zero when they coincide.
    Eigen::Vector3d direction() const override { return m_end - m_point; }
    /// The distance from start to end, at most `bound`.
    double length(double bound) const override;
    std::unique_ptr<LineBase> clone() const override;

    bool operator==(LineSegment const& other) const {
        return m_point == other.m_point && m_end == other.m_end;
    }

private:
    Eigen::Vector3d m_end;
};

}  // namespace Kalvenor::Geometry
