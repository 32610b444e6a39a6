/*
 * Checks intensity clustering from the outside: which label a pixel gets, how the clusters are
 * re-estimated and logged, and how settings, ownership of the result and refusals behave. The
 * tests build one-row images with frameOf, which stay owned by the test while the algorithm holds
 * plain pointers to them. Clusters come from setClusters or configure and must be in place before
 * compute; resultOf then reads the 8-bit labels without taking the result away. After compute,
 * status is -1 for success and 2 for a refusal. Log lines are checked through a capture that has
 * to be open before compute runs.
 */
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "clustering/IntensityClusteringAlgorithm.h"
#include "host/core/log/Log.h"
#include "host/core/properties/Properties.h"
#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/testing/GlTest.h"

using namespace Kalvenor;

namespace {

/// A frame of `values` (one row) of memory type T with the given shift, spacing and a non-identity
/// matrix.
template <typename T>
std::unique_ptr<SharedImage> frameOf(std::vector<double> const& values, double shift = 0.0) {
    ImageDescriptor descriptor(Utils::pixelTypeId<T>(), int(values.size()), 1);
    descriptor.shift = shift;
    descriptor.setSpacing(Eigen::Vector3d(0.5, 2, 1), true);
    auto image = std::make_unique<TypedImage<T>>(descriptor);
    // The stored number is the value plus the shift, so subtracting the shift gives back the
    // original units: 7 with shift 1024 is stored as 1031. The shift also lets unsigned types
    // carry negative values, as -900 becomes 124.
    for (std::size_t i = 0; i < values.size(); ++i) image->pointer()[i] = T(values[i] + shift);
    auto frame = std::make_unique<SharedImage>(std::unique_ptr<MemImage>(std::move(image)));
    // A tilted, translated matrix differs from the identity, so a result that merely kept a
    // default matrix would not pass the comparison with the image's matrix.
    Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
    matrix.block<3, 3>(0, 0) = Eigen::AngleAxisd(-0.4, Eigen::Vector3d::UnitX()).toRotationMatrix();
    matrix.block<3, 1>(0, 3) = Eigen::Vector3d(-3, 1, 5);
    frame->setMatrix(matrix);
    return frame;
}

// Passing false leaves the result with the algorithm, so this can be called repeatedly between
// other checks. A missing result becomes an empty vector, which then differs from any non-empty
// expected labels.
std::vector<int> resultOf(IntensityClusteringAlgorithm& algorithm) {
    SharedImage* result = algorithm.retrieveResult(false);
    if (!result) return {};
    auto const* typed = dynamic_cast<TypedImage<unsigned char> const*>(result->mem());
    return std::vector<int>(typed->pointer(), typed->pointer() + typed->elementCount());
}

void setClusters(IntensityClusteringAlgorithm& algorithm, std::vector<std::pair<double, double>> clusters) {
    algorithm.setClusters(clusters);
}

}  // namespace

TEST(IntensityClustering, AssignsEachPixelToTheNearestCluster) {
    struct Case {
        char const* name;
        std::vector<double> values;
        std::vector<std::pair<double, double>> clusters;
        std::vector<int> labels;
    } const cases[] = {
        {"halfway goes to the first", {49, 51, 50}, {{0, 10}, {100, 10}}, {0, 1, 0}},
        {"a deviation of 0 is never chosen", {0, 1, 100}, {{0, 0}, {100, 10}}, {1, 1, 1}},
        {"the deviation weighs the distance", {15, 60}, {{0, 10}, {100, 50}}, {0, 1}},
        {"no cluster qualifies: 0", {5, 6}, {{0, 0}}, {0, 0}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = frameOf<float>(c.values);
        IntensityClusteringAlgorithm algorithm(image.get(), nullptr);
        setClusters(algorithm, c.clusters);
        algorithm.compute();
        EXPECT_EQ(algorithm.status(), -1);
        EXPECT_EQ(resultOf(algorithm), c.labels);
    }
}

// Pixels 0 and 20 form the first cluster: mean 10, deviation sqrt((10² + 10²) / 2) = 10. Pixels 80
// and 100 likewise give 90 and 10. Further rounds leave both labels and estimates unchanged, so
// the logged numbers are the same after three iterations as after one.
TEST(IntensityClustering, ReestimatesTheClustersAndLogsThemWhileTheSettingsKeepThem) {
    auto image = frameOf<unsigned char>({0, 20, 80, 100});
    IntensityClusteringAlgorithm algorithm(image.get(), nullptr);
    setClusters(algorithm, {{10, 5}, {90, 5}});
    algorithm.setFilterParam(0, 0.05);
    Properties iterations;
    iterations.setParam("NbIterations", 3);
    algorithm.configure(&iterations);
    ASSERT_TRUE(algorithm.clusters().empty()) << "settings without the lists leave no clusters";
    // configure replaced the earlier clusters with the absent lists, that is with none, so they
    // have to be set again before compute.
    setClusters(algorithm, {{10, 5}, {90, 5}});
    Log::ScopedCapture capture;
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), -1);
    EXPECT_EQ(resultOf(algorithm), (std::vector<int>{0, 0, 1, 1}));
    EXPECT_TRUE(capture.contains("Final Clusters:", Log::Info));
    EXPECT_TRUE(capture.contains("Cluster 1th, mean: 10, std: 10.", Log::Info));
    EXPECT_TRUE(capture.contains("Cluster 2th, mean: 90, std: 10.", Log::Info));

    // The written settings hold the starting deviations of 5, not the estimated 10 from the log.
    // Storing the estimates would make a later run from saved settings start elsewhere.
    Properties settings;
    algorithm.configuration(&settings);
    std::vector<double> means, deviations;
    ASSERT_TRUE(settings.param("clustersMeans", means));
    ASSERT_TRUE(settings.param("clustersStd", deviations));
    EXPECT_EQ(means, (std::vector<double>{10, 90}));
    EXPECT_EQ(deviations, (std::vector<double>{5, 5}));
    int value = 0;
    ASSERT_TRUE(settings.param("NbIterations", value));
    EXPECT_EQ(value, 3);
    EXPECT_EQ(settings.paramAttribute("NbIterations", "max"), "10");
    EXPECT_EQ(settings.paramAttribute("FilterEpsilon", "min"), "0.001");
    EXPECT_EQ(settings.paramAttribute("FilterSize", "min"), "0");
}

