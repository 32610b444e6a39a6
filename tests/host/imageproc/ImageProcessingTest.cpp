/*
 * Checks operations on whole images using images of a few pixels: conversion to float, padding,
 * cropping, thresholding, inversion, grayscale and downsampling. The elements helper lists stored
 * values with x running fastest, then y, then z, and the channels of a pixel side by side; the
 * expected lists follow that order. The create functions return a new image, or null with a logged
 * error when they refuse their arguments, while computeInverted changes the image it is given.
 * Where shift and scale are set, original = stored / scale - shift.
 */
#include <gtest/gtest.h>

#include <vector>

#include "host/core/log/Log.h"
#include "host/imageproc/ImageProcessing.h"
#include "tests/host/imageproc/FrameValues.h"

using namespace Kalvenor;
using namespace Kalvenor::ImageProcessing;
using Testing::elements;
using Testing::rowImage;

namespace {

using Values = std::vector<double>;

}  // namespace

TEST(ImageProcessingFloat, NormalizationsMapTheValuesAsNamed) {
    // Stored -2, 0, 6 with shift 1 and scale 2 stand for the original values -2, -1, 2.
    auto image = rowImage<short>({-2, 0, 6});
    // With this shift and scale, stored 6 is 6 / 2 - 1 = 2 and stored 0 is 0 / 2 - 1 = -1.
    image->setShift(1.0);
    image->setScale(2.0);
    image->setSpacing({0.5, 0.75, 2.0}, true);
    // Where stored values are kept, shift and scale stay with them. Where values are converted,
    // the result has shift 0 and scale 1, or reading it would apply the conversion twice.
    // UnitInterval maps the smallest value to 0 and the largest to 1, so stored 0 becomes (0 + 2)
    // / (6 + 2) = 0.25.
    struct Case {
        Normalization normalization;
        Values values;
        double shift, scale;
    } const cases[] = {
        {StoredValues, {-2, 0, 6}, 1.0, 2.0},
        {OriginalValues, {-2, -1, 2}, 0.0, 1.0},
        {UnitInterval, {0, 0.25, 1}, 0.0, 1.0},
        {LabelValues, {-2, 0, 6}, 1.0, 2.0},
    };
    for (Case const& c : cases) {
        auto result = createFloat(*image, c.normalization);
        ASSERT_TRUE(result) << c.normalization;
        EXPECT_EQ(result->typeId(), Float);
        EXPECT_EQ(elements(*result), c.values) << c.normalization;
        EXPECT_EQ(result->shift(), c.shift);
        EXPECT_EQ(result->scale(), c.scale);
        EXPECT_EQ(result->spacing(), Eigen::Vector3d(0.5, 0.75, 2.0));
    }
    // A constant image has no range to divide by; it becomes 0 and not NaN.
    EXPECT_EQ(elements(*createFloat(*rowImage<unsigned char>({7, 7}), UnitInterval)), (Values{0, 0}));
}

