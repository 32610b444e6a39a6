/*
 * Labels connected foreground regions, first through ConnectedComponentsAlgorithm and its property
 * keys on image sets, then through ConnectivityAnalysis directly on typed images. Regions are
 * numbered from 1 by falling size and the background is 0, so the highest label is also the number
 * of regions kept. Connectivity, threshold, a size minimum and a maximum count decide which
 * regions survive. The direct call returns that count, or -1 when the output image does not fit,
 * while the algorithm reports through its status and output list.
 */
#include <gtest/gtest.h>

#include <memory>

#include "host/core/log/Log.h"
#include "host/core/properties/Properties.h"
#include "host/data/model/DataList.h"
#include "host/imageproc/ConnectedComponentsAlgorithm.h"
#include "host/imageproc/ConnectivityAnalysis.h"
#include "tests/host/imageproc/FrameValues.h"

using namespace Kalvenor;
using Testing::filledSet;

namespace {

/// Two blobs in a 10 x 8 frame: A, 3 x 2 pixels at (1..3, 1..2), and B, 2 x 2 pixels at (6..7, 4..5).
bool inBlobA(int x, int y) {
    // Both ends are included, so blob A has 3 * 2 = 6 pixels and blob B 2 * 2 = 4. The tests rely
    // on A being the larger.
    return x >= 1 && x <= 3 && y >= 1 && y <= 2;
}
bool inBlobB(int x, int y) {
    return x >= 6 && x <= 7 && y >= 4 && y <= 5;
}

std::unique_ptr<SharedImageSet> twoBlobs() {
    return filledSet<unsigned char>({10, 8, 1},
                                    [](int x, int y, int) { return inBlobA(x, y) || inBlobB(x, y) ? 9 : 0; });
}

// Creates, configures and runs the algorithm, then hands over its first output image. A refused
// run has no output and returns null, so callers expecting success must check the pointer before
// using it.
std::unique_ptr<SharedImageSet> runComponents(SharedImageSet& input, Properties const& settings,
                                              int expectedStatus = 0) {
    Algorithm* created = nullptr;
    EXPECT_TRUE(ConnectedComponentsAlgorithm::createCompatible(DataList({&input}), &created));
    std::unique_ptr<Algorithm> algorithm(created);
    algorithm->configure(&settings);
    algorithm->compute();
    EXPECT_EQ(algorithm->status(), expectedStatus);
    return algorithm->takeOutput().extractFirstImage();
}

}  // namespace

TEST(ConnectedComponentsAlgorithm, TwoBlobsGiveTwoComponentsNumberedBySize) {
    auto input = twoBlobs();
    // Empty settings run the defaults: the blobs' value of 9 counts as foreground, and neither
    // blob is dropped.
    auto labels = runComponents(*input, Properties{});
    ASSERT_TRUE(labels);
    EXPECT_EQ(labels->modality(), Data::LABEL);
    EXPECT_EQ(labels->matrix(), input->matrix());
    ASSERT_EQ(labels->img(0)->pixelType(), UnsignedShort);  // 16-bit unless told otherwise
    auto const& image = static_cast<TypedImage<unsigned short> const&>(*labels->mem(0));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 10; ++x)
            EXPECT_EQ(image.value(x, y), inBlobA(x, y) ? 1 : inBlobB(x, y) ? 2 : 0) << x << " " << y;
}

TEST(ConnectedComponentsAlgorithm, KeepingOneComponentKeepsTheLargerBlobAsOneInEightBits) {
    auto input = twoBlobs();
    // The limit applies after sorting by size, so the 6-pixel blob stays and the 4-pixel blob
    // becomes background.
    auto labels = runComponents(*input, Properties{{"Number of Components", 1}, {"16 bit precision", 0}});
    ASSERT_TRUE(labels);
    ASSERT_EQ(labels->img(0)->pixelType(), UnsignedByte);
    auto const& image = static_cast<TypedImage<unsigned char> const&>(*labels->mem(0));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 10; ++x) EXPECT_EQ(image.value(x, y), inBlobA(x, y) ? 1 : 0) << x << " " << y;
}