// Means and deviations are paired by index, and a mean without a partner is dropped: lists of
// three and two give (1, 4) and (2, 5), and the mean 3 disappears.
TEST(IntensityClustering, ConfigureTakesAsManyClustersAsTheShorterList) {
    auto image = frameOf<float>({1});
    IntensityClusteringAlgorithm algorithm(image.get(), nullptr);
    Properties settings;
    settings.setParam("clustersMeans", std::vector<double>{1, 2, 3});
    settings.setParam("clustersStd", std::vector<double>{4, 5});
    settings.setParam("FilterSize", 3);
    algorithm.configure(&settings);
    ASSERT_EQ(algorithm.clusters().size(), 2u);
    EXPECT_EQ(algorithm.clusters()[1].mean, 2);
    EXPECT_EQ(algorithm.clusters()[1].std, 5);
    Properties written;
    algorithm.configuration(&written);
    int size = 0;
    ASSERT_TRUE(written.param("FilterSize", size));
    EXPECT_EQ(size, 3);
}

// The largest map value is 3, so only pixels 0, 1 and 3 are clustered; their values 0, 100, 100
// give labels 1, 2, 2. With a label map the labels start at 1, which keeps 0 free for the pixels
// outside the selection.
TEST(IntensityClustering, ALabelMapRestrictsToItsLargestValue) {
    auto image = frameOf<float>({0, 100, 0, 100, 0, 100});
    auto labels = frameOf<unsigned char>({3, 3, 1, 3, 0, 2});
    IntensityClusteringAlgorithm algorithm(image.get(), labels.get());
    setClusters(algorithm, {{0, 10}, {100, 10}});
    algorithm.compute();
    EXPECT_EQ(resultOf(algorithm), (std::vector<int>{1, 2, 0, 2, 0, 0}));

    // In a map of zeros the largest value is 0 and every pixel has it, so the whole image is
    // clustered, still with labels from 1.
    auto zeros = frameOf<unsigned char>({0, 0, 0, 0, 0, 0});
    IntensityClusteringAlgorithm allZero(image.get(), zeros.get());
    setClusters(allZero, {{0, 10}, {100, 10}});
    allZero.compute();
    EXPECT_EQ(resultOf(allZero), (std::vector<int>{1, 2, 1, 2, 1, 2}));

    // A label map of another size is ignored, with a warning; labels still start at 1.
    auto otherSize = frameOf<unsigned char>({3, 3});
    IntensityClusteringAlgorithm ignored(image.get(), otherSize.get());
    setClusters(ignored, {{0, 10}, {100, 10}});
    Log::ScopedCapture capture;
    ignored.compute();
    EXPECT_EQ(ignored.status(), -1);
    EXPECT_TRUE(capture.contains("every pixel is clustered", Log::Warning));
    EXPECT_EQ(resultOf(ignored), (std::vector<int>{1, 2, 1, 2, 1, 2}));
}

