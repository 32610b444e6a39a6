/*
 * Supplies the world bounds and the marker drawing shared by the point-based annotations. Squares
 * go out as GL points still under the object's matrix, while crosses are first built as line
 * segments in world coordinates, because their arm length depends on the view at each point.
 */
#include "host/gui/drawables/GlPointBasedAnnotation.h"

#include <Eigen/Geometry>

#include "host/gl/buffer/VertexBuffer.h"
#include "host/gui/views/GlView.h"

namespace Kalvenor {

GlPointBasedAnnotation::GlPointBasedAnnotation() = default;
GlPointBasedAnnotation::~GlPointBasedAnnotation() = default;

Geometry::AlignedBox GlPointBasedAnnotation::bounds() const {
    Geometry::AlignedBox box;
    for (Eigen::Vector3d const& point : m_points) box.extend(point);
    return box.transformed(matrix());
}

void GlPointBasedAnnotation::drawMarkers(GlView const& view, std::vector<Eigen::Vector3d> const& points,
                                         Eigen::Vector3d const& color) {
    if (m_pointSize <= 0.0f || points.empty()) return;
    if (!m_showPointsAsCrosses) {
        drawVertices(view, points, GL::Primitive::Points, color, m_pointSize, matrix());
        return;
    }
    // Arms of half the point size in screen pixels, along the window's axes at each point's depth.
    GL::ViewState const state = view.viewState();
    Eigen::Matrix4d const model = matrix();
    std::vector<Eigen::Vector3d> arms;
    // Each cross has two arms with two ends each, hence four vertices per point.
    arms.reserve(points.size() * 4);
    for (Eigen::Vector3d const& point : points) {
        Eigen::Vector3d const world = (model * point.homogeneous()).hnormalized();
        auto const [stepX, stepY] = state.unprojectPixelIncrement(world);
        // A size of 5 gives 2.5 pixels to either side of the centre.
        double const half = 0.5 * m_pointSize;
        for (Eigen::Vector3d const& arm : {Eigen::Vector3d(half * stepX), Eigen::Vector3d(half * stepY)}) {
            arms.push_back(world - arm);
            arms.push_back(world + arm);
        }
    }
    // The ends are already in world coordinates; passing the model matrix here would apply it
    // twice.
    drawVertices(view, arms, GL::Primitive::Lines, color, lineWidth(), Eigen::Matrix4d::Identity());
}

}  // namespace Kalvenor