TEST(ImageProcessingPadded, MarginsHoldZerosOrTheEdge) {
    // 2 x 2 image, rows (1 2) and (3 4), grown by one column before and one row and one slice after.
    auto image = std::make_unique<TypedImage<unsigned char>>(Eigen::Vector3i(2, 2, 1));
    Testing::fillPixels(*image, [](int x, int y, int) { return 1 + x + 2 * y; });
    image->setScale(4.0);
    // Each axis grows by lower plus upper: 2 + 1 + 0 = 3 in x, 2 + 0 + 1 = 3 in y and 1 + 0 + 1 =
    // 2 in z.
    Eigen::Vector3i const lower(1, 0, 0), upper(0, 1, 1);

    auto zeros = createPadded(*image, PadWithZero, lower, upper, true);
    ASSERT_TRUE(zeros);
    EXPECT_EQ(zeros->dimensions(), Eigen::Vector3i(3, 3, 2));
    EXPECT_EQ(zeros->scale(), 4.0);
    EXPECT_EQ(elements(*zeros), (Values{0, 1, 2, 0, 3, 4, 0, 0, 0, /* slice 1 */ 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    // The cast makes the call go through the base type, where the pixel type is not known at
    // compile time. A new pixel takes the nearest image pixel: the corner at x = 0, y = 2 takes
    // the 3, and slice 1 repeats slice 0.
    std::unique_ptr<MemImage> edge =
        createPadded(static_cast<MemImage const&>(*image), PadWithEdge, lower, upper, false);
    ASSERT_TRUE(edge);
    EXPECT_EQ(elements(*edge), (Values{1, 1, 2, 3, 3, 4, 3, 3, 4, /* slice 1 */ 1, 1, 2, 3, 3, 4, 3, 3, 4}));

    // Channels stay together.
    TypedImage<float> twoChannels(Eigen::Vector3i(1, 1, 1), 2);
    twoChannels.setValue(7.0f, 0, 0, 0, 0);
    twoChannels.setValue(9.0f, 0, 0, 0, 1);
    // The new pixel is a copy of both channels, 7 9, placed before the old one.
    EXPECT_EQ(elements(*createPadded(twoChannels, PadWithEdge, {1, 0, 0}, {0, 0, 0}, true)),
              (Values{7, 9, 7, 9}));
}

TEST(ImageProcessingPadded, RefusesNegativeMarginsAndUnknownModes) {
    auto image = rowImage<float>({1, 2});
    Log::ScopedCapture capture;
    EXPECT_FALSE(createPadded(*image, PadWithZero, {-1, 0, 0}, {0, 0, 0}, true));
    // The margins are valid here, so the mode alone causes the refusal.
    EXPECT_FALSE(createPadded(*image, PaddingMode(1), {1, 0, 0}, {0, 0, 0}, true));
    EXPECT_EQ(capture.count("createPadded", Log::Error), 2);
}

TEST(ImageProcessingCropped, CutsTheBlockAtTheOffsetOrFromTheMiddle) {
    auto image = std::make_unique<TypedImage<int>>(Eigen::Vector3i(5, 5, 1));
    // Each value encodes its place, so a 6 in the results is the pixel at (1, 1).
    Testing::fillPixels(*image, [](int x, int y, int) { return x + 5 * y; });

    auto block = createCropped(*image, {2, 2, 1}, {1, 1, 0});
    ASSERT_TRUE(block);
    EXPECT_EQ(elements(*block), (Values{6, 7, 11, 12}));

    // Offsets of -1 centre the block: (5 - 3) / 2 = 1 in x and y and (1 - 1) / 2 = 0 in z, so it
    // starts at the 6.
    std::unique_ptr<MemImage> middle =
        createCropped(static_cast<MemImage const&>(*image), {3, 3, 1}, {-1, -1, -1});
    ASSERT_TRUE(middle);
    EXPECT_EQ(elements(*middle), (Values{6, 7, 8, 11, 12, 13, 16, 17, 18}));

    // Padding equally on both sides and cropping from the middle gives the image back.
    auto padded = createPadded(*image, PadWithEdge, {2, 3, 1}, {2, 3, 1}, true);
    // The padded image is 9 x 11 x 3, so the centred offsets are (9 - 5) / 2 = 2, (11 - 5) / 2 = 3
    // and (3 - 1) / 2 = 1, equal to the margins.
    auto back = createCropped(*padded, image->dimensions(), {-1, -1, -1});
    EXPECT_EQ(elements(*back), elements(*image));

    Log::ScopedCapture capture;
    // From offset 3, a width of 3 would need 6 columns where there are 5; the next call asks for
    // an empty block.
    EXPECT_FALSE(createCropped(*image, {3, 1, 1}, {3, 0, 0}));
    EXPECT_FALSE(createCropped(*image, {0, 1, 1}, {0, 0, 0}));
    EXPECT_EQ(capture.count("createCropped", Log::Error), 2);
}

TEST(ImageProcessingThresholded, OptionsChooseTheTestAndTheOutputType) {
    // Stored 0 .. 4 with scale 2: original values 0, 0.5, 1, 1.5, 2; the tests read original values.
    auto image = rowImage<short>({0, 1, 2, 3, 4});
    image->setScale(2.0);
    // Stored 2 lies exactly on the threshold of 1.0, so it is the value that separates "above"
    // from "at or above".
    struct Case {
        int options;
        Values values;
    } const cases[] = {
        {17, {0, 0, 0, 1, 1}},    // above, unsigned 8-bit
        {33, {0, 0, 0, 1, 1}},    // above, unsigned 8-bit
        {0x28, {0, 0, 1, 1, 1}},  // at or above, unsigned 8-bit
    };
    for (Case const& c : cases) {
        auto mask = createThresholded(*image, 1.0, ThresholdingOptions(c.options));
        ASSERT_TRUE(mask) << c.options;
        EXPECT_EQ(mask->typeId(), UnsignedByte);
        EXPECT_EQ(elements(*mask), c.values) << c.options;
    }
    // Both ends of the range count as inside: stored 1 is 0.5 and stored 3 is 1.5.
    auto range = createThresholded(*image, Eigen::Vector2d(0.5, 1.5), ThresholdingOptions(20));
    ASSERT_TRUE(range);
    EXPECT_EQ(range->typeId(), UnsignedByte);
    EXPECT_EQ(elements(*range), (Values{0, 1, 1, 1, 0}));

    // AboveThreshold alone keeps the input's pixel type. The scale is 1 and not the input's 2, so
    // a stored 1 also reads as the original value 1.
    auto sameType = createThresholded(*image, 1.0, AboveThreshold);
    ASSERT_TRUE(sameType);
    EXPECT_EQ(sameType->typeId(), Short);
    EXPECT_EQ(sameType->scale(), 1.0);
    EXPECT_EQ(elements(*sameType), (Values{0, 0, 0, 1, 1}));
}

TEST(ImageProcessingThresholded, SmallIntegerTypesKeepTheirWholeRangeAndShift) {
    // 8- and 16-bit images are tested through a table of every stored value: its ends, negative
    // values and the stored-to-original shift must come out as with a test per voxel.
    Eigen::Vector2d const range(-100.5, 10.0);
    // The lower bound lies between two stored values, so -101 must fail and -100 must pass, and
    // negative values must find their own entries in the table.
    auto signedBytes = rowImage<char>({-128, -101, -100, 0, 5, 127});
    EXPECT_EQ(
        elements(*createThresholded(*signedBytes, range, ThresholdingOptions(InsideRange | MaskOutput))),
        (Values{0, 0, 1, 1, 1, 0}));
    auto bytes = rowImage<unsigned char>({0, 89, 90, 200, 255});
    bytes->setShift(100.0);  // original = stored - 100
    // Stored 0 stands for -100 and 90 for -10, both inside; 200 stands for 100, which is outside.
    EXPECT_EQ(elements(*createThresholded(*bytes, range, ThresholdingOptions(InsideRange | MaskOutput))),
              (Values{1, 1, 1, 0, 0}));
    auto shorts = rowImage<short>({-32768, -101, -100, 10, 11, 32767});
    EXPECT_EQ(elements(*createThresholded(*shorts, range, ThresholdingOptions(InsideRange | MaskOutput))),
              (Values{0, 0, 1, 1, 0, 0}));
    auto words = rowImage<unsigned short>({0, 10, 11, 65535});
    EXPECT_EQ(
        elements(*createThresholded(*words, 10.0, ThresholdingOptions(AtOrAboveThreshold | MaskOutput))),
        (Values{0, 1, 1, 1}));
}

TEST(ImageProcessingThresholded, RefusesOptionsThatDoNotDescribeTheTest) {
    auto image = rowImage<float>({0, 1});
    Log::ScopedCapture capture;
    // The options 20 are accepted with a range in the test above; with a single threshold they are
    // refused, as 17 is with a range.
    EXPECT_FALSE(createThresholded(*image, 0.5, ThresholdingOptions(20)));
    EXPECT_FALSE(createThresholded(*image, 0.5, ThresholdingOptions(9)));
    EXPECT_FALSE(createThresholded(*image, Eigen::Vector2d(0, 1), ThresholdingOptions(17)));
    EXPECT_EQ(capture.count("createThresholded", Log::Error), 3);
}

TEST(ImageProcessingInverted, MirrorsInTheImageRangeOrTheTypeRange) {
    struct Case {
        std::unique_ptr<MemImage> image;
        bool useImageRange;
        Values values;
    };
    // Case holds a unique_ptr and cannot be copied, which a braced list of cases would require, so
    // the cases are moved in one by one.
    std::vector<Case> cases;
    cases.push_back({rowImage<unsigned char>({2, 5, 9}), true, {9, 6, 2}});
    cases.push_back({rowImage<unsigned char>({2, 5, 9}), false, {253, 250, 246}});
    cases.push_back({rowImage<unsigned char>({0, 1, 1, 0}), true, {1, 0, 0, 1}});
    cases.push_back({rowImage<float>({-1, 0.5, 3}), true, {3, 1.5, -1}});
    cases.push_back({rowImage<float>({-1, 0.5, 3}), false, {1, -0.5, -3}});
    cases.push_back({rowImage<char>({-128, 0, 127}), false, {127, -1, -128}});
    cases.push_back({rowImage<unsigned int>({0, 7}), false, {4294967295.0, 4294967288.0}});
    for (Case& c : cases) {
        // With the image range, v becomes min + max - v, so 5 becomes 2 + 9 - 5 = 6. With the type
        // range, integers are mirrored between the ends of their type, 255 - 5 = 250 or -128 + 127
        // - 0 = -1, and float values are negated.
        computeInverted(*c.image, c.useImageRange);
        EXPECT_EQ(elements(*c.image), c.values) << c.image->typeId() << " " << c.useImageRange;
    }
}

TEST(ImageProcessingGrayscale, ColourChannelsAreAveragedAndOpacityIgnored) {
    // Two pixels per case, channels interleaved.
    struct Case {
        int channels;
        int channel;
        Values values;
        Values grey;
    } const cases[] = {
        {1, -1, {3, 5}, {3, 5}},
        {2, -1, {3, 9, 5, 9}, {3, 5}},
        {3, -1, {3, 6, 9, 0, 0, 3}, {6, 1}},
        {4, -1, {3, 6, 9, 100, 0, 0, 3, 100}, {6, 1}},
        {3, 2, {3, 6, 9, 0, 0, 3}, {9, 3}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.channels);
        auto image = std::make_unique<TypedImage<float>>(Eigen::Vector3i(2, 1, 1), c.channels);
        for (std::size_t i = 0; i < c.values.size(); ++i) image->setElement(i, c.values[i]);
        image->setSpacing({0.5, 0.75, 2.0}, true);
        // Channel -1 averages the colours, (3 + 6 + 9) / 3 = 6. With two or four channels the last
        // one is left out, so the 9 and the 100 have no effect. Channel 2 takes the third value of
        // each pixel, 9 and 3.
        auto grey = createGrayscale<float>(*image, c.channel, EqualWeights);
        ASSERT_TRUE(grey);
        EXPECT_EQ(grey->channels(), 1);
        EXPECT_EQ(elements(*grey), c.grey);
        EXPECT_EQ(grey->spacing(), Eigen::Vector3d(0.5, 0.75, 2.0));
    }
    auto image = std::make_unique<TypedImage<float>>(Eigen::Vector3i(2, 1, 1), 3);
    Log::ScopedCapture capture;
    // With three channels, 3 is one past the last index and -2 is below the -1 that asks for the
    // average; the third call is refused for its weights argument.
    EXPECT_FALSE(createGrayscale<float>(*image, 3, EqualWeights));
    EXPECT_FALSE(createGrayscale<float>(*image, -2, EqualWeights));
    EXPECT_FALSE(createGrayscale<float>(*image, -1, 1));
    EXPECT_EQ(capture.count("createGrayscale", Log::Error), 3);
}

TEST(ImageProcessingDownsampled, BlocksAreAveragedOrSampledFromTheirFirstPixel) {
    // 5 x 4 x 1 ramp: value x + 10 y; blocks of 2 x 2 drop the fifth column.
    auto image = std::make_unique<TypedImage<float>>(Eigen::Vector3i(5, 4, 1), 1);
    Testing::fillPixels(*image, [](int x, int y, int) { return x + 10 * y; });
    image->setSpacing({0.5, 0.75, 2.0}, true);
    for (bool parallel : {false, true}) {
        // The first block averages 0, 1, 10 and 11 to 5.5. The spacing grows with the factor, 0.5
        // * 2 = 1.0, and the values must be the same with parallel on and off.
        auto averaged = createDownsampled<float>(*image, {2, 2, 1}, parallel, BlockAverage);
        ASSERT_TRUE(averaged);
        EXPECT_EQ(averaged->dimensions(), Eigen::Vector3i(2, 2, 1));
        EXPECT_EQ(elements(*averaged), (Values{5.5, 7.5, 25.5, 27.5}));
        EXPECT_EQ(averaged->spacing(), Eigen::Vector3d(1.0, 1.5, 2.0));
    }
    auto first = createDownsampled<float>(*image, {2, 2, 1}, false, FirstOfBlock);
    EXPECT_EQ(elements(*first), (Values{0, 2, 20, 22}));

    // An axis shorter than its factor becomes one pixel standing for all of it.
    auto whole = createDownsampled<float>(*image, {8, 1, 3}, false, BlockAverage);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->dimensions(), Eigen::Vector3i(1, 4, 1));
    EXPECT_EQ(elements(*whole), (Values{2, 12, 22, 32}));
    EXPECT_EQ(whole->spacing(), Eigen::Vector3d(2.5, 0.75, 2.0));

    Log::ScopedCapture capture;
    // A factor of 0 would leave blocks without pixels; the next call has valid factors but a mode
    // that is neither BlockAverage nor FirstOfBlock.
    EXPECT_FALSE(createDownsampled<float>(*image, {0, 1, 1}, false, BlockAverage));
    EXPECT_FALSE(createDownsampled<float>(*image, {2, 2, 1}, false, 7));
    EXPECT_EQ(capture.count("createDownsampled", Log::Error), 2);
}
