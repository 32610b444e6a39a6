#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <memory>
#include <set>

#include "detection/SkinSegmentationAlgorithm.h"
#include "host/data/geometry/PointCloud.h"
#include "host/data/image/SharedImageSet.h"
#include "tests/detection/SkinPhantom.h"
#include "tests/detection/SkinSegmentationRun.h"

using namespace Kalvenor;
using namespace Kalvenor::SkinTesting;

namespace {

Eigen::Matrix4d tilted() {
    Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
    matrix.topLeftCorner<3, 3>() =
        Eigen::AngleAxisd(0.3, Eigen::Vector3d(2, 1, 1).normalized()).toRotationMatrix();
    matrix.topRightCorner<3, 1>() = Eigen::Vector3d(5.0, -3.0, 11.0);
    return matrix;
}

void withSurfacePoints(SkinSegmentationAlgorithm& algorithm) {
    algorithm.applySubvoxelRefinement.setValue(true);
}

}  // namespace

TEST(SkinSegmentationSubvoxel, EdgePointsLieInTheCentredFrameOfTheInput) {
    // 10 x 7 x 5 voxels, the body filling the columns up to `lastBodyColumn` across the whole frame in
    // y and z. Padded by 2, the frame is 14 x 11 x 9 voxels: its centre is the padded voxel (6.5, 5,
    // 4), the edge between the input's columns 4 and 5. The edge there gives the point (0, 0, 0), the
    // edge one column further (sx, 0, 0).
    struct Case {
        int lastBodyColumn;
        double expectedX;  // in voxels
    } const cases[] = {{4, 0.0}, {5, 1.0}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.lastBodyColumn);
        VolumeOptions options;
        options.dims = {10, 7, 5};
        options.matrix = tilted();
        auto image = makeBody(options, [&](Eigen::Vector3d const& v) { return v.x() <= c.lastBodyColumn; });
        SkinRun const run = segment(*image, withSurfacePoints);
        ASSERT_EQ(run.status, 0);
        ASSERT_EQ(run.outputs, 2);
        ASSERT_NE(run.points, nullptr);
        EXPECT_EQ(run.points->name(), "Subvoxel Segmentation");
        ASSERT_GT(run.points->numberOfPoints(), 0);

        double const sx = options.spacing.x();
        bool centreSeen = false;
        for (Eigen::Vector3d const& point : run.points->points()) {
            EXPECT_NEAR(point.x(), c.expectedX * sx, 1e-4 * sx);
            centreSeen = centreSeen || (point - Eigen::Vector3d(c.expectedX * sx, 0, 0)).norm() < 1e-4;
            // In the world the point lies on the edge between the input's voxel columns.
            Eigen::Vector3d const world = (run.points->matrixToWorld() * point.homogeneous()).head<3>();
            EXPECT_NEAR(image->get(-1)->worldToPixel(world).x(), c.lastBodyColumn + 0.5, 1e-4);
        }
        EXPECT_TRUE(centreSeen);
        EXPECT_TRUE(run.points->matrix().isApprox(options.matrix)) << "placed with the input's pose";
    }
}

TEST(SkinSegmentationSubvoxel, ASingleSliceIsPaddedToFiveSlices) {
    VolumeOptions options;
    options.dims = {20, 16, 1};
    auto image = makeBody(options, ball({9.5, 7.5, 0}, 5.0));
    SkinRun const run = segment(*image, withSurfacePoints);
    ASSERT_EQ(run.status, 0);
    ASSERT_NE(run.points, nullptr);
    std::set<long> slices;
    for (Eigen::Vector3d const& point : run.points->points())
        slices.insert(std::lround(point.z() / options.spacing.z()));
    EXPECT_EQ(slices, (std::set<long>{-2, -1, 0, 1, 2}));
}

TEST(SkinSegmentationSubvoxel, AnEmptyLabelMapGivesAnEmptyNamedCloud) {
    VolumeOptions options;
    options.matrix = tilted();
    auto const air = makeVolume(options);
    SkinRun const run = segment(*air, withSurfacePoints);
    ASSERT_EQ(run.status, 0);
    ASSERT_NE(run.labels, nullptr);
    EXPECT_EQ(mismatches(*run.labels, [](Eigen::Vector3d const&) { return false; }), 0);
    ASSERT_NE(run.points, nullptr);
    EXPECT_EQ(run.points->numberOfPoints(), 0);
    EXPECT_EQ(run.points->name(), "Subvoxel Segmentation");
    EXPECT_TRUE(run.points->matrix().isApprox(options.matrix));
}

TEST(SkinSegmentationSubvoxel, ASphereGivesPointsAtItsRadius) {
    // A ball of radius 10 voxels centred on the frame's centre: the points lie at 10 voxels from the
    // origin of the centred frame, within half a voxel on average.
    VolumeOptions options;
    options.dims = {33, 33, 33};
    options.spacing = Eigen::Vector3d::Constant(0.7);
    options.matrix = tilted();
    auto image = makeBody(options, ball({16, 16, 16}, 10.0));
    SkinRun const run = segment(*image, withSurfacePoints);
    ASSERT_EQ(run.status, 0);
    ASSERT_NE(run.points, nullptr);
    ASSERT_GT(run.points->numberOfPoints(), 1000);
    double sum = 0.0, farthest = 0.0;
    for (Eigen::Vector3d const& point : run.points->points()) {
        double const offset = point.norm() / 0.7 - 10.0;
        sum += offset;
        farthest = std::max(farthest, std::abs(offset));
    }
    EXPECT_LT(std::abs(sum / run.points->numberOfPoints()), 0.5);
    EXPECT_LT(farthest, 1.5);
}

TEST(SkinSegmentationSubvoxel, EachRunStartsWithoutTheCloudOfTheLastOne) {
    VolumeOptions options;
    options.dims = {12, 10, 8};
    auto image = makeBody(options, ball({6, 5, 4}, 3.5));
    SkinSegmentationAlgorithm algorithm(*image);
    algorithm.refineSubvoxel();
    EXPECT_EQ(algorithm.takeOutput().size(), 0) << "no label map, no cloud";

    algorithm.applySubvoxelRefinement.setValue(true);
    algorithm.compute();
    ASSERT_EQ(algorithm.status(), 0);
    // A refused run drops the cloud of the run before; the label map it did not replace stays.
    algorithm.closingKernelSize.setValue(100);
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), 2);
    OwningDataList output = algorithm.takeOutput();
    ASSERT_EQ(output.size(), 1);
    EXPECT_NE(output.extractFirstImage(0, 0), nullptr);
}