TEST(ConnectedComponentsAlgorithm, ConnectivityThresholdAndMinimumSizeChooseTheRegions) {
    // A diagonal pair (2, 2)-(3, 3) of value 0.7, a lone pixel (7, 1) of 0.7, and 0.2 noise at (7, 5).
    auto input = filledSet<float>({9, 7, 1}, [](int x, int y, int) {
        if ((x == 2 && y == 2) || (x == 3 && y == 3) || (x == 7 && y == 1)) return 0.7;
        return x == 7 && y == 5 ? 0.2 : 0.0;
    });
    // Connectivity 4 splits the diagonal pair, giving 3 regions with the lone pixel, and 8 joins
    // it, giving 2. In a single slice 26 acts like 8, and 6 like 4. Lowering the threshold to 0.1
    // adds the noise pixel, for 4 regions. A minimum size of 2 leaves only the pair.
    struct Case {
        int connectivity;
        float threshold;
        int minimumSize;
        int components;
    } const cases[] = {
        {4, 0.5f, 0, 3}, {8, 0.5f, 0, 2}, {26, 0.5f, 0, 2}, {6, 0.1f, 0, 4}, {8, 0.5f, 2, 1}, {4, 0.7f, 0, 0},
    };
    for (Case const& c : cases) {
        auto labels = runComponents(*input, Properties{{"Connectivity", c.connectivity},
                                                       {"Threshold", double(c.threshold)},
                                                       {"Minimum Component Size", c.minimumSize}});
        ASSERT_TRUE(labels);
        auto const range = labels->mem(0)->valueRange();
        // Labels have no gaps, so the maximum equals the number of regions; it is 0 when nothing
        // was kept, and the label image still exists.
        EXPECT_EQ(range.second, c.components) << c.connectivity << " " << c.threshold << " " << c.minimumSize;
    }
}

TEST(ConnectedComponentsAlgorithm, EightBitOutputKeepsTheLargest255ComponentsAndWarns) {
    // 256 isolated pixels at even coordinates; equal sizes keep the order of the first pixels.
    auto input =
        filledSet<unsigned char>({32, 32, 1}, [](int x, int y, int) { return x % 2 == 0 && y % 2 == 0; });
    Log::ScopedCapture capture;
    auto labels = runComponents(*input, Properties{{"16 bit precision", false}, {"Connectivity", 4}});
    ASSERT_TRUE(labels);
    // Eight bits hold 255 labels beside the background 0, so one of the 16 * 16 = 256 regions has
    // to go.
    EXPECT_TRUE(capture.contains("255 largest of 256", Log::Warning));
    auto const& image = static_cast<TypedImage<unsigned char> const&>(*labels->mem(0));
    EXPECT_EQ(image.value(0, 0), 1);
    EXPECT_EQ(image.value(2, 0), 2);
    // Pixel (28, 30) is number 15 * 16 + 14 + 1 = 255 in storage order and gets the last label.
    // Pixel (30, 30) is the 256th and is dropped to background.
    EXPECT_EQ(image.value(28, 30), 255);
    EXPECT_EQ(image.value(30, 30), 0);
}

TEST(ConnectedComponentsAlgorithm, RefusesUnknownConnectivityAndMissingInput) {
    auto input = twoBlobs();
    Log::ScopedCapture capture;
    // Connectivity 18 is refused with status 2 rather than replaced by a supported value, and no
    // label image comes back.
    EXPECT_FALSE(runComponents(*input, Properties{{"Connectivity", 18}}, 2));
    ConnectedComponentsAlgorithm noInput(nullptr);
    noInput.compute();
    EXPECT_EQ(noInput.status(), 3);
    EXPECT_TRUE(noInput.takeOutput().empty());
}

