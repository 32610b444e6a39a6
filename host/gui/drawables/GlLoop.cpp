/*
 * Samples the closed spline into a dense outline, which curve() closes again for drawing.
 */
#include "host/gui/drawables/GlLoop.h"

namespace Kalvenor {

namespace {
constexpr int kInternalPointsPerSpan = 10;
}

GlLoop::GlLoop(std::vector<Eigen::Vector3d> const& points) : GlSpline(points, true) {}

GlLoop::~GlLoop() = default;

std::vector<Eigen::Vector3d> GlLoop::internalPoints() const {
    if (points().size() < 3) return points();
    std::vector<Eigen::Vector3d> outline;
    // The extra sample is the repeated start: 4 spans ask for 41 points, and 40 are left once it
    // is dropped.
    spline().getUniformSamples(spline().numberOfSpans() * kInternalPointsPerSpan + 1, outline, 1e-10);
    outline.pop_back();  // the end of a closed curve is its start
    return outline;
}

std::vector<Eigen::Vector3d> GlLoop::curve() const {
    std::vector<Eigen::Vector3d> outline = internalPoints();
    if (outline.size() > 2) outline.push_back(outline.front());
    return outline;
}

}  // namespace Kalvenor
