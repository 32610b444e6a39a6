#pragma once

#include <Eigen/Core>
#include <vector>

namespace Kalvenor {
namespace Math {

/// `count` clearly distinguishable RGB colours (components in [0, 1]), the same on every call: hues step by
/// the golden-ratio fraction of a turn starting at 0; with `alternate` the entries alternate between a
/// bright, saturated tone and a darker, softer one. Empty for a count below 1.
std::vector<Eigen::Vector3d> generateUniqueColors(int count, bool alternate);

/// Hue in degrees [0, 360), saturation and value in [0, 1]; inputs in [0, 1]. Grey gives hue 0.
Eigen::Vector3d RGBtoHSV(double r, double g, double b);
/// Inverse of RGBtoHSV; the hue is taken modulo 360.
Eigen::Vector3d HSVtoRGB(double h, double s, double v);

/// The point mapped by an affine 4 x 4 matrix: the upper 3 x 4 block applied to (p, 1); the last row
/// is not read, so no perspective division happens.
Eigen::Vector3d transformPointAffine(Eigen::Matrix4d const& matrix, Eigen::Vector3d const& point);

}  // namespace Math
}  // namespace Kalvenor
