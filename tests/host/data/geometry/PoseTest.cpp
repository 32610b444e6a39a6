/*
 * Checks that a translation and three angles in degrees become a 4x4 matrix that rotates about x
 * before z.
 */
#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include "host/data/geometry/Pose.h"

using namespace Kalvenor;

TEST(Pose, EulerToMatIsATranslationWithoutAnglesAndRotatesXThenYThenZ) {
    Eigen::Matrix4d const translation = Pose::eulerToMat({1.0, -2.0, 3.5}, Eigen::Vector3d::Zero());
    Eigen::Matrix4d expected = Eigen::Matrix4d::Identity();
    expected.topRightCorner<3, 1>() = Eigen::Vector3d(1.0, -2.0, 3.5);
    EXPECT_TRUE(translation.isApprox(expected));

    // 90 degrees about x takes y to z; 90 degrees about z then takes x to y.
    Eigen::Matrix4d const rotation = Pose::eulerToMat(Eigen::Vector3d::Zero(), {90.0, 0.0, 90.0});
    // In the opposite order, z first would send y to -x and the turn about x would leave it there,
    // so this result pins the order down.
    Eigen::Vector4d const y = rotation * Eigen::Vector4d(0, 1, 0, 1);
    Eigen::Vector4d const x = rotation * Eigen::Vector4d(1, 0, 0, 1);
    EXPECT_TRUE(y.isApprox(Eigen::Vector4d(0, 0, 1, 1)));
    EXPECT_TRUE(x.isApprox(Eigen::Vector4d(0, 1, 0, 1)));
}
