/*
 * Checks the division of an image into superpixels, as an index map and as one record per region.
 * The clustering step can be exchanged through a static setter: one test runs the built-in SLIC,
 * the others install a stub with known labels or a failure. ClusteringGuard undoes that exchange,
 * since it would otherwise reach later tests. Results are taken after compute, and an index in the
 * map is also the position of its record.
 */
#include <gtest/gtest.h>

#include <set>

#include "host/core/log/Log.h"
#include "host/core/properties/Properties.h"
#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/imageproc/SuperpixelsAlgorithm.h"
#include "host/testing/ImageBuilders.h"

using namespace Kalvenor;

namespace {

/// A frame of `size` with values from `value`, spacing (0.5, 2, 1) and a non-identity pose.
template <typename Fn>
std::shared_ptr<SharedImage> frame(Eigen::Vector3i const& size, Fn value, int channels = 1) {
    auto image = std::make_unique<TypedImage<short>>(size, channels);
    image->setSpacing({0.5, 2.0, 1.0}, true);
    for (int z = 0; z < size.z(); ++z)
        for (int y = 0; y < size.y(); ++y)
            for (int x = 0; x < size.x(); ++x)
                for (int c = 0; c < channels; ++c) image->setValue(short(value(x, y, z) + c), x, y, z, c);
    // Channel c holds the base value plus c, so the channel means of a region differ by exactly 1.
    auto shared = std::make_shared<SharedImage>(std::unique_ptr<MemImage>(std::move(image)));
    shared->setMatrix(Testing::nonIdentityMatrix(2));
    return shared;
}

/// Restores SLIC when a test ends.
struct ClusteringGuard {
    // An empty function selects the built-in clustering again. Being in a destructor, this also
    // happens when a failed ASSERT leaves the test early.
    ~ClusteringGuard() { SuperpixelsAlgorithm::setClustering({}); }
};

TypedImage<int> const& indexMap(SharedImageSet const& set) {
    return static_cast<TypedImage<int> const&>(*set.mem(0));
}

}  // namespace

// SLIC follows a strong edge: no superpixel straddles the two halves, the indices cover 0 .. n - 1
// in the order of first pixels, and the count is near the one asked for.
TEST(SuperpixelsAlgorithm, SlicFollowsEdges) {
    for (Eigen::Vector3i const& size : {Eigen::Vector3i(40, 30, 1), Eigen::Vector3i(16, 16, 12)}) {
        // The edge lies between columns 10 and 11, away from the middle, so a regular grid is
        // unlikely to follow it by chance.
        auto image = frame(size, [](int x, int, int) { return x < 11 ? 0 : 1000; });
        SuperpixelsAlgorithm algorithm(image.get());
        Properties settings{
            {"Number of superpixels", 24}, {"Adaptiveness", 2.5}, {"Number of iterations", 5}};
        algorithm.configure(&settings);
        algorithm.compute();
        ASSERT_EQ(algorithm.status(), 0);
        auto const& records = algorithm.superpixels();
        EXPECT_GE(records.size(), 12u);
        EXPECT_LE(records.size(), 60u);
        OwningDataList output = algorithm.takeOutput();
        auto map = output.extractFirstImage(0, 0);
        ASSERT_TRUE(map);
        EXPECT_EQ(map->mem(0)->dimensions(), size);
        EXPECT_EQ(map->name(), "Superpixels");
        auto const& indices = indexMap(*map);
        int next = 0;
        std::vector<std::set<bool>> sides(records.size());
        for (int z = 0; z < size.z(); ++z)
            for (int y = 0; y < size.y(); ++y)
                for (int x = 0; x < size.x(); ++x) {
                    int const index = indices.value(x, y, z);
                    // Scanning in memory order, an index may be known already or be the next new
                    // one. The sequence 0, 0, 1 passes; a 2 before the first 1 fails.
                    ASSERT_LE(index, next);
                    if (index == next) ++next;
                    sides[std::size_t(index)].insert(x < 11);
                }
        EXPECT_EQ(next, int(records.size()));
        for (std::size_t s = 0; s < sides.size(); ++s) {
            // Each set collects which halves a region touches; two entries would mean that it
            // straddles the edge.
            EXPECT_EQ(sides[s].size(), 1u) << "superpixel " << s;
            EXPECT_TRUE(records[s].intensity[0] == 0.0f || records[s].intensity[0] == 1000.0f);
        }
    }
}

