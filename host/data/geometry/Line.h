#pragma once

#include "host/data/geometry/LineBase.h"

namespace Kalvenor::Geometry {

/// An infinite straight line through `point()` along `direction()`, as given (not normalised).
class Line : public LineBase {
public:
    Line(Eigen::Vector3d const& point, Eigen::Vector3d const& direction);

    Eigen::Vector3d direction() const override { return m_direction; }
    /// `bound`: a line has no end.
    double length(double bound) const override { return bound; }
    std::unique_ptr<LineBase> clone() const override;

    /// The point at parameter t: point() + t · direction().
    Eigen::Vector3d at(double t) const { return m_point + t * m_direction; }

private:
    Eigen::Vector3d m_direction;
};

}  // namespace Kalvenor::Geometry
