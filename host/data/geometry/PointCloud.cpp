/*
 * Keeps a point list, its optional normals and a grid size consistent while they are edited.
 * Changes to points or normals draw a fresh revision number, by which a holder can tell that its
 * copy is out of date. Normals are checked against the points already stored, so points have to be
 * set first. The grid size is not adjusted when points change; isOrganized compares the two on
 * demand.
 */
#include "host/data/geometry/PointCloud.h"

#include <fmt/format.h>

#include <Eigen/Geometry>
#include <algorithm>
#include <utility>

#include "host/core/log/Log.h"
#include "host/data/geometry/GeometryRevision.h"

namespace Kalvenor {

PointCloud::PointCloud(int width, int height, std::string name)
    : m_width(std::max(width, 0)), m_height(std::max(height, 0)), m_revision(Geometry::nextRevision()) {
    setName(std::move(name));
}

PointCloud::PointCloud(std::vector<Eigen::Vector3d> points, std::vector<Eigen::Vector3d> normals, int width,
                       int height, std::string name)
    : PointCloud(width, height, std::move(name)) {
    // Points go in before setNormals, which compares counts with them; on a mismatch the cloud is
    // built without normals.
    m_points = std::move(points);
    setNormals(std::move(normals));
}

PointCloud::~PointCloud() = default;

std::string PointCloud::describe() const {
    return fmt::format("point set '{}' ({} points)", name(), m_points.size());
}

void PointCloud::setPoints(std::vector<Eigen::Vector3d> points) {
    // Compared before the assignment, while m_points still has the old count.
    if (points.size() != m_points.size()) m_normals.clear();
    m_points = std::move(points);
    m_revision = Geometry::nextRevision();
}

void PointCloud::addPoint(Eigen::Vector3d const& point) {
    m_normals.clear();
    m_points.push_back(point);
    m_revision = Geometry::nextRevision();
}

void PointCloud::setNormals(std::vector<Eigen::Vector3d> normals) {
    if (!normals.empty() && normals.size() != m_points.size()) {
        KALVENOR_LOG(Log::Warning, "Data.Geometry",
                     fmt::format("Point set '{}': {} normals for {} points are not taken", name(),
                                 normals.size(), m_points.size()));
        return;
    }
    m_normals = std::move(normals);
    m_revision = Geometry::nextRevision();
}

void PointCloud::clear() {
    storePoints({}, {});
    m_width = m_height = 0;
}

bool PointCloud::isOrganized() const {
    // Widened before multiplying, since 50000 x 50000 exceeds an int. A 640 x 480 cloud stops
    // being organized at 307201 points.
    return m_width > 0 && m_height > 0 && std::size_t(m_width) * std::size_t(m_height) == m_points.size();
}

Geometry::AlignedBox PointCloud::bounds() const {
    Eigen::Matrix4d const toWorld = matrixToWorld();
    Geometry::AlignedBox box;
    for (Eigen::Vector3d const& p : m_points) box.extend((toWorld * p.homogeneous()).hnormalized());
    return box;
}

void PointCloud::storePoints(std::vector<Eigen::Vector3d> points, std::vector<Eigen::Vector3d> normals) {
    m_points = std::move(points);
    m_normals = std::move(normals);
    m_revision = Geometry::nextRevision();
}

}  // namespace Kalvenor
