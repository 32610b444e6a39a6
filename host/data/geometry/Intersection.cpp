/*
 * Cuts an infinite line or a segment to a box by narrowing one parameter range of p + t·d. Both
 * overloads share clip() and differ in the starting range: unbounded for a line, 0 to 1 for a
 * segment, whose direction is end minus start.
 */
#include "host/data/geometry/Intersection.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace Kalvenor::Geometry {

namespace {

/// Clips the parameter range [t0, t1] of p + t·d to the box, axis by axis (slab method).
LineBoxIntersection clip(AlignedBox const& box, Eigen::Vector3d const& p, Eigen::Vector3d const& d, double t0,
                         double t1) {
    if (box.isEmpty() || !p.allFinite() || !d.allFinite()) return nullptr;
    // A zero direction would leave a line's range infinite, and infinity times zero is NaN, so a
    // single point is tested by itself.
    if (d.isZero(0.0)) {
        if (box.contains(p)) return Eigen::Vector3d(p);
        return nullptr;
    }
    for (int axis = 0; axis < 3; ++axis) {
        double const lower = box.min()[axis];
        double const upper = box.max()[axis];
        if (d[axis] == 0.0) {
            // Parallel to this slab: inside it everywhere or nowhere.
            if (p[axis] < lower || p[axis] > upper) return nullptr;
            continue;
        }
        double enter = (lower - p[axis]) / d[axis];
        double leave = (upper - p[axis]) / d[axis];
        // A negative direction component reaches the upper side first.
        if (enter > leave) std::swap(enter, leave);
        // For a slab from 0 to 1, p = -1 and d = 2 give 0.5 and 1, so a segment's range 0..1
        // shrinks to 0.5..1.
        t0 = std::max(t0, enter);
        t1 = std::min(t1, leave);
        if (t0 > t1) return nullptr;
    }
    if (t0 == t1) return Eigen::Vector3d(p + t0 * d);
    return LineSegment(p + t0 * d, p + t1 * d);
}

}  // namespace

LineBoxIntersection intersection(AlignedBox const& box, Line const& line) {
    double const infinity = std::numeric_limits<double>::infinity();
    return clip(box, line.point(), line.direction(), -infinity, infinity);
}

LineBoxIntersection intersection(AlignedBox const& box, LineSegment const& segment) {
    return clip(box, segment.start(), segment.direction(), 0.0, 1.0);
}

}  // namespace Kalvenor::Geometry
