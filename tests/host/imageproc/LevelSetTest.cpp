/*
 * Marches a front from seed voxels through a speed field and traces paths back over the arrival
 * times it leaves. FastMarching3D writes a time for every voxel into the caller's buffer, infinity
 * where the front did not arrive, and TracePath3DDiscrete then descends those times from a target
 * to the seed, so it needs a finished march first. A stopping time of -1 sets no limit, and a null
 * mask leaves every voxel open. The tests compare times with distances, block or stop the front,
 * and check that an early stop leaves the path unchanged.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "host/imageproc/LevelSet.h"

using namespace Kalvenor;

namespace {

constexpr int kSize = 25;
// The middle voxel of 25, with 12 voxels on either side.
constexpr int kCentre = 12;

// Index with x running fastest: (13, 3, 3) is 13 + 25 * (3 + 25 * 3) = 1963. The coordinates must
// not be negative, as they are converted to an unsigned type.
std::size_t at(int x, int y, int z, int w = kSize, int h = kSize) {
    return std::size_t(x) + std::size_t(w) * (std::size_t(y) + std::size_t(h) * z);
}

}  // namespace

TEST(LevelSet, UniformSpeedGivesTheDistanceAlongTheAxesAndABoundedErrorElsewhere) {
    std::size_t const count = std::size_t(kSize) * kSize * kSize;
    // The times start at -7, a value no march gives, so a voxel left unwritten fails the lower
    // bound below.
    std::vector<float> speed(count, 1.0f), times(count, -7.0f);
    Eigen::Vector3d const seed(kCentre, kCentre, kCentre);
    // The seed serves as target too; the march still covers the whole volume.
    ASSERT_TRUE(LevelSet::FastMarching3D<float>(times.data(), kSize, kSize, kSize, {seed}, speed.data(), seed,
                                                -1.0, nullptr));
    for (int d = -kCentre; d <= kCentre; ++d) {
        EXPECT_NEAR(times[at(kCentre + d, kCentre, kCentre)], std::abs(d), 1e-5) << d;
        EXPECT_NEAR(times[at(kCentre, kCentre + d, kCentre)], std::abs(d), 1e-5) << d;
        EXPECT_NEAR(times[at(kCentre, kCentre, kCentre + d)], std::abs(d), 1e-5) << d;
    }
    // A first-order scheme overestimates off the axes, most along the space diagonal.
    for (int z = 0; z < kSize; ++z)
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                double const distance = (Eigen::Vector3d(x, y, z) - seed).norm();
                float const time = times[at(x, y, z)];
                ASSERT_GE(time, distance - 1e-4) << x << " " << y << " " << z;
                // Close to the seed the relative error is larger: with the usual first-order
                // update a diagonal neighbour gets 1 + 0.707 = 1.707 for a distance of 1.414,
                // already more than 1.2 times as much.
                if (distance > 5.0) {
                    ASSERT_LE(time, 1.2 * distance) << x << " " << y << " " << z;
                }
            }
}

TEST(LevelSet, AWallOfZeroOrNegativeSpeedLeavesTheFarSideUnreached) {
    std::size_t const count = std::size_t(kSize) * kSize * kSize;
    // Zero, negative and NaN speeds must all act as impassable. NaN needs its own case because
    // every ordered comparison with it is false.
    for (float wallSpeed : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
        std::vector<float> speed(count, 1.0f), times(count, 0.0f);
        // The wall fills the whole plane x = 12, so there is no way round it.
        for (int z = 0; z < kSize; ++z)
            for (int y = 0; y < kSize; ++y) speed[at(kCentre, y, z)] = wallSpeed;
        Eigen::Vector3d const seed(3, 3, 3);
        // Voxels that stay unreached do not make the march fail.
        ASSERT_TRUE(LevelSet::FastMarching3D<float>(times.data(), kSize, kSize, kSize, {seed}, speed.data(),
                                                    seed, -1.0, nullptr));
        EXPECT_EQ(times[at(kCentre + 1, 3, 3)], std::numeric_limits<float>::infinity()) << wallSpeed;
        EXPECT_EQ(times[at(kCentre, 3, 3)], std::numeric_limits<float>::infinity()) << wallSpeed;
        // The last voxel before the wall is x = 11, 8 steps from the seed at x = 3.
        EXPECT_NEAR(times[at(kCentre - 1, 3, 3)], kCentre - 4, 1e-5) << wallSpeed;
    }
}

TEST(LevelSet, StoppingTimeMaskAndSeedsOutsideTheVolume) {
    std::size_t const count = std::size_t(kSize) * kSize * kSize;
    std::vector<float> speed(count, 2.0f), times(count, 0.0f);
    Eigen::Vector3d const seed(0, 0, 0);
    ASSERT_TRUE(LevelSet::FastMarching3D<float>(times.data(), kSize, kSize, kSize, {seed}, speed.data(), seed,
                                                3.0, nullptr));
    EXPECT_NEAR(times[at(4, 0, 0)], 2.0, 1e-5) << "speed 2: half the distance";
    // At speed 2 the front would need a time of 10 to get here, past the limit of 3.
    EXPECT_EQ(times[at(20, 0, 0)], std::numeric_limits<float>::infinity()) << "beyond the stopping time";

    std::vector<unsigned char> mask(count, 1);
    // A mask value of 0 closes a voxel to the front; 1 leaves it open.
    mask[at(1, 0, 0)] = 0;
    ASSERT_TRUE(LevelSet::FastMarching3D<float>(times.data(), kSize, kSize, kSize, {seed}, speed.data(), seed,
                                                -1.0, mask.data()));
    EXPECT_EQ(times[at(1, 0, 0)], std::numeric_limits<float>::infinity());
    // The straight way would take 2 / 2 = 1, so a longer time shows that the front went round.
    EXPECT_GT(times[at(2, 0, 0)], 1.0f) << "around the masked voxel";

    EXPECT_FALSE(LevelSet::FastMarching3D<float>(
        times.data(), kSize, kSize, kSize, {Eigen::Vector3d(-3, 0, 0)}, speed.data(), seed, -1.0, nullptr));
    // The previous march left 0 here, at its seed. A march without a usable seed fails but still
    // resets the times to infinity.
    EXPECT_EQ(times[0], std::numeric_limits<float>::infinity());
    EXPECT_FALSE(LevelSet::FastMarching3D<float>(times.data(), 0, kSize, kSize, {seed}, speed.data(), seed,
                                                 -1.0, nullptr));
}

TEST(LevelSet, PathRunsDownTheTimesFromTheTargetToTheSeed) {
    std::size_t const count = std::size_t(kSize) * kSize * kSize;
    std::vector<float> speed(count, 1.0f), times(count, 0.0f);
    Eigen::Vector3d const seed(2.2, 3.0, 4.0), target(20.0, 17.6, 9.0);
    ASSERT_TRUE(LevelSet::FastMarching3D<float>(times.data(), kSize, kSize, kSize, {seed}, speed.data(),
                                                target, -1.0, nullptr));
    // The path starts with a stray point, to show that tracing replaces the old contents instead
    // of adding to them.
    std::vector<Eigen::Vector3d> path{Eigen::Vector3d::Zero()};
    ASSERT_TRUE(LevelSet::TracePath3DDiscrete<float>(times.data(), kSize, kSize, kSize, seed, target, path));
    // From x = 20 to x = 2 takes at least 18 steps of one voxel, which makes 19 points.
    ASSERT_GE(path.size(), 19u) << "at least the longest axis distance in steps";
    // Target and seed are rounded to the nearest voxel: 17.6 becomes 18 and 2.2 becomes 2.
    EXPECT_EQ(path.front(), Eigen::Vector3d(20, 18, 9));
    EXPECT_EQ(path.back(), Eigen::Vector3d(2, 3, 4));
    for (std::size_t i = 1; i < path.size(); ++i) {
        // A step goes to one of the 26 neighbours, diagonals included.
        EXPECT_LE((path[i] - path[i - 1]).cwiseAbs().maxCoeff(), 1.0);
        Eigen::Vector3i const a = path[i - 1].cast<int>(), b = path[i].cast<int>();
        // Strictly falling times mean that no voxel is visited twice, so the descent must end.
        EXPECT_LT(times[at(b.x(), b.y(), b.z())], times[at(a.x(), a.y(), a.z())]);
    }

    EXPECT_FALSE(LevelSet::TracePath3DDiscrete<float>(times.data(), kSize, kSize, kSize, seed,
                                                      Eigen::Vector3d(30, 0, 0), path));
    // A target outside the volume also clears the path of the earlier trace.
    EXPECT_TRUE(path.empty());
    times[at(20, 18, 9)] = std::numeric_limits<float>::infinity();
    EXPECT_FALSE(LevelSet::TracePath3DDiscrete<float>(times.data(), kSize, kSize, kSize, seed, target, path));
    // A target that the front never reached fails as well, but leaves one point in the path, so
    // callers must go by the return value and not by an empty path.
    EXPECT_EQ(path.size(), 1u);
}

TEST(LevelSet, AFrontStoppedAtTheTargetKeepsEveryTimeUpToTheTargetsAndThePath) {
    // An uneven speed, so that the front is no sphere.
    std::size_t const count = std::size_t(kSize) * kSize * kSize;
    std::vector<float> speed(count);
    for (int z = 0; z < kSize; ++z)
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
                speed[at(x, y, z)] = float(0.2 + 0.8 * std::abs(std::sin(0.37 * x + 0.21 * y * y - 0.5 * z)));
    Eigen::Vector3d const seed(3, 4, 5), target(15.2, 11.8, 9.0);
    std::vector<float> whole(count), stopped(count);
    std::size_t wholeReached = 0, stoppedReached = 0;
    ASSERT_TRUE(LevelSet::FastMarching3D<float>(whole.data(), kSize, kSize, kSize, {seed}, speed.data(),
                                                target, -1.0, nullptr, false, &wholeReached));
    ASSERT_TRUE(LevelSet::FastMarching3D<float>(stopped.data(), kSize, kSize, kSize, {seed}, speed.data(),
                                                target, -1.0, nullptr, true, &stoppedReached));
    EXPECT_EQ(wholeReached, count);
    // The target (15.2, 11.8, 9.0) rounded to its voxel.
    float const arrival = whole[at(15, 12, 9)];
    std::size_t upToTarget = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (whole[i] <= arrival) {
            ++upToTarget;
            // Exact equality is meant: up to the target both runs must settle the same values,
            // ties with the arrival time included.
            ASSERT_EQ(stopped[i], whole[i]) << i;
        } else {
            // Voxels next to the stopped front may already hold an estimate; it must be replaced
            // by infinity, not left looking like a final time.
            ASSERT_EQ(stopped[i], std::numeric_limits<float>::infinity()) << i;
        }
    }
    EXPECT_EQ(stoppedReached, upToTarget);
    // Makes sure that the front really stopped early; otherwise the comparison above would prove
    // nothing.
    EXPECT_LT(stoppedReached, count);

    std::vector<Eigen::Vector3d> wholePath, stoppedPath;
    ASSERT_TRUE(
        LevelSet::TracePath3DDiscrete<float>(whole.data(), kSize, kSize, kSize, seed, target, wholePath));
    ASSERT_TRUE(
        LevelSet::TracePath3DDiscrete<float>(stopped.data(), kSize, kSize, kSize, seed, target, stoppedPath));
    // The descent from the target moves to smaller times, and those are identical in both buffers.
    EXPECT_EQ(stoppedPath, wholePath);

    // A target outside the volume stops nothing; with a stopping time, no voxel later than it keeps
    // the estimate it had on trial.
    ASSERT_TRUE(LevelSet::FastMarching3D<float>(stopped.data(), kSize, kSize, kSize, {seed}, speed.data(),
                                                Eigen::Vector3d(-9, 0, 0), -1.0, nullptr, true,
                                                &stoppedReached));
    EXPECT_EQ(stoppedReached, count);
    ASSERT_TRUE(LevelSet::FastMarching3D<float>(stopped.data(), kSize, kSize, kSize, {seed}, speed.data(),
                                                target, 4.0, nullptr));
    // The whole march used the same speed and seed, so it serves as reference here: a time up to 4
    // must match it exactly, and anything else must be infinite.
    for (std::size_t i = 0; i < count; ++i)
        ASSERT_TRUE(stopped[i] <= 4.0f ? stopped[i] == whole[i] : std::isinf(stopped[i])) << i;
}
