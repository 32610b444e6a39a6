#pragma once

#include <Eigen/Core>
#include <optional>

namespace Kalvenor {

class GlView;

/// The plane a slice view shows, for drawables that show only what lies on it (point sets) or
/// where they cut it (meshes): a point on the plane and its unit normal, in world coordinates, and
/// the half thickness of the slab that counts as on the plane.
struct ViewPlane {
    Eigen::Vector3d point = Eigen::Vector3d::Zero();
    Eigen::Vector3d normal = Eigen::Vector3d::UnitZ();
    /// Half the spacing of the view's image along its axis nearest the normal or, without an image, half a
    /// screen pixel, in millimetres.
    double halfThickness = 0.5;

    /// The plane of a slice view; nothing for other views (which show the whole scene).
    static std::optional<ViewPlane> of(GlView const& view);

    /// Signed distance of a world point from the plane.
    double distance(Eigen::Vector3d const& world) const { return normal.dot(world - point); }
};

}  // namespace Kalvenor
