/*
 * Builds a rigid transform by composing three axis rotations and placing the translation beside
 * them.
 */
#include "host/data/geometry/Pose.h"

#include <Eigen/Geometry>

namespace Kalvenor::Pose {

Eigen::Matrix4d eulerToMat(Eigen::Vector3d const& t, Eigen::Vector3d const& degrees) {
    Eigen::Vector3d const radians = degrees * (EIGEN_PI / 180.0);
    // The rightmost factor acts first: angles (90, 0, 90) turn +y to +z about x, and the z turn
    // leaves it there.
    Eigen::Matrix3d const rotation = (Eigen::AngleAxisd(radians.z(), Eigen::Vector3d::UnitZ()) *
                                      Eigen::AngleAxisd(radians.y(), Eigen::Vector3d::UnitY()) *
                                      Eigen::AngleAxisd(radians.x(), Eigen::Vector3d::UnitX()))
                                         .toRotationMatrix();
    Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
    matrix.topLeftCorner<3, 3>() = rotation;
    matrix.topRightCorner<3, 1>() = t;
    return matrix;
}

}  // namespace Kalvenor::Pose
