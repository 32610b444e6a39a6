#pragma once

#include <Eigen/Core>
#include <optional>
#include <vector>

#include "host/data/geometry/Ellipse2D.h"

namespace Kalvenor::Geometry {

/// Fits a straight line to 2D points by total least squares: the line through the points' mean
/// along the principal direction of their scatter, which minimises the sum of squared
/// perpendicular distances (so vertical and horizontal point sets fit alike).
///
/// On success writes the line as (a, b, c) with a·x + b·y + c = 0, (a, b) of unit length and
/// oriented so that the direction (b, -a) points towards +x (towards +y for a vertical line), and,
/// when `residual` is not null, the root mean square distance of the points from the line; returns
/// 0. A single point gives the horizontal line through it. Returns 1 for no points or a null
/// `line`, 2 when a point is not finite; nothing is written then.
int fitLine(std::vector<Eigen::Vector2d> const& points, Eigen::Vector3d* line, double* residual);

/// Fits an ellipse to 2D points by the direct least-squares method (algebraic distance with the
/// ellipse constraint 4AC - B² = 1, in its numerically stable form), on points moved to their mean
/// and scaled to unit spread first. The major semi-axis vector points towards +x (towards +y when
/// upright). The method always answers an ellipse for points that determine a conic (even points
/// along a hyperbola get their closest ellipse); nothing for fewer than 5 points, a point that is
/// not finite, points on one line or on a single spot.
std::optional<Ellipse2D> fitEllipse(std::vector<Eigen::Vector2d> const& points);

}  // namespace Kalvenor::Geometry
