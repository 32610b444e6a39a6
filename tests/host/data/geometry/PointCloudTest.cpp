/*
 * Checks plain point clouds and clouds whose points are tied to the frames of tracked image
 * sweeps. A plain cloud stores its points directly and drops normals and grid layout once they no
 * longer match the number of points. A frame-based cloud keeps frame-local points with a frame
 * index that counts through all its sweeps, and derives its world points from the frame matrices
 * when built and again in updatePoints(). Matrices map world to local, so the expected positions
 * use their inverses. Sweeps may be deleted before the cloud.
 */
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <Eigen/LU>

#include "host/core/log/Log.h"
#include "host/data/geometry/FrameBasedPointCloud.h"
#include "host/data/geometry/PointCloud.h"
#include "host/data/image/TrackedSharedImageSet.h"
#include "host/testing/ImageFixtures.h"

using namespace Kalvenor;

namespace {

/// A tracked sweep of 2D frames, frame i posed by a different rigid matrix.
std::unique_ptr<TrackedSharedImageSet> makeSweep(int frames, double shift) {
    // Each frame shifts x by another 3, and callers pass shifts such as 0 and 40. No two frames of
    // those sweeps then share a pose, so a point placed with the wrong frame or sweep ends up
    // visibly elsewhere.
    auto sweep = std::make_unique<TrackedSharedImageSet>();
    for (int i = 0; i < frames; ++i) {
        Eigen::Matrix4d pose = Testing::nonIdentityMatrix();
        pose(0, 3) += shift + 3.0 * i;
        sweep->add(std::shared_ptr<Image>(Testing::rampImage<unsigned char>(6, 4)), pose);
    }
    return sweep;
}

Eigen::Vector3d toWorld(TrackedSharedImageSet const& sweep, int frame, Eigen::Vector3d const& p) {
    // Works out the expected position straight from the sweep's matrix, independently of the cloud
    // under test.
    return (sweep.matrix(frame).inverse() * p.homogeneous()).hnormalized();
}

}  // namespace

TEST(PointCloud, PointsNormalsAndLayout) {
    PointCloud empty(0, 0, "");
    EXPECT_EQ(empty.kind(), Data::PointSetKind);
    EXPECT_EQ(empty.numberOfPoints(), 0);
    // Width and height of 0 mean that there is no grid layout.
    EXPECT_FALSE(empty.isOrganized());

    std::vector<Eigen::Vector3d> const points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    // The layout is organised because 2 * 2 equals the four points given.
    PointCloud grid(points, {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}}, 2, 2, "grid");
    EXPECT_EQ(grid.name(), "grid");
    EXPECT_TRUE(grid.isOrganized());
    EXPECT_TRUE(grid.hasNormals());

    // Same count: normals stay; another count: they go, and the layout no longer holds.
    auto revision = grid.revision();
    grid.setPoints({{1, 0, 0}, {2, 0, 0}, {1, 1, 0}, {2, 1, 0}});
    EXPECT_NE(grid.revision(), revision);
    EXPECT_TRUE(grid.hasNormals());
    grid.setPoints({{1, 2, 3}});
    EXPECT_FALSE(grid.hasNormals());
    EXPECT_FALSE(grid.isOrganized());

    // Declared ahead of the cloud because the constructor is what logs the mismatch. The points
    // are kept; just the normals are discarded.
    Log::ScopedCapture capture;
    PointCloud mismatched(points, {{0, 0, 1}}, 0, 0, "");
    EXPECT_FALSE(mismatched.hasNormals());
    EXPECT_TRUE(capture.contains("1 normals for 4 points", Log::Warning));

    // Appending also changes the count: normals go, the revision moves on.
    PointCloud appended(points, {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}}, 2, 2, "");
    // The variable is reused for another cloud, so it must be read again before the change it is
    // compared with.
    revision = appended.revision();
    appended.addPoint({5, 6, 7});
    EXPECT_EQ(appended.numberOfPoints(), 5);
    EXPECT_EQ(appended.points().back(), Eigen::Vector3d(5, 6, 7));
    EXPECT_EQ(appended.points().front(), points.front());
    EXPECT_FALSE(appended.hasNormals());
    EXPECT_NE(appended.revision(), revision);

    grid.clear();
    EXPECT_EQ(grid.numberOfPoints(), 0);
    // Clearing resets the layout along with the points.
    EXPECT_EQ(grid.width(), 0);
}

TEST(PointCloud, BoundsAreInTheWorld) {
    PointCloud cloud({{0, 0, 0}, {2, 4, 6}}, {}, 0, 0, "");
    Eigen::Matrix4d const fromWorld = Testing::nonIdentityMatrix();
    cloud.setMatrix(fromWorld);
    Geometry::AlignedBox expected;
    // Both points are taken to the world before the box is built, since a rotation can change
    // which coordinates are the extremes.
    for (Eigen::Vector3d const& p : cloud.points())
        expected.extend((fromWorld.inverse() * p.homogeneous()).hnormalized());
    EXPECT_TRUE(cloud.bounds().min().isApprox(expected.min()));
    EXPECT_TRUE(cloud.bounds().max().isApprox(expected.max()));
}