TEST(ConnectivityAnalysis, LabelsAFloatVolumeIntoSixteenBitsAcrossSlices) {
    // Two voxels touching only at a corner across slices, and a bar of three voxels in slice 2.
    TypedImage<float> input(Eigen::Vector3i(4, 4, 3));
    input.setValue(1.0f, 0, 0, 0);
    input.setValue(1.0f, 1, 1, 1);
    for (int x = 1; x < 4; ++x) input.setValue(0.6f, x, 3, 2);
    TypedImage<unsigned short> output(Eigen::Vector3i(4, 4, 3));
    // The arguments after the images are connectivity, maximum count, minimum size and threshold.
    // With 6 neighbours the two corner voxels stay apart, so they tie at size 1 and are numbered
    // in storage order after the bar.
    EXPECT_EQ(ConnectivityAnalysis::computeConnectedComponents(input, output, 6, -1, 1, 0.5), 3);
    EXPECT_EQ(output.value(2, 3, 2), 1);  // the bar is the largest
    EXPECT_EQ(output.value(0, 0, 0), 2);
    EXPECT_EQ(output.value(1, 1, 1), 3);
    // With 26 neighbours the corner contact joins the two voxels into one region of size 2, still
    // smaller than the bar's 3, so both get label 2.
    EXPECT_EQ(ConnectivityAnalysis::computeConnectedComponents(input, output, 26, -1, 1, 0.5), 2);
    EXPECT_EQ(output.value(0, 0, 0), 2);
    EXPECT_EQ(output.value(1, 1, 1), 2);
    EXPECT_EQ(ConnectivityAnalysis::computeConnectedComponents(input, output, 26, 1, 1, 0.5), 1);
    // The output image is reused between calls. This voxel held 2 before, so a call must also
    // clear the regions it drops.
    EXPECT_EQ(output.value(0, 0, 0), 0);

    TypedImage<unsigned short> wrongSize(Eigen::Vector3i(4, 4, 1));
    Log::ScopedCapture capture;
    // The output has one slice against the input's three; the call gives -1 and logs an error
    // instead of labelling part of the volume.
    EXPECT_EQ(ConnectivityAnalysis::computeConnectedComponents(input, wrongSize, 6, -1, 1, 0.5), -1);
    EXPECT_TRUE(capture.contains("does not fit", Log::Error));
}

TEST(ConnectivityAnalysis, AllRegionsDownToSinglePixelsWithMinusOneAndOne) {
    // Five regions of 1, 2, 3, 4 and 5 pixels in separate rows: (-1, 1) keeps all five, (-1, 3)
    // drops the two smallest, (2, 1) keeps the two largest.
    TypedImage<float> input(Eigen::Vector3i(6, 9, 1));
    // Region number row has row + 1 pixels and lies on an even line, with an empty line between
    // neighbours so that they never touch.
    for (int row = 0; row < 5; ++row)
        for (int x = 0; x <= row; ++x) input.setValue(0.75f, x, 2 * row, 0);
    TypedImage<unsigned short> output(Eigen::Vector3i(6, 9, 1));
    struct Case {
        int maxComponents, minimumSize, kept;
    };
    // A maximum of -1 or 0 means no limit. The case (2, 1) must stay last, because the checks
    // after the loop read the labels it leaves in output.
    for (Case c : {Case{-1, 1, 5}, Case{0, 0, 5}, Case{-1, 3, 3}, Case{2, 1, 2}}) {
        EXPECT_EQ(ConnectivityAnalysis::computeConnectedComponents(input, output, 4, c.maxComponents,
                                                                   c.minimumSize, 0.5),
                  c.kept);
        int nonZero = 0;
        for (std::uint64_t i = 0; i < output.elementCount(); ++i) nonZero += output.pointer()[i] != 0;
        // Indexed by the number of regions kept, summing the largest first: 5, 5 + 4 = 9, 9 + 3 =
        // 12, 14, 15. A right count with the wrong regions kept would therefore still fail.
        int const expected[] = {0, 5, 9, 12, 14, 15};
        EXPECT_EQ(nonZero, expected[c.kept]) << c.maxComponents << " " << c.minimumSize;
    }
    EXPECT_EQ(output.value(0, 0, 0), 0);  // the single pixel is the smallest, dropped by (2, 1)
    EXPECT_EQ(output.value(0, 8, 0), 1);  // the largest region is number 1
}
