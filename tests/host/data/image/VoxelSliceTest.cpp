#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "host/data/image/ImageDescriptor.h"
#include "host/data/image/PixelType.h"
#include "host/data/image/VoxelSlice.h"
#include "host/testing/ImageBuilders.h"

using namespace Kalvenor;

namespace {

/// A plane given in the image's centred frame (millimetres): its unit normal and its centre.
struct Case {
    std::string name;
    Eigen::Vector3i dims;
    Eigen::Vector3d spacing;
    int pose;  // -1: the image's frame is the world's; else the matrix variant of the fixtures
    Eigen::Vector3d normal;
    Eigen::Vector3d centre;
    int axis;
    int index;
};

Eigen::Matrix4d worldToImage(int pose) {
    return pose < 0 ? Eigen::Matrix4d::Identity() : Testing::nonIdentityMatrix(pose);
}

/// The plane's frame in world coordinates, with in-plane axes made orthogonal to the normal.
Eigen::Matrix4d planeInWorld(Case const& c) {
    Eigen::Vector3d const n = c.normal.normalized();
    Eigen::Vector3d const x = n.unitOrthogonal();
    Eigen::Matrix4d inImage = Eigen::Matrix4d::Identity();
    inImage.block<3, 1>(0, 0) = x;
    inImage.block<3, 1>(0, 1) = n.cross(x);
    inImage.block<3, 1>(0, 2) = n;
    inImage.block<3, 1>(0, 3) = c.centre;
    return worldToImage(c.pose).inverse() * inImage;
}

ImageDescriptor descriptorOf(Case const& c) {
    ImageDescriptor descriptor(PixelType::UnsignedByte, c.dims, 1);
    descriptor.setSpacing(c.spacing, true);
    return descriptor;
}

// Positions are worked by hand: position = centre / spacing + count / 2 - 0.5 along the axis.
std::vector<Case> const kCases = {
    // 8 slices: the image's centre lies between slices 3 and 4; the upper one is shown.
    {"even count, plane between the middle slices", {10, 12, 8}, {1, 1, 1}, -1, {0, 0, 1}, {0, 0, 0}, 2, 4},
    {"the normal's sense plays no part", {10, 12, 8}, {1, 1, 1}, -1, {0, 0, -1}, {0, 0, 0}, 2, 4},
    {"odd count, plane through the middle slice", {10, 12, 9}, {1, 1, 1}, -1, {0, 0, 1}, {0, 0, 0}, 2, 4},
    {"just below a boundary", {10, 12, 8}, {1, 1, 1}, -1, {0, 0, 1}, {0, 0, -1e-6}, 2, 3},
    // 1.2 / 2.5 + 3 - 0.5 = 2.98 and -1.3 / 2.5 + 2.5 = 1.98.
    {"anisotropic spacing", {10, 12, 6}, {0.7, 1.1, 2.5}, -1, {0, 0, 1}, {3, -2, 1.2}, 2, 3},
    {"anisotropic spacing, lower", {10, 12, 6}, {0.7, 1.1, 2.5}, -1, {0, 0, 1}, {3, -2, -1.3}, 2, 2},
    // The image turned in the world; the plane follows its y axis: 0.3 / 1.1 + 5.5 = 5.77.
    {"oblique pose, rows", {10, 12, 6}, {0.7, 1.1, 2.5}, 2, {0, 1, 0}, {0.3, 0.3, -0.4}, 1, 6},
    // 1.1 / 0.7 + 5 - 0.5 = 6.07.
    {"oblique pose, columns", {10, 12, 6}, {0.7, 1.1, 2.5}, 1, {-1, 0, 0}, {1.1, 2, 3}, 0, 6},
    // -0.2 / 2.5 + 2.5 = 2.42.
    {"oblique pose, slices", {10, 12, 6}, {0.7, 1.1, 2.5}, 0, {0, 0, 1}, {0, 0, -0.2}, 2, 2},
    // A plane tilted against the image's axes goes by its centre: 2.6 / 2.5 + 2.5 = 3.54.
    {"plane tilted against the axes", {10, 12, 6}, {0.7, 1.1, 2.5}, 1, {0.3, -0.2, 1}, {2, -3, 2.6}, 2, 4},
    {"a tie picks the lower axis", {10, 12, 8}, {1, 1, 1}, -1, {1, 1, 0}, {0, 0, 0}, 0, 5},
    // 20 / 2.5 + 2.5 = 10.5: beyond the last slice.
    {"outside the image", {10, 12, 6}, {0.7, 1.1, 2.5}, -1, {0, 0, 1}, {0, 0, 20}, 2, 11},
    // -8 / 2.5 + 2.5 = -0.7.
    {"before the first slice", {10, 12, 6}, {0.7, 1.1, 2.5}, -1, {0, 0, 1}, {0, 0, -8}, 2, -1},
    {"one slice", {10, 12, 1}, {1, 1, 1}, 0, {0, 0, 1}, {1, 2, 0.3}, 2, 0},
};

}  // namespace

