#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <string>
#include <vector>

#include "host/data/geometry/AlignedBox.h"
#include "host/data/model/Data.h"

namespace Kalvenor {

/// A set of points, optionally with one normal each: the data model's point-set item (kind 6).
///
/// Points are in the cloud's own frame; `matrixToWorld()` places them in the world, `matrix()` is
/// the inverse as for every data item (identity by default, so points are world points).
///
/// `width` and `height` describe a cloud sampled on a grid (point (i, j) at index j * width + i),
/// as a range image gives; 0 x 0 is an unordered set. The layout is informative only: it holds
/// while width x height equals the point count (`isOrganized`).
class PointCloud : public Data {
public:
    explicit PointCloud(int width = 0, int height = 0, std::string name = {});
    PointCloud(std::vector<Eigen::Vector3d> points, std::vector<Eigen::Vector3d> normals, int width,
               int height, std::string name);
    ~PointCloud() override;

    int kind() const override { return PointSetKind; }
    std::string describe() const override;

    std::vector<Eigen::Vector3d> const& points() const { return m_points; }
    int numberOfPoints() const { return int(m_points.size()); }
    /// Replaces the points; the normals stay only when the count stays.
    virtual void setPoints(std::vector<Eigen::Vector3d> points);
    /// Appends one point in amortised constant time; the normals go, as the count changes.
    void addPoint(Eigen::Vector3d const& point);

    /// One normal per point, or none.
    std::vector<Eigen::Vector3d> const& normals() const { return m_normals; }
    bool hasNormals() const { return !m_normals.empty(); }
    /// Takes one normal per point; another count is refused with a warning (an empty list removes
    /// the normals).
    void setNormals(std::vector<Eigen::Vector3d> normals);

    /// Removes every point and normal; the layout becomes 0 x 0.
    virtual void clear();

    int width() const { return m_width; }
    int height() const { return m_height; }
    bool isOrganized() const;

    /// The box of the points in world coordinates.
    Geometry::AlignedBox bounds() const;

    /// Changes whenever the points or normals change (unique over all point sets of the process).
    std::uint64_t revision() const { return m_revision; }

protected:
    /// Replaces points and normals without the checks of the public setters.
    void storePoints(std::vector<Eigen::Vector3d> points, std::vector<Eigen::Vector3d> normals);

private:
    std::vector<Eigen::Vector3d> m_points;
    std::vector<Eigen::Vector3d> m_normals;
    int m_width = 0;
    int m_height = 0;
    std::uint64_t m_revision = 0;
};

}  // namespace Kalvenor
