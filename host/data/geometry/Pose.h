#pragma once

#include <Eigen/Core>

namespace Kalvenor::Pose {

/// The rigid 4 x 4 matrix [R | t] made of the translation `t` (millimetres) and the rotation R
/// given by Euler angles `degrees` about the x, y and z axes, applied in that order
/// (R = Rz * Ry * Rx). Zero angles give the pure translation.
Eigen::Matrix4d eulerToMat(Eigen::Vector3d const& t, Eigen::Vector3d const& degrees);

}  // namespace Kalvenor::Pose