TEST(VoxelSliceTest, ThePlaneShowsTheSliceThatHoldsItsCentre) {
    for (Case const& c : kCases) {
        SCOPED_TRACE(c.name);
        VoxelSlice const slice(descriptorOf(c), worldToImage(c.pose), planeInWorld(c));
        ASSERT_TRUE(slice.valid());
        EXPECT_EQ(slice.axis(), c.axis);
        EXPECT_EQ(slice.index(), c.index);
        EXPECT_EQ(slice.count(), c.dims[c.axis]);
        EXPECT_EQ(slice.inside(), c.index >= 0 && c.index < c.dims[c.axis]);
    }
}

TEST(VoxelSliceTest, CentresMovedOntoASliceLieOnItsVoxelCentresAlongTheNormal) {
    for (Case const& c : kCases) {
        SCOPED_TRACE(c.name);
        Eigen::Matrix4d const plane = planeInWorld(c);
        Eigen::Vector3d const normal = plane.block<3, 1>(0, 2).normalized();
        VoxelSlice const slice(descriptorOf(c), worldToImage(c.pose), plane);
        for (int target : {0, slice.index(), slice.count() - 1}) {
            Eigen::Matrix4d moved = plane;
            moved.block<3, 1>(0, 3) = slice.centreOnSlice(target);
            Eigen::Vector3d const shift = moved.block<3, 1>(0, 3) - plane.block<3, 1>(0, 3);
            EXPECT_LT(shift.cross(normal).norm(), 1e-9) << "moved off the normal";
            VoxelSlice const there(descriptorOf(c), worldToImage(c.pose), moved);
            EXPECT_EQ(there.axis(), slice.axis());
            EXPECT_NEAR(there.position(), target, 1e-9) << "slice " << target;
            EXPECT_EQ(there.index(), target);
        }
    }
}

TEST(VoxelSliceTest, PlanesWithoutANormalAndImagesWithoutSpacingShowNoSlice) {
    Case const c = kCases.front();
    Eigen::Matrix4d flat = planeInWorld(c);
    flat.block<3, 1>(0, 2).setZero();
    VoxelSlice const noNormal(descriptorOf(c), worldToImage(c.pose), flat);
    EXPECT_FALSE(noNormal.valid());
    EXPECT_FALSE(noNormal.inside());
    EXPECT_EQ(noNormal.index(), 0);
    EXPECT_EQ(noNormal.centreOnSlice(3), Eigen::Vector3d(flat.block<3, 1>(0, 3)));

    ImageDescriptor unspaced = descriptorOf(c);
    unspaced.spacing.z() = 0.0;
    EXPECT_FALSE(VoxelSlice(unspaced, worldToImage(c.pose), planeInWorld(c)).valid());
    Eigen::Matrix4d far = planeInWorld(c);
    far(2, 3) = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(VoxelSlice(descriptorOf(c), worldToImage(c.pose), far).valid());
}

TEST(VoxelSliceTest, OneAxisGoesByTheSameRuleAsThePlane) {
    struct AxisCase {
        double centred, spacing;
        int count;
        std::optional<int> index;
    };
    // Worked by hand: index = floor(centred / spacing + count / 2).
    AxisCase const cases[] = {
        {0.0, 1.5, 32, 16},    // the centre of an even count lies on a boundary: the upper voxel
        {-1e-9, 1.5, 32, 15},  // just below it
        {0.0, 1.0, 9, 4},      // an odd count: the middle voxel
        {-24.0, 1.5, 32, 0},   // the first voxel's lower boundary
        {-24.1, 1.5, 32, -1},  // before the first voxel
        {24.0, 1.5, 32, 32},   // past the last
        {std::numeric_limits<double>::quiet_NaN(), 1.5, 32, std::nullopt},
        {std::numeric_limits<double>::infinity(), 1.5, 32, std::nullopt},
        {1.0, 0.0, 32, std::nullopt},
        {1e12, 1.0, 32, std::nullopt},
    };
    for (AxisCase const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.centred << " / " << c.spacing << " of " << c.count);
        EXPECT_EQ(VoxelSlice::indexAlong(c.centred, c.spacing, c.count), c.index);
    }
    // The plane's slice is the one its centre's coordinate gives along the slice axis.
    for (Case const& c : kCases) {
        SCOPED_TRACE(c.name);
        Eigen::Matrix4d const plane = planeInWorld(c);
        VoxelSlice const slice(descriptorOf(c), worldToImage(c.pose), plane);
        Eigen::Vector3d const centred = (worldToImage(c.pose) * plane.col(3)).head<3>();
        EXPECT_EQ(VoxelSlice::indexAlong(centred[c.axis], c.spacing[c.axis], c.dims[c.axis]), slice.index());
    }
}
