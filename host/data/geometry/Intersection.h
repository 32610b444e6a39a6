#pragma once

#include <Eigen/Core>
#include <cstddef>
#include <variant>

#include "host/data/geometry/AlignedBox.h"
#include "host/data/geometry/Line.h"
#include "host/data/geometry/LineSegment.h"

namespace Kalvenor::Geometry {

/// The part of a line inside a closed box: a segment from where the line enters the box to where
/// it leaves it (in the line's direction), a single point when the line only touches the box (or
/// is a single point inside it), null when it misses the box.
using LineBoxIntersection = std::variant<LineSegment, Eigen::Vector3d, std::nullptr_t>;

/// Intersections of a box with an infinite line and with a segment. An empty box, a non-finite
/// input or a line of zero direction outside the box give null.
LineBoxIntersection intersection(AlignedBox const& box, Line const& line);
LineBoxIntersection intersection(AlignedBox const& box, LineSegment const& segment);

}  // namespace Kalvenor::Geometry
