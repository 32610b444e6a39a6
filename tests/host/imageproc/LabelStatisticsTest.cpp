/*
 * Checks per-label statistics and label bounds on small images whose results can be worked out by
 * hand. Images and label maps are built separately, filled through typed(), and handed to
 * computeLabelStatistics either as one label map with a list of images or as one image with a list
 * of label maps. Both forms return a vector with one map per list entry, keyed by label, so a
 * refused entry shows up as an empty map in its own place. Refusals are also counted in the log,
 * which needs the capture to exist before the calls it watches. The GPU function is held against
 * the CPU one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "host/core/log/Log.h"
#include "host/data/component/RealWorldMappingDataComponent.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/imageproc/LabelStatistics.h"
#include "host/testing/ImageBuilders.h"

using namespace Kalvenor;

namespace {

// The cast is unchecked, so T must be the pixel type the set was made with: float for Float,
// unsigned char for UnsignedByte. A wrong T would step through the buffer with the wrong element
// size. The reference points at an image held by the set and must not outlive it.
template <typename T>
TypedImage<T>& typed(SharedImageSet& set, int frame = -1) {
    return static_cast<TypedImage<T>&>(*set.mem(frame));
}

/// A 4 x 2 float image holding 0..7 and labels {5, 5, 2, 2, 0, 0, 2, 9}.
struct Small {
    std::unique_ptr<SharedImageSet> image = Testing::makeImageSet(Float, {4, 2, 1});
    std::unique_ptr<SharedImageSet> labels = Testing::makeImageSet(UnsignedByte, {4, 2, 1}, 1, Data::LABEL);
    Small() {
        // Each pixel's value equals its index, so a label's values are the positions where it
        // stands: label 5 has 0 and 1, label 2 has 2, 3 and 6, label 0 has 4 and 5, label 9 has 7.
        unsigned char const values[] = {5, 5, 2, 2, 0, 0, 2, 9};
        for (int i = 0; i < 8; ++i) {
            typed<float>(*image).pointer()[i] = float(i);
            typed<unsigned char>(*labels).pointer()[i] = values[i];
        }
    }
};

}  // namespace

TEST(LabelStatisticsTest, LabelsComeInAscendingOrderWithPopulationStatistics) {
    Small s;
    std::vector<LabelStatisticsMap> const maps =
        computeLabelStatistics(*s.labels, {s.image.get()}, false, 0, nullptr);
    // An assertion that ends the test, because maps[0] is indexed right after it.
    ASSERT_EQ(maps.size(), 1u);
    std::vector<int> labels;
    for (auto const& [label, statistics] : maps[0]) labels.push_back(label);
    EXPECT_EQ(labels, (std::vector<int>{0, 2, 5, 9})) << "only labels that occur, ascending";

    Statistics const& two = maps[0].at(2);  // values 2, 3, 6
    EXPECT_EQ(two.count, 3u);
    EXPECT_DOUBLE_EQ(two.mean, 11.0 / 3.0);
    // The deviations from 11/3 are -5/3, -2/3 and 7/3, their squares add up to 78/9, and a third
    // of that has the root 1.70. Dividing by count - 1 would give about 2.08.
    EXPECT_DOUBLE_EQ(
        two.stdDev,
        std::sqrt((std::pow(2 - 11.0 / 3, 2) + std::pow(3 - 11.0 / 3, 2) + std::pow(6 - 11.0 / 3, 2)) / 3.0))
        << "divided by the count, not by count - 1";
    EXPECT_EQ(two.min, 2.0);
    EXPECT_EQ(two.max, 6.0);
    Statistics const& nine = maps[0].at(9);
    EXPECT_EQ(nine.count, 1u);
    // A label of one pixel has deviation 0, where a division by count - 1 would divide by zero.
    EXPECT_EQ(nine.stdDev, 0.0);
    EXPECT_EQ(nine.min, 7.0);
    EXPECT_EQ(nine.max, 7.0);
}

TEST(LabelStatisticsTest, DeviationStaysExactForLargeOffsets) {
    // Sums of squares would lose every digit of the spread here; a running mean keeps them.
    auto image = Testing::makeImageSet(Double, {4, 1, 1});
    auto labels = Testing::makeImageSet(UnsignedByte, {4, 1, 1}, 1, Data::LABEL);
    for (int i = 0; i < 4; ++i) {
        // The squares are near 1e18, where neighbouring doubles lie 128 apart, far more than the
        // variance of 1.25 looked for.
        typed<double>(*image).pointer()[i] = 1e9 + i;
        typed<unsigned char>(*labels).pointer()[i] = 1;
    }
    // The statistics are copied out, since the returned vector is a temporary that is gone at the
    // end of the statement; a reference from at() would dangle.
    Statistics const s = computeLabelStatistics(*labels, {image.get()}, false, 0, nullptr).at(0).at(1);
    EXPECT_DOUBLE_EQ(s.mean, 1e9 + 1.5);
    // The values lie 1.5, 0.5, 0.5 and 1.5 from the mean, so the variance is (2.25 + 0.25 + 0.25 +
    // 2.25) / 4 = 1.25.
    EXPECT_NEAR(s.stdDev, std::sqrt(1.25), 1e-9);
}

TEST(LabelStatisticsTest, ValuesAreOriginalValuesOfTheChosenChannel) {
    // stored = (original + shift) * scale; channel 0: 10, 30; channel 1: 100, 300
    ImageDescriptor descriptor(UnsignedShort, 2, 1, 1, 2);
    descriptor.shift = 5.0;
    descriptor.scale = 2.0;
    auto pixels = std::make_shared<TypedImage<unsigned short>>(descriptor);
    // Channels are interleaved: the first pixel is (10, 100), the second (30, 300).
    unsigned short const stored[] = {10, 100, 30, 300};
    std::copy(std::begin(stored), std::end(stored), pixels->pointer());
    auto image = std::make_unique<SharedImageSet>(std::shared_ptr<Image>(pixels));
    auto labels = Testing::makeImageSet(UnsignedByte, {2, 1, 1}, 1, Data::LABEL);
    typed<unsigned char>(*labels).pointer()[0] = 1;
    typed<unsigned char>(*labels).pointer()[1] = 1;
    Statistics const first = computeLabelStatistics(*labels, {image.get()}, false, 0, nullptr).at(0).at(1);
    // Undoing the scale first and the shift second turns 10 into 0 and 30 into 10, a mean of 5.
    EXPECT_DOUBLE_EQ(first.mean, (10 / 2.0 - 5 + 30 / 2.0 - 5) / 2);
    // Channel 1 gives 45 and 145. Passing true changes nothing here: no real-world mapping was
    // added to this image.
    Statistics const second = computeLabelStatistics(*labels, {image.get()}, true, 1, nullptr).at(0).at(1);
    EXPECT_DOUBLE_EQ(second.min, 100 / 2.0 - 5);
    EXPECT_DOUBLE_EQ(second.max, 300 / 2.0 - 5);

    Log::ScopedCapture capture;
    // Channel 2 is one past the last. The image still gets its entry in the result, so at(0) does
    // not throw and finds an empty map.
    EXPECT_TRUE(computeLabelStatistics(*labels, {image.get()}, false, 2, nullptr).at(0).empty());
    EXPECT_TRUE(capture.contains("no channel 2", Log::Error));
}

TEST(LabelStatisticsTest, ALabelFrameOfItsOwnPairsWithTheFocusedImageFrame) {
    auto image = Testing::makeImageSet(Float, {2, 2, 1}, 3);
    for (int frame = 0; frame < 3; ++frame) typed<float>(*image, frame).fill(float(10 * frame));
    // The frames hold 0, 10 and 20, so the mean tells which one was paired with the single label
    // frame: 20 means the focused one.
    image->setFocus(2);
    auto labels = Testing::makeImageSet(UnsignedByte, {2, 2, 1}, 1, Data::LABEL);
    typed<unsigned char>(*labels).fill(4);
    Statistics const s = computeLabelStatistics(*labels, {image.get()}, false, 0, nullptr).at(0).at(4);
    // Four pixels, not twelve: the label frame is used once and not repeated for each image frame.
    EXPECT_EQ(s.count, 4u);
    EXPECT_EQ(s.mean, 20.0);

    // As many label frames as image frames: every pair counts.
    auto perFrame = Testing::makeImageSet(UnsignedByte, {2, 2, 1}, 3, Data::LABEL);
    for (int frame = 0; frame < 3; ++frame) typed<unsigned char>(*perFrame, frame).fill(4);
    // The focus is still on frame 2 but no longer decides: 3 frames of 4 pixels are counted, with
    // the mean (0 + 10 + 20) / 3.
    Statistics const all = computeLabelStatistics(*perFrame, {image.get()}, false, 0, nullptr).at(0).at(4);
    EXPECT_EQ(all.count, 12u);
    EXPECT_EQ(all.mean, 10.0);
}

TEST(LabelStatisticsTest, OneMapPerLabelMapWithTheWholeImageForANullEntry) {
    Small s;
    auto other = Testing::makeImageSet(UnsignedByte, {4, 2, 1}, 1, Data::LABEL);
    typed<unsigned char>(*other).fill(3);
    auto wrongSize = Testing::makeImageSet(UnsignedByte, {3, 2, 1}, 1, Data::LABEL);
    auto wrongType = Testing::makeImageSet(UnsignedShort, {4, 2, 1}, 1, Data::LABEL);

    Log::ScopedCapture capture;
    // Results go by position. The two unusable maps stand between and after good ones, so dropping
    // an entry instead of leaving it empty would shift the later results.
    std::vector<LabelStatisticsMap> const maps = computeLabelStatistics(
        s.image.get(), {nullptr, s.labels.get(), wrongSize.get(), other.get(), wrongType.get()}, false, 0,
        nullptr);
    ASSERT_EQ(maps.size(), 5u);
    ASSERT_EQ(maps[0].size(), 1u);
    EXPECT_EQ(maps[0].at(0).count, 8u) << "every pixel, under label 0";
    EXPECT_DOUBLE_EQ(maps[0].at(0).mean, 3.5);
    EXPECT_EQ(maps[1].size(), 4u);
    EXPECT_TRUE(maps[2].empty());
    EXPECT_EQ(maps[3].at(3).count, 8u);
    // 16-bit labels are refused for statistics, although computeBounds accepts them.
    EXPECT_TRUE(maps[4].empty());
    // The null entry is a valid request for the whole image and logs no error; the wrong size and
    // the wrong type account for the two.
    EXPECT_EQ(capture.count("", Log::Error), 2);
}

TEST(LabelStatisticsTest, MissingInputsGiveNoMaps) {
    Small s;
    SharedImageSet empty;
    Log::ScopedCapture capture;
    EXPECT_TRUE(computeLabelStatistics(empty, {s.image.get()}, false, 0, nullptr).empty());
    EXPECT_TRUE(computeLabelStatistics(nullptr, {s.labels.get()}, false, 0, nullptr).empty());
    EXPECT_TRUE(computeLabelStatistics(&empty, {s.labels.get()}, false, 0, nullptr).empty());
    // A null image in the list keeps its slot with an empty map, unlike a null label map, which
    // stands for the whole image. A missing or empty first argument, as in the calls above, gives
    // no maps at all.
    std::vector<LabelStatisticsMap> const maps =
        computeLabelStatistics(*s.labels, {nullptr}, false, 0, nullptr);
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_TRUE(maps[0].empty());
    // Four calls, four errors.
    EXPECT_EQ(capture.count("", Log::Error), 4);
}

TEST(LabelStatisticsTest, MatchesATwoPassReferenceNearAMillionOnBothPaths) {
    // Float values near 1e6 with a spread of about 0.01: a one-pass sum of squares in double keeps
    // almost none of the variance's digits here.
    Eigen::Vector3i const dims(17, 13, 5);
    auto image = Testing::makeImageSet(Float, dims);
    auto labels = Testing::makeImageSet(UnsignedByte, dims, 1, Data::LABEL);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> spread(-0.02f, 0.02f);
    std::size_t const pixels = std::size_t(dims.prod());
    for (std::size_t i = 0; i < pixels; ++i) {
        typed<float>(*image).pointer()[i] = 1.0e6f + spread(random);
        // Every seventh pixel gets label 0, the others 1 to 3: pixel 7 gets 0, pixel 8 gets 1 + 8
        // % 3 = 3. The labels are thus scattered over the image instead of forming blocks.
        typed<unsigned char>(*labels).pointer()[i] = (unsigned char)(i % 7 == 0 ? 0 : 1 + i % 3);
    }
    std::map<int, std::vector<long double>> values;
    for (std::size_t i = 0; i < pixels; ++i)
        values[typed<unsigned char>(*labels).pointer()[i]].push_back(typed<float>(*image).pointer()[i]);

    std::vector<LabelStatisticsMap> const cpu =
        computeLabelStatistics(image.get(), {labels.get()}, false, 0, nullptr);
    std::vector<LabelStatisticsMap> const gpu =
        computeLabelStatisticsGPU(image.get(), {labels.get()}, nullptr);
    ASSERT_EQ(cpu.size(), 1u);
    ASSERT_EQ(gpu.size(), 1u);
    // With equal sizes and at() throwing for a missing label, the CPU result must have exactly the
    // reference's labels.
    ASSERT_EQ(cpu[0].size(), values.size());
    for (auto const& [label, list] : values) {
        // The reference takes two passes in long double: the mean first, then the squared
        // distances from that finished mean.
        long double mean = 0;
        for (long double v : list) mean += v;
        mean /= list.size();
        long double squares = 0;
        for (long double v : list) squares += (v - mean) * (v - mean);
        double const deviation = double(std::sqrt(squares / list.size()));
        Statistics const& c = cpu[0].at(label);
        EXPECT_EQ(c.count, list.size()) << label;
        // The tolerance is 0.001 in absolute terms, one part in 1e9 of a mean near 1e6.
        EXPECT_NEAR(c.mean, double(mean), 1e-9 * 1e6) << label;
        EXPECT_NEAR(c.stdDev, deviation, 1e-6 * deviation) << label;
        // The GPU result is compared with the CPU one, not with the reference; count, minimum and
        // maximum must agree exactly.
        Statistics const& g = gpu[0].at(label);
        EXPECT_EQ(g.count, c.count) << label;
        EXPECT_NEAR(g.mean, c.mean, 1e-9 * 1e6) << label;
        EXPECT_NEAR(g.stdDev, c.stdDev, 1e-6 * deviation) << label;
        EXPECT_EQ(g.min, c.min) << label;
        EXPECT_EQ(g.max, c.max) << label;
    }
}

TEST(LabelStatisticsTest, RealWorldValuesGoThroughTheFirstMappingWhenAskedFor) {
    Small s;
    auto mapping = std::make_unique<RealWorldMappingDataComponent>();
    mapping->addMapping({"HU", "HU", 2.0, -10.0});
    // A second mapping with a very different slope exposes a wrong choice: the minimum of label 2
    // would become 200 instead of 2 * 2 - 10 = -6.
    mapping->addMapping({"Other", "", 100.0, 0.0});
    s.image->components().add(std::move(mapping));
    Statistics const plain =
        computeLabelStatistics(s.image.get(), {s.labels.get()}, false, 0, nullptr).at(0).at(2);
    Statistics const mapped =
        computeLabelStatistics(s.image.get(), {s.labels.get()}, true, 0, nullptr).at(0).at(2);
    EXPECT_DOUBLE_EQ(mapped.mean, 2.0 * plain.mean - 10.0);
    EXPECT_DOUBLE_EQ(mapped.min, 2.0 * plain.min - 10.0);
    // The offset moves every value alike and drops out of the deviation, so the slope alone scales
    // it.
    EXPECT_DOUBLE_EQ(mapped.stdDev, 2.0 * plain.stdDev);
    Statistics const gpu = computeLabelStatisticsGPU(s.image.get(), {s.labels.get()}, nullptr).at(0).at(2);
    EXPECT_DOUBLE_EQ(gpu.mean, plain.mean) << "the GPU path leaves mappings out";
}

TEST(LabelStatisticsTest, BoundsSpanEveryFrameWithInclusiveIndices) {
    // Two 5 x 4 x 3 frames of 16-bit labels: label 7 at two corners of frame 0 and one voxel of frame
    // 1, label 300 in one row run, label 0 everywhere else.
    auto labels = Testing::makeImageSet(UnsignedShort, {5, 4, 3}, 2, Data::LABEL);
    // Gives a writable voxel, with x running fastest, then y, then z: (3, 0, 2) is element (2 * 4
    // + 0) * 5 + 3 = 43.
    auto at = [&](int frame, int x, int y, int z) -> unsigned short& {
        return typed<unsigned short>(*labels, frame).pointer()[(z * 4 + y) * 5 + x];
    };
    at(0, 1, 3, 0) = 7;
    at(0, 3, 0, 2) = 7;
    at(1, 4, 2, 1) = 7;
    // 300 does not fit in 8 bits; cut to a byte it would turn up as label 44.
    for (int x = 1; x <= 3; ++x) at(1, x, 1, 2) = 300;

    auto const bounds = LabelStatistics::computeBounds(*labels);
    // Label 0 is given bounds like the others, here the whole volume.
    ASSERT_EQ(bounds.size(), 3u);
    EXPECT_EQ(bounds.at(0).lower, Eigen::Vector3i(0, 0, 0));
    EXPECT_EQ(bounds.at(0).upper, Eigen::Vector3i(4, 3, 2));
    // Bounds are taken per axis over both frames, so a corner need not be a labelled voxel: x = 1
    // comes from (1, 3, 0), y = 0 from (3, 0, 2), and the upper x = 4 from frame 1.
    EXPECT_EQ(bounds.at(7).lower, Eigen::Vector3i(1, 0, 0));
    EXPECT_EQ(bounds.at(7).upper, Eigen::Vector3i(4, 3, 2));
    EXPECT_EQ(bounds.at(300).lower, Eigen::Vector3i(1, 1, 2));
    EXPECT_EQ(bounds.at(300).upper, Eigen::Vector3i(3, 1, 2));
}

TEST(LabelStatisticsTest, BoundsRefuseNonIntegerAndMultiChannelSets) {
    SharedImageSet empty;
    auto floats = Testing::makeImageSet(Float, {4, 2, 1});
    auto pairs = Testing::makeImageSet(UnsignedByte, {4, 2, 1}, 1, Data::LABEL, 2);
    Log::ScopedCapture capture;
    EXPECT_TRUE(LabelStatistics::computeBounds(empty).empty());
    EXPECT_TRUE(LabelStatistics::computeBounds(*floats).empty());
    EXPECT_TRUE(LabelStatistics::computeBounds(*pairs).empty());
    EXPECT_EQ(capture.count("", Log::Error), 3);
    // The empty set is refused with a different message, so this text appears for the float and
    // the two-channel set.
    EXPECT_EQ(capture.count("one-channel integer frames"), 2);
}
