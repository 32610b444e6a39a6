/*
 * Keeps a centre and two axis vectors and samples them into a 64-point outline that both draw()
 * and bounds() use. The centre lives in the base class's point list, and setPoints() and
 * setCenter() both end there.
 */
#include "host/gui/drawables/GlCircle.h"

#include <cmath>

namespace Kalvenor {

namespace {
constexpr int kOutlinePoints = 64;
constexpr double kPi = 3.14159265358979323846;
}  // namespace

GlCircle::GlCircle() {
    GlPointBasedAnnotation::setPoints({Eigen::Vector3d::Zero()});
}

GlCircle::~GlCircle() = default;

Eigen::Vector3d GlCircle::center() const {
    return points().empty() ? Eigen::Vector3d::Zero() : points().front();
}

// Calls the base version by name: the override of setPoints() calls setCenter(), so a plain call
// would recurse without end.
void GlCircle::setCenter(Eigen::Vector3d const& center) {
    GlPointBasedAnnotation::setPoints({center});
}

void GlCircle::setAxes(Eigen::Vector3d const& a, Eigen::Vector3d const& b) {
    m_axisA = a;
    m_axisB = b;
}

void GlCircle::setRadius(double radius) {
    // A zero axis has no direction left to keep; fall back to the unit axes.
    m_axisA = (m_axisA.norm() > 0.0 ? m_axisA.normalized() : Eigen::Vector3d::UnitX()) * radius;
    // Radius 0 stores zero axes and loses their directions, so a later setRadius(5) gives (5, 0,
    // 0) and (0, 5, 0).
    m_axisB = (m_axisB.norm() > 0.0 ? m_axisB.normalized() : Eigen::Vector3d::UnitY()) * radius;
}

void GlCircle::setPoints(std::vector<Eigen::Vector3d> const& points) {
    if (!points.empty()) setCenter(points.front());
}

std::vector<Eigen::Vector3d> GlCircle::outline() const {
    std::vector<Eigen::Vector3d> outline;
    outline.reserve(kOutlinePoints);
    Eigen::Vector3d const c = center();
    // Stops at 63/64 of the turn; draw() asks for a closed line, which adds the last edge.
    for (int i = 0; i < kOutlinePoints; ++i) {
        double const t = 2.0 * kPi * i / kOutlinePoints;
        outline.push_back(c + std::cos(t) * m_axisA + std::sin(t) * m_axisB);
    }
    return outline;
}

void GlCircle::draw(GlView const& view) {
    if (!visible()) {
        setView(&view);
        return;
    }
    drawPolyline(view, outline(), true, color());
}

Geometry::AlignedBox GlCircle::bounds() const {
    Geometry::AlignedBox box;
    for (Eigen::Vector3d const& point : outline()) box.extend(point);
    return box.transformed(matrix());
}

}  // namespace Kalvenor
