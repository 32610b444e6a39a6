/*
 * Runs the crop, resample, range threshold and unsigned byte copy modes of BasicImageProcessing on
 * tiny images whose results can be worked out by hand. Settings reach the algorithm through typed
 * setters or, in runWithKeys, through property keys; both must be in place before compute. The
 * create-new setting decides where the result goes: into the output list, with the input left
 * alone, or into the input's own frame. Refused settings give status 2 with a logged error, and a
 * null input gives status 3.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "host/core/log/Log.h"
#include "host/core/properties/Properties.h"
#include "host/data/model/DataList.h"
#include "host/imageproc/BasicImageProcessing.h"
#include "tests/host/imageproc/FrameValues.h"

using namespace Kalvenor;
using Testing::elements;
using Testing::filledSet;

namespace {

using Values = std::vector<double>;

// Runs the algorithm the way property-driven callers do: create it from a data list, configure it,
// compute, take the output. The settings must ask for a new image, since exactly one output is
// expected. The checks are EXPECT because the ASSERT macros return without a value and cannot be
// used in a function that returns one.
std::unique_ptr<SharedImageSet> runWithKeys(SharedImageSet& input, Properties const& settings) {
    Algorithm* created = nullptr;
    EXPECT_TRUE(BasicImageProcessing::createCompatible(DataList({&input}), &created));
    std::unique_ptr<Algorithm> algorithm(created);
    algorithm->configure(&settings);
    algorithm->compute();
    EXPECT_EQ(algorithm->status(), 0);
    OwningDataList output = algorithm->takeOutput();
    EXPECT_EQ(output.size(), 1);
    return output.extractFirstImage();
}

}  // namespace

TEST(BasicImageProcessing, CropInPlaceKeepsEveryKeptPixelWhereItWasInTheWorld) {
    // The value encodes the position, so any misplaced pixel shows up. The largest is 5 + 6 * 4 +
    // 30 * 3 = 119, which still fits an unsigned char.
    auto set = filledSet<unsigned char>({6, 5, 4}, [](int x, int y, int z) { return x + 6 * y + 30 * z; });
    // Cropping in place changes the frame's own geometry, so the old mapping has to be cloned
    // first to compare against.
    auto const before = set->get(0)->clone();
    MemImage const* frame = set->mem(0);
    // Margins to remove at the low and high end of each axis: 6 - 1 - 2, 5 - 2 - 0 and 4 - 0 - 1
    // leave 3 x 3 x 3.
    Eigen::Vector3i const lower(1, 2, 0), upper(2, 0, 1);
    BasicImageProcessing crop(set.get());
    crop.setMode(BasicImageProcessing::Crop);
    crop.setCropParams(lower, upper);
    crop.setCreateNew(false);
    crop.compute();
    ASSERT_EQ(crop.status(), 0);
    EXPECT_EQ(set->mem(0), frame);  // the same memory image, now smaller
    // The cast holds because cropping keeps the pixel type; an in-place threshold, by contrast,
    // would change it.
    auto const& cropped = static_cast<TypedImage<unsigned char> const&>(*frame);
    ASSERT_EQ(cropped.dimensions(), Eigen::Vector3i(3, 3, 3));
    for (int z = 0; z < 3; ++z)
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x) {
                // New pixel (0, 0, 0) was old pixel (1, 2, 0), with value 1 + 12 = 13. Both the
                // value and the world position must follow that shift.
                Eigen::Vector3i const old = Eigen::Vector3i(x, y, z) + lower;
                EXPECT_EQ(cropped.value(x, y, z), old.x() + 6 * old.y() + 30 * old.z());
                Eigen::Vector3d const pixel(x, y, z);
                EXPECT_TRUE(
                    set->get(0)->pixelToWorld(pixel).isApprox(before->pixelToWorld(old.cast<double>())))
                    << x << " " << y << " " << z;
            }
}

TEST(BasicImageProcessing, CropIntoANewSetLeavesTheInputAndRefusesMarginsThatDoNotFit) {
    auto set = filledSet<float>({4, 3, 1}, [](int x, int y, int) { return x + 4 * y; });
    BasicImageProcessing crop(set.get());
    crop.setMode(BasicImageProcessing::Crop);
    // Leaves columns 1 and 2 of rows 1 and 2; the first kept value is 1 + 4 * 1 = 5.
    crop.setCropParams({1, 1, 0}, {1, 0, 0});
    crop.compute();
    ASSERT_EQ(crop.status(), 0);
    auto output = crop.takeOutput().extractFirstImage();
    ASSERT_TRUE(output);
    EXPECT_EQ(elements(*output->mem(0)), (Values{5, 6, 9, 10}));
    EXPECT_EQ(set->img(0)->dimensions(), Eigen::Vector3i(4, 3, 1));

    // Margins of 2 + 2 use up all 4 columns, so nothing would remain and the crop is refused. The
    // output of the first run was already taken, so an empty list afterwards shows that the
    // refused run added nothing.
    crop.setCropParams({2, 0, 0}, {2, 0, 0});
    Log::ScopedCapture capture;
    crop.compute();
    EXPECT_EQ(crop.status(), 2);
    EXPECT_TRUE(capture.contains("crop margins", Log::Error));
    EXPECT_TRUE(crop.takeOutput().empty());
}

TEST(BasicImageProcessing, ResamplingInPlaceGivesTheSameMemoryImageTheNewGrid) {
    auto set = filledSet<float>({4, 4, 1}, [](int x, int, int) { return x < 2 ? 1.0 : 3.0; });
    set->get(0)->setSpacing({1.0, 1.0, 1.0});
    // Read after setSpacing, so the later comparison sees only what resampling itself does to the
    // pose.
    Eigen::Matrix4d const pose = set->matrix();
    MemImage const* frame = set->mem(0);
    BasicImageProcessing resample(set.get());
    resample.setMode(BasicImageProcessing::Resample);
    // Target spacing per axis. Four pixels at 1.0 span 4.0, which gives two pixels at 2.0; z keeps
    // its single slice.
    resample.setResampling(2.0, 2.0, 1.0);
    resample.setCreateNew(false);
    resample.compute();
    ASSERT_EQ(resample.status(), 0);
    EXPECT_EQ(set->mem(0), frame);
    EXPECT_EQ(frame->dimensions(), Eigen::Vector3i(2, 2, 1));
    EXPECT_EQ(frame->spacing(), Eigen::Vector3d(2.0, 2.0, 1.0));
    EXPECT_EQ(set->matrix(), pose);
    // Each new pixel lies between two old columns of equal value.
    EXPECT_EQ(elements(*frame), (Values{1, 3, 1, 3}));
}

TEST(BasicImageProcessing, RangeThresholdByKeysMarksTheClosedIntervalInANewLabelMap) {
    // The samples 0.5 and 1.0 sit exactly on the thresholds, and both have exact float values, so
    // the test settles whether the bounds belong to the interval.
    auto set = filledSet<float>({5, 1, 1}, [](int x, int, int) {
        return std::vector<double>{0.2, 0.5, 0.75, 1.0, 1.5}[x];
    });
    struct Case {
        int inside;
        Values values;
    } const cases[] = {{1, {0, 1, 1, 1, 0}}, {0, {1, 0, 0, 0, 1}}};
    for (Case const& c : cases) {
        // The mode is passed as the plain number 4 and the switches as integers, as stored
        // settings would hold them. Renumbering the modes would break this.
        auto mask = runWithKeys(*set, Properties{{"createNew", 1},
                                                 {"mode", 4},
                                                 {"insideInterval", c.inside},
                                                 {"lowerThreshold", 0.5},
                                                 {"upperThreshold", 1.0}});
        ASSERT_TRUE(mask);
        EXPECT_EQ(mask->modality(), Data::LABEL);
        EXPECT_EQ(mask->img(0)->pixelType(), UnsignedByte);
        EXPECT_EQ(mask->matrix(), set->matrix());
        EXPECT_EQ(elements(*mask->mem(0)), c.values) << c.inside;
    }
    EXPECT_EQ(set->img(0)->pixelType(), Float);
}

TEST(BasicImageProcessing, RangeThresholdInPlaceTurnsTheFrameIntoAnUnsignedByteMask) {
    // Gives 0.25, 0.75 and 1.25; only the middle one lies within 0.5 to 1.0.
    auto set = filledSet<float>({3, 1, 1}, [](int x, int, int) { return 0.25 + 0.5 * x; });
    BasicImageProcessing threshold(set.get());
    threshold.setMode(BasicImageProcessing::RangeThreshold);
    threshold.setCreateNew(false);
    threshold.setRangeThresholdParams(true, 0.5, 1.0);
    threshold.compute();
    ASSERT_EQ(threshold.status(), 0);
    // The frame changes from Float to UnsignedByte in place, so a typed reference taken before
    // compute must not be used afterwards. The test fetches the image again.
    EXPECT_EQ(set->img(0)->pixelType(), UnsignedByte);
    EXPECT_EQ(elements(*set->mem(0)), (Values{0, 1, 0}));
}

TEST(BasicImageProcessing, UnsignedByteCopyRoundsAndSaturates) {
    // Values outside 0 to 255 are clamped, not wrapped: -5 becomes 0 and 300 becomes 255, where
    // plain truncation to eight bits would give 251 and 44.
    auto set = filledSet<short>({4, 1, 1}, [](int x, int, int) {
        return std::vector<int>{-5, 3, 300, 0}[x];
    });
    BasicImageProcessing copy(set.get());
    copy.setMode(BasicImageProcessing::UnsignedByteCopy);
    copy.setCreateNew(true);
    copy.compute();
    ASSERT_EQ(copy.status(), 0);
    auto output = copy.takeOutput().extractFirstImage();
    ASSERT_TRUE(output);
    EXPECT_EQ(output->img(0)->pixelType(), UnsignedByte);
    EXPECT_EQ(elements(*output->mem(0)), (Values{0, 3, 255, 0}));
}

TEST(BasicImageProcessing, RefusesUnknownModesAndMissingSettings) {
    auto set = filledSet<float>({2, 2, 1}, [](int, int, int) { return 1; });
    struct Case {
        int mode;
        char const* message;
    } const cases[] = {
        {0, "Unknown operation mode 0"}, {3, "Unknown operation mode 3"}, {1, "positive target spacing"}};
    // Mode 1 is a known mode, but fails because no target spacing was set. The capture is created
    // afresh in each pass, so a message from an earlier case cannot satisfy a later one.
    for (Case const& c : cases) {
        BasicImageProcessing algorithm(set.get());
        algorithm.setMode(c.mode);
        Log::ScopedCapture capture;
        algorithm.compute();
        EXPECT_EQ(algorithm.status(), 2) << c.mode;
        EXPECT_TRUE(capture.contains(c.message, Log::Error)) << c.mode;
    }
    BasicImageProcessing noInput(nullptr);
    noInput.compute();
    EXPECT_EQ(noInput.status(), 3);
    EXPECT_FALSE(BasicImageProcessing::createCompatible(DataList(), nullptr));
}
