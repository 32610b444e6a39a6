/*
 * Checks the clustering of an image's intensities by its histogram, from the bare minima search on
 * hand-made curves up to label maps made on the processor and on the GPU. Apart from the search,
 * the tests build a one-row image with imageOf, construct the algorithm on it, set properties,
 * call compute and take the output, which can be taken only once. With debugOutput the curves
 * precede the label map. The ranges are read from log lines, so a capture has to be open before
 * compute runs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "clustering/HistogramIntensityClusteringAlgorithm.h"
#include "clustering/Tensor.h"
#include "host/core/log/Log.h"
#include "host/core/properties/Properties.h"
#include "host/data/component/HistogramDataComponent.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/gl/image/GlImage.h"
#include "host/testing/GlTest.h"
#include "tests/clustering/TensorValues.h"

using namespace Kalvenor;

namespace {

using Range = HistogramIntensityClusteringAlgorithm::Range;

/// Admits debug lines while it exists.
struct DebugLevel {
    // Initialised before the constructor body runs, so it holds the level from before the change.
    int previous = Log::globalLevel();
    DebugLevel() { Log::setGlobalLevel(Log::Debug); }
    ~DebugLevel() { Log::setGlobalLevel(previous); }
};

/// A one-image set of `values` (one row), of memory type T, with a non-identity matrix.
template <typename T>
std::unique_ptr<SharedImageSet> imageOf(std::vector<double> const& values, double shift = 0.0) {
    // The shift is only recorded in the descriptor; the loop below stores the values as given,
    // cast to T.
    ImageDescriptor descriptor(Utils::pixelTypeId<T>(), int(values.size()), 1);
    descriptor.shift = shift;
    auto image = std::make_unique<TypedImage<T>>(descriptor);
    for (std::size_t i = 0; i < values.size(); ++i) image->pointer()[i] = T(values[i]);
    auto set = std::make_unique<SharedImageSet>(std::shared_ptr<Image>(std::move(image)));
    // Any matrix but the identity will do: a label map that failed to take it over would otherwise
    // go unnoticed.
    Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
    matrix.block<3, 3>(0, 0) = Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    matrix.block<3, 1>(0, 3) = Eigen::Vector3d(4, -2, 7);
    set->setMatrix(matrix);
    return set;
}

/// `count` copies of each value of `modes`, spread by `spread` around it (-spread .. spread).
std::vector<double> modesOf(std::vector<double> const& modes, int count, int spread) {
    // Modes follow one another, so mode k starts at index k * count, and its offsets cycle upwards
    // from -spread: mode 50 with spread 8 runs 42, 43 .. 58, 42. The tests rely on this when they
    // pick a pixel of a mode by its index.
    std::vector<double> values;
    for (double mode : modes)
        for (int i = 0; i < count; ++i) values.push_back(mode + double(i % (2 * spread + 1) - spread));
    return values;
}

std::vector<unsigned char> labelsOf(SharedImageSet const& labels) {
    // The result is empty if the image is not held as unsigned char. A label map that exists only
    // on the GPU is read through this call too, so mem(0) has to supply its values.
    auto const* typed = dynamic_cast<TypedImage<unsigned char> const*>(labels.mem(0));
    if (!typed) return {};
    return std::vector<unsigned char>(typed->pointer(), typed->pointer() + typed->elementCount());
}

/// The bounds printed by the "Creating label for range [lo,hi]" lines.
std::vector<std::pair<double, double>> loggedRanges(Log::ScopedCapture const& capture) {
    std::vector<std::pair<double, double>> ranges;
    // The first group stops at the comma and the second at the bracket, so [-1,125] yields the
    // pair (-1, 125).
    std::regex const pattern(R"(Creating label for range \[([^,]+),([^\]]+)\])");
    for (auto const& entry : capture.entries()) {
        std::smatch match;
        if (std::regex_search(entry.text, match, pattern))
            ranges.emplace_back(std::stod(match[1]), std::stod(match[2]));
    }
    return ranges;
}

}  // namespace

TEST(HistogramMinimaSearch, TableOfCurves) {
    // In the first curve samples 12 and 13 are both 1, so the minimum is their middle, 12.5. In
    // the second the valley at 6 has the ratio 13 / 10, not above 1.3; the one at 11 has 13 / 9 =
    // 1.44 and passes, though 10.5 / 9 = 1.17 against the nearer peak would not. In the third and
    // fourth the limit is 1000 * 0.01 = 10, and the samples after the last minimum sum to 3.48 and
    // 5.3, so that boundary is dropped.
    struct Case {
        char const* name;
        std::vector<double> p;
        std::uint64_t pixelValues;
        double clusterSizeRatio;
        std::vector<double> boundaries;  ///< empty: the search yields nothing
        std::vector<std::string> minimaLogged;
    };
    // oMin 0 and oMax = 10 n, so a boundary at index q lies at 10 q.
    Case const cases[] = {
        {"a flat valley of even width puts the boundary on a half bin",
         {1, 2.5, 4, 5.5, 7, 8.5, 10, 8.5, 7, 5.5, 4, 2.5, 1,
          1, 2.5, 4, 5.5, 7, 8.5, 10, 8.5, 7, 5.5, 4, 2.5},
         1000,
         0.001,
         {125},
         {"Found minima at index : 12.5"}},
        {"a ratio of exactly 1.3 is rejected and the next valley is measured against the higher peak",
         {4, 7, 10, 13, 12, 11, 10, 10.25, 10.5, 10, 9.5, 9, 10, 11, 12, 13},
         100,
         0.001,
         {110},
         {"Found minima at index : 11"}},
        {"a small tail drops the last boundary",
         {1, 5, 9, 5, 1, 5, 9, 5, 0.5, 0.6, 0.7, 0.6, 0.5, 0.4, 0.3, 0.2, 0.1, 0.05, 0.02, 0.01},
         1000,
         0.01,
         {40},
         {"Found minima at index : 4", "Found minima at index : 8"}},
        {"one accepted minimum merged into the tail leaves nothing",
         {1, 5, 9, 5, 1, 1.1, 1.2, 1.1, 1.0, 0.9},
         1000,
         0.01,
         {},
         {"Found minima at index : 4"}},
        {"a curve without valley yields nothing", {1, 2, 3, 4, 5, 4, 3, 2, 1}, 10, 0.001, {}, {}},
    };
    // The minima are logged at debug level, so this has to exist before the captures open, or the
    // logged lists would stay empty.
    DebugLevel const debug;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Log::ScopedCapture capture;
        double const oMax = 10.0 * double(c.p.size());
        std::vector<Range> const ranges = HistogramIntensityClusteringAlgorithm::searchMinima(
            c.p, c.pixelValues, 0.0, oMax, c.clusterSizeRatio, 1.3);
        // Minima are logged when found, before small ranges are merged, so this list can be longer
        // than the boundaries.
        std::vector<std::string> logged;
        for (auto const& entry : capture.entries())
            if (entry.text.rfind("Found minima", 0) == 0) {
                logged.push_back(entry.text);
                EXPECT_EQ(entry.level, Log::Debug);
            }
        EXPECT_EQ(logged, c.minimaLogged);
        if (c.boundaries.empty()) {
            EXPECT_TRUE(ranges.empty());
            continue;
        }
        ASSERT_EQ(ranges.size(), c.boundaries.size() + 1);
        // The bound lies below oMin = 0, so the lowest value falls inside the first range although
        // a bound itself belongs to no range.
        EXPECT_EQ(ranges.front().bounds(0), -1.0);
        for (std::size_t k = 0; k < c.boundaries.size(); ++k) {
            EXPECT_DOUBLE_EQ(ranges[k].bounds(1), c.boundaries[k]) << k;
            // Neighbouring ranges share the identical bound, so there is neither gap nor overlap
            // between them.
            EXPECT_EQ(ranges[k + 1].bounds(0), ranges[k].bounds(1)) << k;
        }
        EXPECT_EQ(ranges.back().bounds(1), oMax);
    }
}

TEST(HistogramIntensityClustering, FoldsTheBinsBeyondTheLimits) {
    // Stored range [0, 80] in 8 bins of width 10 (256 buckets / underSamplingSkip 32): bin i holds
    // i + 1 values, the maximum counted in the last bin.
    std::vector<double> values{0};
    // Bins 1 to 6 get their values at the centre, clear of the bin edges.
    for (int bin = 1; bin < 7; ++bin)
        for (int k = 0; k <= bin; ++k) values.push_back(10.0 * bin + 5.0);
    for (int k = 0; k < 8; ++k) values.push_back(80);
    // Bins outside the limits are added to the bin of the nearer limit, the lower side first. For
    // 25, bins 0 to 2 hold 1 + 2 + 3 = 6 values, which join the 4 of bin 3. For 50 and 20, bins 0
    // to 4 first go into bin 5, making 21, and then all above bin 2 moves into it: 21 + 7 + 8 =
    // 36.
    struct Case {
        double minValHisto;
        double maxValHisto;
        std::vector<double> bins;
    } const cases[] = {
        {0, 80, {1, 2, 3, 4, 5, 6, 7, 8}},
        {25, 80, {0, 0, 0, 10, 5, 6, 7, 8}},       // 2.5 rounds away from zero to 3
        {50, 20, {0, 0, 36, 0, 0, 0, 0, 0}},       // the upper fold takes the lower limit's bin along
        {80, 80, {0, 0, 0, 0, 0, 0, 0, 36}},       // at oMax: everything in the last bin
        {-1000, 1e300, {1, 2, 3, 4, 5, 6, 7, 8}},  // limits beyond the range clamp to its ends
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.minValHisto << " " << c.maxValHisto);
        auto set = imageOf<unsigned char>(values);
        HistogramIntensityClusteringAlgorithm algorithm(*set);
        // The constructor presets the limits to the image's own range, so nothing is folded until
        // they are changed.
        EXPECT_EQ(algorithm.minValHisto.value(), 0.0);
        EXPECT_EQ(algorithm.maxValHisto.value(), 80.0);
        algorithm.underSamplingSkip.setValue(32);
        algorithm.minValHisto.setValue(c.minValHisto);
        algorithm.maxValHisto.setValue(c.maxValHisto);
        algorithm.debugOutput.setValue(true);
        algorithm.compute();
        OwningDataList output = algorithm.takeOutput();
        // The status is left open, as a steadily rising curve need not yield a label map; the
        // histogram is expected regardless.
        ASSERT_GE(output.size(), 1);
        std::vector<std::unique_ptr<Data>> items = output.extractAll();
        auto const* histogram = dynamic_cast<Tensor<1> const*>(items[0].get());
        ASSERT_NE(histogram, nullptr);
        EXPECT_EQ(histogram->name(), "Histogram");
        EXPECT_EQ(Testing::valuesOf(*histogram), c.bins);
    }
}

TEST(HistogramIntensityClustering, SmoothingAveragesTheWindowAndZeroesBinsBelowTheBinSizeRatio) {
    // The folding fixture's 8 bins 1 .. 8 (36 pixels), smoothed with radius 1; a bin whose mean lies
    // below 36 * binSizeRatio becomes 0.
    std::vector<double> values{0};
    for (int bin = 1; bin < 7; ++bin)
        for (int k = 0; k <= bin; ++k) values.push_back(10.0 * bin + 5.0);
    for (int k = 0; k < 8; ++k) values.push_back(80);
    // At the ends the window is cut to the bins that exist: (1 + 2) / 2 = 1.5 and (7 + 8) / 2 =
    // 7.5. Inside, the mean of three consecutive integers is the middle one.
    std::vector<double> const means{1.5, 2, 3, 4, 5, 6, 7, 7.5};
    struct Case {
        double binSizeRatio;
        std::vector<double> smooth;
    } const cases[] = {
        {0.0, means},
        {0.1, {0, 0, 0, 4, 5, 6, 7, 7.5}},    // below 3.6
        {0.125, {0, 0, 0, 0, 5, 6, 7, 7.5}},  // below 4.5
        {0.2, {0, 0, 0, 0, 0, 0, 0, 7.5}},    // below 7.2
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.binSizeRatio);
        auto set = imageOf<unsigned char>(values);
        HistogramIntensityClusteringAlgorithm algorithm(*set);
        algorithm.underSamplingSkip.setValue(32);
        algorithm.smoothRadius.setValue(1);
        algorithm.binSizeRatio.setValue(c.binSizeRatio);
        algorithm.debugOutput.setValue(true);
        algorithm.compute();
        std::vector<std::unique_ptr<Data>> const items = algorithm.takeOutput().extractAll();
        ASSERT_GE(items.size(), 2u);
        auto const* smooth = dynamic_cast<Tensor<1> const*>(items[1].get());
        ASSERT_NE(smooth, nullptr);
        EXPECT_EQ(smooth->name(), "Histogram smooth");
        EXPECT_EQ(Testing::valuesOf(*smooth), c.smooth);
    }
}

TEST(HistogramIntensityClustering, TwoModesOfAnEightBitImageGiveLabelsZeroAndOne) {
    // Range [0, 250] in 25 bins of width 10, so every boundary (a multiple of half a bin) is an
    // integer that an 8-bit pixel can hold.
    std::vector<double> values = modesOf({50, 200}, 2000, 8);
    // Two single pixels stretch the range to [0, 250], beyond the modes at 42 .. 58 and 192 ..
    // 208.
    values.push_back(0);
    values.push_back(250);
    auto set = imageOf<unsigned char>(values);
    std::size_t const first = 0, second = 2000, oMaxPixel = values.size() - 1;

    double boundary = 0;
    {
        // This block ends the first algorithm and its capture before the second run opens its own.
        HistogramIntensityClusteringAlgorithm algorithm(*set);
        Log::ScopedCapture capture;
        algorithm.compute();
        ASSERT_EQ(algorithm.status(), 0);
        auto const ranges = loggedRanges(capture);
        ASSERT_EQ(ranges.size(), 2u);
        EXPECT_EQ(ranges[0].first, -1.0);
        EXPECT_EQ(ranges[1].second, 250.0);
        boundary = ranges[0].second;
        EXPECT_GT(boundary, 58);
        EXPECT_LT(boundary, 192);
        // The second run stores the boundary in an 8-bit pixel, which is lossless only for an
        // integer.
        EXPECT_EQ(boundary, std::round(boundary));
        OwningDataList output = algorithm.takeOutput();
        ASSERT_EQ(output.size(), 1) << "only the label map without debugOutput";
        std::unique_ptr<SharedImageSet> labels = output.extractFirstImage();
        EXPECT_EQ(labels->modality(), Data::LABEL);
        EXPECT_TRUE(labels->matrix().isApprox(set->matrix()));
        EXPECT_EQ(labels->img(0)->pixelType(), UnsignedByte);
        std::vector<unsigned char> const result = labelsOf(*labels);
        EXPECT_EQ(result[first], 0);
        EXPECT_EQ(result[second], 1);
        // A range excludes both of its bounds, and a pixel in no range keeps 0. The value 250 is
        // the upper bound of the second range, so it does not get 1.
        EXPECT_EQ(result[oMaxPixel], 0) << "equal to oMax";
        EXPECT_TRUE(algorithm.takeOutput().empty()) << "a second takeOutput";
    }
    // One pixel of the lower mode moved onto the boundary leaves the boundary and gets 0.
    values[1] = boundary;
    auto moved = imageOf<unsigned char>(values);
    HistogramIntensityClusteringAlgorithm algorithm(*moved);
    Log::ScopedCapture capture;
    algorithm.compute();
    ASSERT_EQ(algorithm.status(), 0);
    ASSERT_EQ(loggedRanges(capture).size(), 2u);
    // Moving the pixel must not shift the boundary, or the pixel would no longer lie on it.
    EXPECT_EQ(loggedRanges(capture)[0].second, boundary);
    std::vector<unsigned char> const result = labelsOf(*algorithm.takeOutput().extractFirstImage());
    EXPECT_EQ(result[1], 0);
    EXPECT_EQ(result[second], 1);
}

TEST(HistogramIntensityClustering, DebugOutputPutsTheThreeCurvesFirst) {
    std::vector<double> values = modesOf({-300, 300}, 500, 20);
    values.push_back(-500);
    values.push_back(500);
    // With a shift of 1024 the stored and the shifted values differ; the split between the stored
    // modes -300 and 300 must come out all the same.
    auto set = imageOf<float>(values, 1024.0);
    HistogramIntensityClusteringAlgorithm algorithm(*set);
    EXPECT_NE(set->components().get<HistogramDataComponent>(), nullptr) << "attached by the constructor";
    algorithm.debugOutput.setValue(true);
    algorithm.compute();
    ASSERT_EQ(algorithm.status(), 0);
    std::vector<std::unique_ptr<Data>> const items = algorithm.takeOutput().extractAll();
    ASSERT_EQ(items.size(), 4u);
    char const* const names[] = {"Histogram", "Histogram smooth", "Histogram spline"};
    for (int i = 0; i < 3; ++i) {
        auto const* tensor = dynamic_cast<Tensor<1> const*>(items[std::size_t(i)].get());
        ASSERT_NE(tensor, nullptr) << i;
        EXPECT_EQ(tensor->name(), names[i]);
        // Smoothing and spline keep the number of bins, so the three curves can be compared index
        // by index.
        EXPECT_EQ(tensor->bufferLength(), 25u);
    }
    auto const* labels = dynamic_cast<SharedImageSet const*>(items[3].get());
    ASSERT_NE(labels, nullptr);
    std::vector<unsigned char> const result = labelsOf(*labels);
    EXPECT_EQ(result[0], 0);
    EXPECT_EQ(result[500], 1);
    EXPECT_TRUE(algorithm.takeOutput().empty());
}

TEST(HistogramIntensityClustering, FailuresEndWithTheirStatusAndAnErrorLine) {
    auto bimodal = imageOf<unsigned char>(modesOf({50, 200}, 200, 5));
    auto constant = imageOf<unsigned char>(std::vector<double>(50, 7));
    // Status 2 stands for a property below its bound, status 1 for input that cannot be clustered
    // with these settings. A skip of 128 leaves 256 / 128 = 2 bins, too few for a valley with a
    // peak on either side. The sets are borrowed from the pointers above and shared between cases.
    struct Case {
        char const* name;
        SharedImageSet* set;
        int smoothRadius;
        int underSamplingSkip;
        int status;
        char const* message;
    } const cases[] = {
        {"smoothRadius 0", bimodal.get(), 0, 10, 2, "smoothRadius 0 is below its bound 1"},
        {"underSamplingSkip 0", bimodal.get(), 5, 0, 2, "underSamplingSkip 0 is below its bound 1"},
        {"underSamplingSkip beyond the buckets", bimodal.get(), 5, 2147483647, 1,
         "underSamplingSkip 2147483647"},
        {"two bins", bimodal.get(), 5, 128, 1, "at least 3 are needed"},
        {"a constant image", constant.get(), 5, 10, 1, "The image is constant"},
        {"a huge radius leaves one spline sample and no valley", bimodal.get(), 2147483647, 10, 1,
         "no minimum"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // A new algorithm per case starts from default properties, so no setting or status carries
        // over.
        HistogramIntensityClusteringAlgorithm algorithm(*c.set);
        algorithm.smoothRadius.setValue(c.smoothRadius);
        algorithm.underSamplingSkip.setValue(c.underSamplingSkip);
        Log::ScopedCapture capture;
        algorithm.compute();
        EXPECT_EQ(algorithm.status(), c.status);
        EXPECT_TRUE(capture.contains(c.message, Log::Error));
        // Other items may be left in the output of a failed run, but no label map.
        OwningDataList output = algorithm.takeOutput();
        for (auto const& item : output.extractAll())
            EXPECT_EQ(dynamic_cast<SharedImageSet*>(item.get()), nullptr);
    }
}

TEST(HistogramIntensityClustering, MoreRangesThanEightBitLabelsEndWithStatusOne) {
    // 300 separated modes of ten pixels each, one bin per value.
    std::vector<double> values;
    for (int mode = 0; mode < 300; ++mode)
        for (int k = 0; k < 10; ++k) values.push_back(10.0 * mode);
    auto set = imageOf<float>(values);
    HistogramIntensityClusteringAlgorithm algorithm(*set);
    // The component can be reached here because the constructor has attached it. 256 buckets could
    // not keep 300 modes apart, so the limit is raised before compute.
    set->components().get<HistogramDataComponent>()->setMaxNumBuckets(2990 * 4);
    algorithm.underSamplingSkip.setValue(1);
    algorithm.smoothRadius.setValue(1);
    Log::ScopedCapture capture;
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), 1);
    // Labels 0 to 255 can number 256 ranges; one more would wrap round to 0, so the run ends
    // without any output.
    EXPECT_TRUE(capture.contains("an 8-bit label map holds at most 256", Log::Error));
    EXPECT_TRUE(algorithm.takeOutput().empty());
}

TEST(HistogramIntensityClustering, AStoredBucketLimitBeyondTheImageIsBoundedByIt) {
    // 1,024 8-bit values around 50 and 200 with 0 and 250 among them, and a histogram component
    // that allows 2^31 - 1 buckets (as a components file beside the image may say): with
    // underSamplingSkip 1 the histogram gets the 256 buckets that 251 integers can fill (smoothed
    // with radius 8, the curve then has its valley between the modes).
    std::vector<double> values;
    // The term modulo 7 spreads both modes over -3 .. 3. The loops suggest a square, but imageOf
    // lays the 1,024 values out as one row.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) values.push_back((x < 16 ? 50 : 200) + (x + 3 * y) % 7 - 3);
    // Both replace pixels of the lower mode, so the upper one keeps its 16 * 32 = 512.
    values[0] = 0;
    values[1] = 250;
    // Runs the clustering with the given stored limit and returns the labels. A null capture means
    // that no warning is looked for.
    auto labelsWith = [&](int storedLimit, Log::ScopedCapture* capture) {
        auto set = imageOf<unsigned char>(values);
        HistogramIntensityClusteringAlgorithm algorithm(*set);
        Properties stored;
        stored.setParam("maxNumBuckets", storedLimit);
        // The stored limit goes in after the constructor has attached the component and before
        // compute needs it.
        set->components().get<HistogramDataComponent>()->configure(&stored);
        algorithm.underSamplingSkip.setValue(1);
        algorithm.smoothRadius.setValue(8);
        algorithm.debugOutput.setValue(true);
        algorithm.compute();
        EXPECT_EQ(algorithm.status(), 0);
        std::vector<std::unique_ptr<Data>> const items = algorithm.takeOutput().extractAll();
        EXPECT_EQ(items.size(), 4u);
        // ASSERT macros return without a value, which a lambda returning a vector does not allow;
        // this line keeps items[3] from being read instead.
        if (items.size() != 4u) return std::vector<unsigned char>();
        EXPECT_EQ(dynamic_cast<Tensor<1> const&>(*items[0]).bufferLength(), 256u);
        if (capture) {
            EXPECT_TRUE(capture->contains(
                "The image's histogram component allows 2147483647 buckets; 256 are used", Log::Warning));
        }
        return labelsOf(dynamic_cast<SharedImageSet const&>(*items[3]));
    };
    Log::ScopedCapture capture;
    std::vector<unsigned char> const bounded = labelsWith(2147483647, &capture);
    // An oversized limit must give the same labels as the 256 it is cut to.
    EXPECT_EQ(bounded, labelsWith(256, nullptr));
    // Exactly the upper mode: the pixel of value 250 equals oMax and stays 0.
    EXPECT_EQ(std::count(bounded.begin(), bounded.end(), 1), 512);
}

class HistogramIntensityClusteringGpu : public GlTest {};

TEST_F(HistogramIntensityClusteringGpu, LabelsOnTheGpuEqualThoseOnTheProcessor) {
    // Unsigned 16-bit: a type whose texture reads back every value exactly.
    std::vector<double> values = modesOf({500, 2000}, 600, 80);
    values.push_back(0);
    values.push_back(2500);
    auto onProcessor = imageOf<unsigned short>(values);
    auto onGpu = imageOf<unsigned short>(values);
    // Asking for the texture creates it, which is all that sets this image apart from its twin.
    // The algorithm then labels on the side where the image already resides.
    ASSERT_NE(onGpu->gl(0), nullptr);
    ASSERT_TRUE(onGpu->get(0)->hasGl());
    std::vector<std::vector<unsigned char>> results;
    for (SharedImageSet* set : {onProcessor.get(), onGpu.get()}) {
        HistogramIntensityClusteringAlgorithm algorithm(*set);
        algorithm.compute();
        ASSERT_EQ(algorithm.status(), 0);
        std::unique_ptr<SharedImageSet> labels = algorithm.takeOutput().extractFirstImage();
        ASSERT_NE(labels, nullptr);
        bool const gpu = set == onGpu.get();
        EXPECT_EQ(labels->get(0)->hasGl(), gpu);
        // Checked ahead of labelsOf, whose mem(0) call asks for the values in main memory and
        // could blur this distinction.
        EXPECT_EQ(labels->get(0)->hasMem(), !gpu) << "the GPU labelled its texture only";
        results.push_back(labelsOf(*labels));
    }
    // The maps are compared over all pixels; the single labels below also rule out two maps that
    // agree but are both wrong.
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(results[0][0], 0);
    EXPECT_EQ(results[0][600], 1);
    EXPECT_EQ(results[0][1200], 0) << "the lowest value";
    EXPECT_EQ(results[0][1201], 0) << "equal to oMax";
}
