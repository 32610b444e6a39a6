/*
 * Draws each point as a flat disc built from triangles in the screen plane, and reports the boxes
 * of the balls. Both methods move the points to world coordinates first and apply the radius
 * there, so scaling in matrix() moves the centres apart but does not change the size of the balls.
 */
#include "host/gui/drawables/GlBall.h"

#include <Eigen/Geometry>
#include <cmath>

#include "host/gl/buffer/VertexBuffer.h"
#include "host/gui/views/GlView.h"

namespace Kalvenor {

namespace {
constexpr int kRimPoints = 32;
constexpr double kPi = 3.14159265358979323846;
}  // namespace

GlBall::GlBall() = default;
GlBall::~GlBall() = default;

void GlBall::draw(GlView const& view) {
    setView(&view);
    // Written as a negated comparison so that a NaN radius is turned away along with zero and
    // negative ones.
    if (!visible() || points().empty() || !(m_radius > 0.0)) return;
    // The screen's axes in world coordinates: the first two rows of the view matrix.
    Eigen::Matrix4d const viewMatrix = view.viewMatrix();
    Eigen::Vector3d const right = viewMatrix.block<1, 3>(0, 0).transpose().normalized();
    Eigen::Vector3d const up = viewMatrix.block<1, 3>(1, 0).transpose().normalized();
    Eigen::Matrix4d const model = matrix();
    std::vector<Eigen::Vector3d> triangles;
    // One disc takes 32 triangles of 3 corners, 96 vertices.
    triangles.reserve(points().size() * kRimPoints * 3);
    for (Eigen::Vector3d const& point : points()) {
        Eigen::Vector3d const centre = (model * point.homogeneous()).head<3>();
        auto rim = [&](int i) {
            double const angle = 2.0 * kPi * i / kRimPoints;
            return Eigen::Vector3d(centre + m_radius * (std::cos(angle) * right + std::sin(angle) * up));
        };
        for (int i = 0; i < kRimPoints; ++i) {
            triangles.push_back(centre);
            triangles.push_back(rim(i));
            // For the last i, 31, this is rim(32) at the full turn, which closes the disc.
            triangles.push_back(rim(i + 1));
        }
    }
    // The vertices are already in world coordinates; passing matrix() here would apply it twice.
    drawVertices(view, triangles, GL::Primitive::Triangles, color(), lineWidth(),
                 Eigen::Matrix4d::Identity());
}

Geometry::AlignedBox GlBall::bounds() const {
    Geometry::AlignedBox box;
    Eigen::Matrix4d const model = matrix();
    for (Eigen::Vector3d const& point : points()) {
        Eigen::Vector3d const centre = (model * point.homogeneous()).head<3>();
        box.extend(centre - Eigen::Vector3d::Constant(m_radius));
        box.extend(centre + Eigen::Vector3d::Constant(m_radius));
    }
    return box;
}

}  // namespace Kalvenor