TEST(IntensityClustering, ResultIsOnTheImageGridAndReusedUntilHandedOut) {
    // The shift must be removed before distances are taken. The pixel -5 is stored as 1019, which
    // would lie nearer to the mean 300 than to 0 if the stored number were used directly.
    auto image = frameOf<short>({-5, 7, 300}, 1024);
    IntensityClusteringAlgorithm algorithm(image.get(), nullptr);
    setClusters(algorithm, {{0, 10}, {300, 10}});
    algorithm.compute();
    // A borrowed pointer: the algorithm keeps ownership, and the address serves below to tell
    // reuse from a new allocation.
    SharedImage* first = algorithm.retrieveResult(false);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(resultOf(algorithm), (std::vector<int>{0, 0, 1})) << "original units, shift 1024";
    EXPECT_TRUE(first->matrix().isApprox(image->matrix()));
    EXPECT_EQ(first->descriptor().spacing, Eigen::Vector3d(0.5, 2, 1));
    EXPECT_TRUE(first->descriptor().isMetric);
    EXPECT_EQ(first->descriptor().pixelType, UnsignedByte);
    algorithm.compute();
    EXPECT_EQ(algorithm.retrieveResult(false), first) << "the held result is overwritten";
    // takeOutput moves the held result out, so the algorithm has nothing left to return or to hand
    // out a second time. The set holds the very object seen before, not a copy.
    OwningDataList output = algorithm.takeOutput();
    ASSERT_EQ(output.size(), 1);
    EXPECT_EQ(algorithm.retrieveResult(false), nullptr);
    EXPECT_TRUE(algorithm.takeOutput().empty());
    std::unique_ptr<SharedImageSet> set = output.extractFirstImage();
    ASSERT_EQ(set->size(), 1);
    EXPECT_EQ(set->get(0), first);

    algorithm.compute();
    // Passing true transfers ownership to the caller, which is why the pointer goes straight into
    // a unique_ptr; the algorithm then holds no result.
    std::unique_ptr<SharedImage> released(algorithm.retrieveResult(true));
    ASSERT_NE(released, nullptr);
    EXPECT_EQ(algorithm.retrieveResult(false), nullptr);
}

TEST(IntensityClustering, ANonFinitePixelKeepsZeroAndTakesNoPartInTheClusters) {
    // 2,000 pixels: 1,001 around 10, 998 around 100, and one that is not a number (or infinite).
    // It keeps 0 like any pixel no cluster takes; the clusters, and so every other pixel's label,
    // are those of the 1,999 pixels without it.
    std::vector<double> without;
    for (int i = 0; i < 1001; ++i) without.push_back(10 + i % 7 - 3);
    for (int i = 0; i < 998; ++i) without.push_back(100 + i % 5 - 2);
    // Runs the algorithm and returns the logged line of each final cluster, so estimates are
    // compared as text. The prefix test leaves out the heading "Final Clusters:".
    auto finalClusters = [](IntensityClusteringAlgorithm& algorithm) {
        Log::ScopedCapture capture;
        algorithm.compute();
        std::vector<std::string> lines;
        for (auto const& entry : capture.entries())
            if (entry.text.rfind("Cluster ", 0) == 0) lines.push_back(entry.text);
        return lines;
    };
    auto configured = [](IntensityClusteringAlgorithm& algorithm) {
        Properties settings;
        settings.setParam("clustersMeans", std::vector<double>{20, 90});
        settings.setParam("clustersStd", std::vector<double>{10, 10});
        settings.setParam("NbIterations", 3);
        algorithm.configure(&settings);
    };
    auto clean = frameOf<float>(without);
    IntensityClusteringAlgorithm reference(clean.get(), nullptr);
    configured(reference);
    std::vector<std::string> const expected = finalClusters(reference);
    ASSERT_EQ(expected.size(), 2u);
    std::vector<int> const cleanLabels = resultOf(reference);

    // None of these can win a cluster, since the resulting e is infinite or not a number and never
    // below the starting bound. Without a label map, however, their 0 is also the first cluster's
    // label, so gathering sums by label alone would spoil that cluster's mean.
    for (double odd : {double(NAN), double(INFINITY), -double(INFINITY)}) {
        SCOPED_TRACE(odd);
        std::size_t const at = 500;
        std::vector<double> values = without;
        values.insert(values.begin() + std::ptrdiff_t(at), odd);
        ASSERT_EQ(values.size(), 2000u);
        auto image = frameOf<float>(values);
        IntensityClusteringAlgorithm algorithm(image.get(), nullptr);
        configured(algorithm);
        EXPECT_EQ(finalClusters(algorithm), expected);
        EXPECT_EQ(algorithm.status(), -1);
        std::vector<int> const labels = resultOf(algorithm);
        // The 1,001 pixels around 10 plus the odd one, which shares the label 0.
        EXPECT_EQ(std::count(labels.begin(), labels.end(), 0), 1002);
        EXPECT_EQ(std::count(labels.begin(), labels.end(), 1), 998);
        EXPECT_EQ(labels[at], 0);
        std::vector<int> others = labels;
        // Removing the inserted position lines the remaining pixels up with the reference again.
        others.erase(others.begin() + std::ptrdiff_t(at));
        EXPECT_EQ(others, cleanLabels);
    }
}

