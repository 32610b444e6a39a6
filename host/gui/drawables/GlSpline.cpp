#include "host/gui/drawables/GlSpline.h"

namespace Kalvenor {

namespace {
/// Polyline points per span of the drawn curve; enough that a span bent by a right angle shows no
/// corners at the sizes annotations have on screen.
constexpr int kSamplesPerSpan = 16;
}  // namespace

GlSpline::GlSpline() = default;

GlSpline::GlSpline(std::vector<Eigen::Vector3d> const& points, bool closed) : m_spline(points, closed) {
    GlPointBasedAnnotation::setPoints(points);
}

GlSpline::~GlSpline() = default;

void GlSpline::setPoints(std::vector<Eigen::Vector3d> const& points) {
    GlPointBasedAnnotation::setPoints(points);
    m_spline.setPoints(points);
}

void GlSpline::setClosed(bool closed) {
    m_spline.setClosed(closed);
}

std::vector<Eigen::Vector3d> GlSpline::curve() const {
    return m_spline.polyline(kSamplesPerSpan);
}

void GlSpline::draw(GlView const& view) {
    setView(&view);
    if (!visible()) return;
    drawPolyline(view, curve(), false, color());
    if (m_showControlPoints) drawMarkers(view, points(), pointColor());
}

Geometry::AlignedBox GlSpline::bounds() const {
    Geometry::AlignedBox box;
    for (Eigen::Vector3d const& point : curve()) box.extend(point);
    return box.transformed(matrix());
}

}  // namespace Kalvenor
