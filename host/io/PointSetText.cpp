/*
 * Writes a point cloud as lines of text in world coordinates, building each line in memory and
 * handing it to an `AtomicFileWriter`. A failed write stops the loop, and `commit` then settles
 * whether the call succeeded.
 */
#include "host/io/PointSetText.h"

#include <fmt/format.h>

#include <Eigen/Geometry>
#include <Eigen/LU>

#include "host/core/log/Log.h"
#include "host/data/geometry/PointCloud.h"
#include "host/io/AtomicFileWriter.h"

namespace Kalvenor {

bool PointSetText::save(PointCloud const& points, std::string const& path) {
    AtomicFileWriter file(path);
    Eigen::Matrix4d const toWorld = points.matrixToWorld();
    // The inverse transpose keeps normals perpendicular to the surface when the matrix scales the
    // axes unequally; it does not keep their length.
    Eigen::Matrix3d const normalMatrix = toWorld.topLeftCorner<3, 3>().inverse().transpose();
    std::string line;
    for (int i = 0; i < points.numberOfPoints() && file.good(); ++i) {
        Eigen::Vector3d const p = (toWorld * points.points()[std::size_t(i)].homogeneous()).hnormalized();
        // fmt prints doubles in the shortest form that round-trips, independent of the locale.
        line = fmt::format("{} {} {}", p.x(), p.y(), p.z());
        if (points.hasNormals()) {
            Eigen::Vector3d n = normalMatrix * points.normals()[std::size_t(i)];
            // Restores unit length; a zero normal stays "0 0 0".
            if (n.norm() > 0.0) n.normalize();
            line += fmt::format(" {} {} {}", n.x(), n.y(), n.z());
        }
        line += '\n';
        file.write(line);
    }
    if (!file.commit()) {
        KALVENOR_LOG(Log::Error, "IO.Geometry",
                     "Cannot write the point set " + points.name() + ": " + file.error());
        return false;
    }
    return true;
}

}  // namespace Kalvenor