TEST(FrameBasedPointCloud, PlacesEachPointWithItsFramesPose) {
    auto first = makeSweep(2, 0.0);
    auto second = makeSweep(3, 40.0);
    std::vector<Eigen::Vector3d> const local = {{1, 2, 0}, {-3, 0.5, 0}, {0, 0, 0}, {4, -1, 0}};
    // Frames 0 and 1 are the first sweep's, 2..4 the second's.
    FrameBasedPointCloud cloud({first.get(), second.get()}, {0, 1, 2, 4}, local, "");
    EXPECT_EQ(cloud.kind(), Data::PointSetKind);
    ASSERT_EQ(cloud.numberOfPoints(), 4);
    EXPECT_TRUE(cloud.points()[0].isApprox(toWorld(*first, 0, local[0])));
    EXPECT_TRUE(cloud.points()[1].isApprox(toWorld(*first, 1, local[1])));
    EXPECT_TRUE(cloud.points()[2].isApprox(toWorld(*second, 0, local[2])));
    // Index 4 minus the first sweep's 2 frames gives frame 2 of the second sweep.
    EXPECT_TRUE(cloud.points()[3].isApprox(toWorld(*second, 2, local[3])));
    // The frame-local input stays available unchanged next to the derived world points;
    // updatePoints() needs it to place them again.
    EXPECT_EQ(cloud.framePoints(), local);

    // A pose that moves is followed after an update.
    Eigen::Matrix4d moved = second->matrix(2);
    moved(1, 3) -= 10.0;
    // The change is made on the sweep, not on the cloud, which refers to the sweep instead of
    // holding a copy of its poses.
    second->setMatrix(moved, 2);
    cloud.updatePoints();
    EXPECT_TRUE(cloud.points()[3].isApprox(toWorld(*second, 2, local[3])));

    // The points cannot be set past the frames.
    Log::ScopedCapture capture;
    // World points are derived from the frames, so setting them directly is refused with a warning
    // and the four existing ones remain.
    cloud.setPoints({});
    EXPECT_EQ(cloud.numberOfPoints(), 4);
    EXPECT_TRUE(capture.contains("cannot be set", Log::Warning));
}

TEST(FrameBasedPointCloud, MissingFramesAndDeletedSweepsAreSurvived) {
    auto first = makeSweep(2, 0.0);
    auto second = makeSweep(2, 10.0);
    // Both warnings come from the constructor, so the capture is created first.
    Log::ScopedCapture capture;
    // Frame 9 does not exist; the third point has no frame index.
    FrameBasedPointCloud cloud({first.get(), second.get()}, {3, 9}, {{1, 1, 0}, {2, 2, 0}, {3, 3, 0}},
                               "partial");
    EXPECT_TRUE(capture.contains("unpaired entries are dropped", Log::Warning));
    EXPECT_TRUE(capture.contains("1 points lie in frames that do not exist", Log::Warning));
    ASSERT_EQ(cloud.numberOfPoints(), 2);
    // Index 3 minus the first sweep's 2 frames is frame 1 of the second.
    Eigen::Vector3d const placed = toWorld(*second, 1, {1, 1, 0});
    EXPECT_TRUE(cloud.points()[0].isApprox(placed));
    // A point whose frame does not exist stays in the cloud at its local coordinates.
    EXPECT_EQ(cloud.points()[1], Eigen::Vector3d(2, 2, 0));

    // Deleting the first sweep keeps the numbering of the second and the last positions.
    first.reset();
    // The slot of a deleted sweep remains and reads as null. Removing it would shift the frame
    // numbers of the sweeps after it.
    EXPECT_EQ(cloud.sweeps()[0], nullptr);
    cloud.updatePoints();
    EXPECT_TRUE(cloud.points()[0].isApprox(placed));
    second.reset();
    cloud.updatePoints();
    // With every sweep gone there is no pose left to apply, so an update leaves the last computed
    // position in place.
    EXPECT_TRUE(cloud.points()[0].isApprox(placed));

    cloud.clear();
    // Clearing drops the links to the sweeps together with the points.
    EXPECT_TRUE(cloud.sweeps().empty());
    EXPECT_EQ(cloud.numberOfPoints(), 0);
}

TEST(FrameBasedPointCloud, AnEmptySequenceGivesAnEmptyCloud) {
    auto sweep = makeSweep(0, 0.0);
    // The sweep exists but has no frames, so both the frame count and the input lists are zero
    // here.
    FrameBasedPointCloud cloud({sweep.get()}, {}, {}, "");
    EXPECT_EQ(cloud.numberOfPoints(), 0);
}
