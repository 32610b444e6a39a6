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

/// Fits a circle to 2D points by least squares on the geometric distances |p - center| - radius,
/// with damped Gauss-Newton (Levenberg-Marquardt) steps. `fix`, when not null, points to three flags
/// (centre x, centre y, radius); a held quantity keeps its start value. A free radius never turns
/// negative.
///
/// The iteration starts from the values in `center` and `radius`. Unless `fromStartOnly` is set it
/// also starts from the algebraic (Kasa) circle of the points, taking its values for the free
/// quantities, and keeps the fit with the smaller error (the one from the start values on a tie):
/// from a start far from the points the distances alone hardly tell where the centre lies.
///
/// Points that do not determine the circle (one point, repeated points, points on one line) are no
/// failure: the damped steps stay finite and the result is the best circle reached. Returns 0 on
/// success, with the fit in `center` and `radius` and, when `error` is not null, the root mean
/// square geometric distance of the points in `*error`. Returns 1 for no points, 2 when a point or
/// a start value is not finite, 3 when the iteration left the finite numbers; nothing is written
/// then.
int fitCircle(std::vector<Eigen::Vector2d> const& points, Eigen::Vector2d& center, double& radius, bool* fix,
              double* error, bool fromStartOnly);

/// The same for a sphere and 3D points; `fix` points to four flags (centre x, y, z, radius). It
/// always also starts from the algebraic sphere.
int fitSphere(std::vector<Eigen::Vector3d> const& points, Eigen::Vector3d& center, double& radius, bool* fix,
              double* error);

}  // namespace Kalvenor::Geometry
