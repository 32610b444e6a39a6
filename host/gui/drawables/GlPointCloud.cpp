/*
 * Draws a point set that this object either owns or merely watches. m_points is what the methods
 * read, and m_owned is filled only when ownership was taken. Drawing asks visiblePoints for the
 * points in world coordinates, filtered by the slice plane if the view has one.
 */
#include "host/gui/drawables/GlPointCloud.h"

#include <Eigen/Geometry>

#include "host/data/geometry/PointCloud.h"
#include "host/gl/buffer/VertexBuffer.h"
#include "host/gui/drawables/ViewPlane.h"

namespace Kalvenor {

GlPointCloud::GlPointCloud(PointCloud* points, bool takeOwnership) {
    setPointCloud(points, takeOwnership);
}

GlPointCloud::~GlPointCloud() = default;

void GlPointCloud::setPointCloud(PointCloud* points, bool takeOwnership) {
    // A set owned so far is deleted, unless it is the one given again.
    if (m_owned.get() == points)
        (void)m_owned.release();
    else
        m_owned.reset();
    m_points = points;
    if (!points) return;
    if (takeOwnership) {
        // An owned set is deleted only through m_owned, so the deletion signal is needed just for
        // sets that belong to someone else.
        m_owned.reset(points);
        return;
    }
    points->deletedSignal.connect(this, [this](Data const* deleted) {
        // The comparison ignores the signal of a set that has since been replaced, which would
        // otherwise clear the current one.
        if (deleted == m_points) m_points = nullptr;
    });
}

std::vector<Eigen::Vector3d> GlPointCloud::visiblePoints(GlView const& view) const {
    std::vector<Eigen::Vector3d> world;
    if (!m_points) return world;
    // Applied right to left: the set's own placement first, then this object's matrix.
    Eigen::Matrix4d const toWorld = matrix() * m_points->matrixToWorld();
    std::optional<ViewPlane> const plane = ViewPlane::of(view);
    world.reserve(m_points->points().size());
    for (Eigen::Vector3d const& p : m_points->points()) {
        Eigen::Vector3d const w = (toWorld * p.homogeneous()).hnormalized();
        if (!plane || std::abs(plane->distance(w)) <= plane->halfThickness) world.push_back(w);
    }
    return world;
}

void GlPointCloud::draw(GlView const& view) {
    setView(&view);
    if (!visible() || !m_points) return;
    drawVertices(view, visiblePoints(view), GL::Primitive::Points, color(), m_pointSize,
                 Eigen::Matrix4d::Identity());
}

Geometry::AlignedBox GlPointCloud::bounds() const {
    return m_points ? m_points->bounds().transformed(matrix()) : Geometry::AlignedBox();
}

}  // namespace Kalvenor