TEST(IntensityClustering, RefusalsEndWithStatusTwoAndAnErrorLineThenASuccessReportsSuccess) {
    auto image = frameOf<float>({0, 10, 20});
    auto labels = frameOf<unsigned char>({1, 1, 1});
    // The limits follow from 8-bit labels: 0 to 255 allows 256 clusters, while a label map
    // reserves 0 and leaves 1 to 255. Both lists are one above the limit that applies to their
    // case.
    std::vector<std::pair<double, double>> many(256, {0.0, 1.0});
    std::vector<std::pair<double, double>> tooMany(257, {0.0, 1.0});
    struct Case {
        char const* name;
        SharedImage* labelMap;
        std::vector<std::pair<double, double>> clusters;
        int iterations;
        int filterSize;
        char const* message;
    } const cases[] = {
        {"no clusters", nullptr, {}, 1, 0, "No clusters have been selected."},
        {"no iteration", nullptr, {{0, 1}}, 0, 0, "NbIterations 0 is below its bound 1"},
        {"eleven iterations", nullptr, {{0, 1}}, 11, 0, "NbIterations 11 exceeds its bound 10"},
        {"256 clusters beside a label map", labels.get(), many, 1, 0, "the 8-bit result holds at most 255"},
        {"257 clusters", nullptr, tooMany, 1, 0, "the 8-bit result holds at most 256"},
        {"a window beyond the image", nullptr, {{0, 1}}, 1, 8, "FilterSize 8 exceeds its bound 7"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        IntensityClusteringAlgorithm algorithm(image.get(), c.labelMap);
        setClusters(algorithm, c.clusters);
        // The filter size survives the configure call below, which has no FilterSize entry; the
        // case with size 8 relies on that.
        algorithm.setFilterParam(c.filterSize, 0.01);
        Properties settings;
        settings.setParam("NbIterations", c.iterations);
        // Only NbIterations: configure would drop the clusters, so set it through the properties
        // and the clusters afterwards.
        algorithm.configure(&settings);
        setClusters(algorithm, c.clusters);
        Log::ScopedCapture capture;
        algorithm.compute();
        EXPECT_EQ(algorithm.status(), 2);
        EXPECT_TRUE(capture.contains(c.message, Log::Error));
        EXPECT_EQ(algorithm.retrieveResult(false), nullptr) << "nothing handed out unwritten";
    }
    // A failed run followed by a successful one reports success.
    IntensityClusteringAlgorithm algorithm(image.get(), nullptr);
    // No clusters are set yet, so this run is refused. The same object is then used again to show
    // that status is renewed by each compute.
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), 2);
    setClusters(algorithm, {{0, 1}});
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), -1);
}

using IntensityClusteringGpu = GlTest;

// Filter size 0 is the unfiltered run and size 1 the identity filter, so both must give equal
// labels. The values run from -900 to 933, stored as 124 to 1957. With the starting clusters, -900
// is closest to the first (2.25), 933 to the third (about 0.6), and index 19, which is -7, to the
// second.
TEST_F(IntensityClusteringGpu, AnIdentityFilterGivesTheUnfilteredLabelsForAShiftedImage) {
    std::vector<double> values;
    for (int i = 0; i < 40; ++i) values.push_back(-900.0 + 47.0 * i);
    auto image = frameOf<unsigned short>(values, 1024);
    std::vector<std::vector<int>> results;
    for (int filterSize : {0, 1}) {
        IntensityClusteringAlgorithm algorithm(image.get(), nullptr);
        setClusters(algorithm, {{-600, 200}, {0, 150}, {700, 300}});
        algorithm.setFilterParam(filterSize, 0.01);
        algorithm.compute();
        EXPECT_EQ(algorithm.status(), -1);
        results.push_back(resultOf(algorithm));
    }
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(results[0].front(), 0);
    EXPECT_EQ(results[0].back(), 2);
    EXPECT_EQ(results[0][19], 1);

    // A constant image filtered keeps its one value, in original units.
    auto constant = frameOf<unsigned short>(std::vector<double>(12, -24), 1024);
    IntensityClusteringAlgorithm algorithm(constant.get(), nullptr);
    // The value -24 lies exactly on the second mean, so e is 0 there against 57.76 for the first.
    // Expecting label 1 also matters because 0 would be the label of a pixel that no cluster
    // takes.
    setClusters(algorithm, {{-100, 10}, {-24, 10}});
    algorithm.setFilterParam(3, 0.01);
    algorithm.compute();
    EXPECT_EQ(resultOf(algorithm), std::vector<int>(12, 1));
}