// The records describe the map: size, mean value per channel and mean position in the centred
// image frame; "Random indices" shuffles the numbers but not the regions.
TEST(SuperpixelsAlgorithm, RecordsDescribeTheMap) {
    ClusteringGuard guard;
    // Known clusters: the left three columns, and the rest.
    SuperpixelsAlgorithm::setClustering([](std::vector<float> const&, int, Eigen::Vector3i const& size,
                                           Eigen::Vector3i const&, int, std::vector<std::uint32_t>& labels) {
        // The raw labels 7 and 3 are neither dense nor in order. The region of the first pixel
        // must become 0 and the other 1, although 7 is the larger label.
        labels.clear();
        for (int y = 0; y < size.y(); ++y)
            for (int x = 0; x < size.x(); ++x) labels.push_back(x < 3 ? 7u : 3u);
        return true;
    });
    auto image = frame(
        {5, 2, 1}, [](int x, int y, int) { return 10 * x + y; }, 2);
    SuperpixelsAlgorithm algorithm(image.get());
    algorithm.compute();
    ASSERT_EQ(algorithm.status(), 0);
    auto const& records = algorithm.superpixels();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].size, 6u);
    EXPECT_EQ(records[1].size, 4u);
    ASSERT_EQ(records[0].intensity.size(), 2u);
    EXPECT_FLOAT_EQ(records[0].intensity[0], 10.5f);  // x 0..2, y 0..1
    EXPECT_FLOAT_EQ(records[0].intensity[1], 11.5f);
    // Columns 3..4 have a mean of 35, and rows 0..1 add 0.5.
    EXPECT_FLOAT_EQ(records[1].intensity[0], 35.5f);
    // Centre of columns 0..2 of 5 (centre column 2) is -1 column, 0 rows: (-1 * 0.5, 0 * 2).
    EXPECT_TRUE(records[0].center.isApprox(Eigen::Vector3d(-0.5, 0.0, 0.0)));
    // Columns 3..4 are centred on 3.5, which is 1.5 columns right of centre column 2: 1.5 * 0.5 =
    // 0.75.
    EXPECT_TRUE(records[1].center.isApprox(Eigen::Vector3d(0.75, 0.0, 0.0)));
    auto map = algorithm.takeOutput().extractFirstImage(0, 0);
    ASSERT_TRUE(map);
    EXPECT_TRUE(map->matrix().isApprox(image->matrix()));
    EXPECT_EQ(indexMap(*map).value(0, 1), 0);
    EXPECT_EQ(indexMap(*map).value(4, 0), 1);
    // The first call moved the map out, so a second one has nothing left to give.
    EXPECT_TRUE(algorithm.takeOutput().extractAll().empty());

    algorithm.randomIndices.setValue(true);
    algorithm.compute();
    auto shuffled = algorithm.takeOutput().extractFirstImage(0, 0);
    ASSERT_TRUE(shuffled);
    // After shuffling, the left region may have either number, so it is looked up in the map and
    // then used to find its record, which must have moved along with it.
    int const left = indexMap(*shuffled).value(0, 0);
    EXPECT_NE(left, indexMap(*shuffled).value(4, 0));
    EXPECT_EQ(algorithm.superpixels()[std::size_t(left)].size, 6u);
}

// Failures leave no records and no output.
TEST(SuperpixelsAlgorithm, FailuresSetTheStatus) {
    ClusteringGuard guard;
    // One capture spans all three failures, so that the count at the end covers one error from
    // each.
    Log::ScopedCapture log;
    SuperpixelsAlgorithm none(nullptr);
    none.compute();
    EXPECT_EQ(none.status(), 3);

    auto image = frame({6, 6, 1}, [](int, int, int) { return 1; });
    SuperpixelsAlgorithm badSettings(image.get());
    badSettings.numberOfSuperpixels.setValue(0);
    badSettings.compute();
    EXPECT_EQ(badSettings.status(), 2);

    // The stub reports failure without touching the labels, which leads to status 1, distinct from
    // 2 for bad settings and 3 for no input.
    SuperpixelsAlgorithm::setClustering(
        [](auto const&, int, auto const&, auto const&, int, auto&) { return false; });
    SuperpixelsAlgorithm failing(image.get());
    failing.compute();
    EXPECT_EQ(failing.status(), 1);
    EXPECT_TRUE(failing.superpixels().empty());
    EXPECT_TRUE(failing.takeOutput().extractAll().empty());
    EXPECT_EQ(log.count("Superpixels:", Log::Error), 3);
}
