/*
 * Exercises the two nodes that work across channels: the view, which picks, repeats or reorders
 * channels, and the reduction, which folds them into one double by sum or length. Both have to
 * translate an element of their own layout into elements of the operand's layout, because the
 * channel counts differ. Memory leaves check the resulting values, while ProbeExpr records the
 * indices, positions and descriptor reads that reach the operand. Further tests cover descriptors,
 * device strategies and how names survive copying, and the last one checks that a long-lived
 * evaluator does not repeat work.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <type_traits>

#include "imagemath/ImageMath.h"
#include "tests/imagemath/ImageMathFixtures.h"
#include "tests/imagemath/ProbeExpr.h"

using namespace Kalvenor;
using namespace Kalvenor::ImageMath;
using namespace Kalvenor::ImageMath::testing;
using internal::ChannelReductionTpl;
using internal::ChannelSwizzleViewTpl;

namespace {

using FloatLeaf = Array<TypedImage<float>, float, false>;

ImageDescriptor probeDescriptor(int width, int height, int slices, int channels) {
    ImageDescriptor d(Float, width, height, slices, channels);
    d.spacing = Eigen::Vector3d(0.5, 0.75, 1.25);
    return d;
}

// Index and position are separate arguments, so a test can pass an index that disagrees with the
// position and see which of them a node uses.
template <typename E>
double at(E const& expr, std::int64_t i, int x, int y, int z, int c) {
    return static_cast<double>(internal::evaluate(expr, i, Eigen::Vector4i(x, y, z, c)));
}

}  // namespace

TEST(ChannelView, XyzOfAFloatLeafSelectsTheFirstThreeChannelsOfACopy) {
    // 2 x 2 pixels of 4 channels: element value = 10 * pixel + channel.
    auto image = typedImage<float>(2, 2, 1, 4, {0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23, 30, 31, 32, 33});
    FloatLeaf const leaf(*image);
    auto const view = leaf.xyz();
    static_assert(std::is_same_v<decltype(view), ChannelSwizzleViewTpl<FloatLeaf> const>);
    EXPECT_EQ(view.channelList(), (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ(view.imgDesc().channels, 3);
    EXPECT_EQ(view.imgDesc().pixelType, Float);
    EXPECT_EQ(view.imgDesc().width, 2);
    EXPECT_EQ(view.operandExpr().name, "uninitialized");
    // The view holds its own copy of the leaf, but that copy still points at the caller's image,
    // so the image has to outlive the view.
    EXPECT_EQ(view.operandExpr().container, image.get());
    EXPECT_EQ(view.deviceStrategy(), DeviceStrategyProcessor);
    EXPECT_EQ(view.numImgs(), 1);
    // Pixel (1, 1) is element 3 of the view (three channels) but pixel 3 of the leaf (four).
    for (int c = 0; c < 3; ++c) EXPECT_EQ(at(view, 3 * 3 + c, 1, 1, 0, c), 30.0 + c);
}

TEST(ChannelView, RepeatsAndReordersChannelsInTheOperandsLayout) {
    auto image = typedImage<unsigned char>(3, 1, 1, 2, {1, 2, 3, 4, 5, 6}, 0.0, 2.0);
    Array<TypedImage<unsigned char>, unsigned char> const leaf(*image);
    auto const repeated = leaf.channels({0, 0, 0});
    EXPECT_EQ(repeated.imgDesc().channels, 3);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(at(repeated, 2 * 3 + c, 2, 0, 0, c), 2.5);  // stored 5, scale 2

    auto const swapped = leaf.channels({1, 0});
    // Pixel 1 stores (3, 4). View channel 0 maps to operand channel 1, so it reads 4 / 2 = 2.0,
    // and view channel 1 reads 3 / 2 = 1.5.
    EXPECT_EQ(at(swapped, 2, 1, 0, 0, 0), 2.0);
    EXPECT_EQ(at(swapped, 3, 1, 0, 0, 1), 1.5);
}

TEST(ChannelView, AddressesTheOperandFromThePositionOrPassesTheIndexForAnEmptyOperand) {
    ProbeExpr const probe(probeDescriptor(4, 3, 2, 5), {7, 8, 9, 10, 11});
    auto const view = probe.channels({4, 1});
    EXPECT_EQ(at(view, 999, 2, 1, 1, 0), 11.0);
    // The index 999 is ignored. The operand index is rebuilt from position (2, 1, 1) and mapped
    // channel 4 as 18 * 5 + 4 = 94, and the position handed down carries the mapped channel too.
    EXPECT_EQ(probe.record->indices.back(), ((3 * 1 + 1) * 4 + 2) * 5 + 4);
    EXPECT_EQ(probe.record->positions.back(), Eigen::Vector4i(2, 1, 1, 4));

    // With a width of zero no index can be derived from the position, so the caller's 42 goes
    // through as it is. The channel is still mapped, from 0 to 1, which gives 8.
    ProbeExpr const empty(probeDescriptor(0, 3, 1, 2), {7, 8});
    auto const emptyView = empty.channels({1});
    EXPECT_EQ(at(emptyView, 42, 1, 1, 0, 0), 8.0);
    EXPECT_EQ(empty.record->indices.back(), 42);
}

TEST(ChannelView, ChannelsBeyondTheListReadItsLastEntry) {
    ProbeExpr const probe(probeDescriptor(1, 1, 1, 3), {7, 8, 9});
    auto const view = probe.channels({2});
    EXPECT_EQ(at(view, 0, 0, 0, 0, 0), 9.0);
    EXPECT_EQ(at(view, 0, 0, 0, 0, 2), 9.0);
    // An empty list has no last entry to fall back on, and the view then yields 0.
    EXPECT_EQ(at(probe.channels({}), 0, 0, 0, 0, 0), 0.0);
}

TEST(ChannelView, StrategyIsTheOperandsCappedAtTwoAndZeroBeyondFourChannels) {
    struct Case {
        DeviceStrategy operand;
        std::size_t entries;
        DeviceStrategy expected;
    };
    // Up to four entries the operand's strategy passes through. A fifth entry forces the processor
    // whatever the operand allows, while the image count of 3 is unaffected.
    for (Case const c : {Case{DeviceStrategyGpuWhenResident, 4, DeviceStrategyGpuWhenResident},
                         Case{DeviceStrategyGpu, 4, DeviceStrategyGpu},
                         Case{DeviceStrategyProcessor, 1, DeviceStrategyProcessor},
                         Case{DeviceStrategyGpuWhenResident, 5, DeviceStrategyProcessor},
                         Case{DeviceStrategyGpu, 5, DeviceStrategyProcessor}}) {
        ProbeExpr const probe(probeDescriptor(2, 2, 1, 1), {}, c.operand, 3);
        auto const view = probe.channels(std::vector<std::size_t>(c.entries, 0));
        EXPECT_EQ(view.deviceStrategy(), c.expected) << c.operand << " " << c.entries;
        EXPECT_EQ(view.numImgs(), 3);
    }
    // Five channels of a coordinate leaf: the leaf allows the GPU, the view does not.
    auto image = sharedImage(Float);
    auto const coordinates = makeCoordinates(*image, CoordinateIndex);
    EXPECT_EQ(coordinates.channels({0, 1, 2, 3}).deviceStrategy(), DeviceStrategyGpuWhenResident);
    EXPECT_EQ(coordinates.channels({0, 1, 2, 3, 3}).deviceStrategy(), DeviceStrategyProcessor);
}

TEST(ChannelView, ViewOfACoordinateLeafKeepsItsNameAndYieldsTheColumn) {
    auto image = sharedImage(Float);
    auto const coordinates = makeCoordinates(*image, CoordinateIndex);
    // Naming has to come before the view is made: the view copies the coordinate leaf, and this
    // kind of leaf keeps its name when copied.
    internal::tagAndAssignNamesHelper(coordinates, "");
    auto const column = coordinates.channels({0});
    EXPECT_EQ(column.operandExpr().name, "coordinates0");
    EXPECT_EQ(column.imgDesc().channels, 1);
    EXPECT_EQ(column.imgDesc().pixelType, Float);
    EXPECT_EQ(at(column, 0, 3, 2, 0, 0), 3.0);
}

TEST(ChannelReduction, FoldsTheChannelsBySumOrLength) {
    struct Case {
        std::vector<double> channels;
        double sum;
        double length;
    };
    // The length of a single channel is its magnitude, so -2 gives 2. For (1, -2, 4) the squares
    // add up to 1 + 4 + 16 = 21. With no channels both folds return 0.
    for (Case const& c : {Case{{3, 4, 0}, 7.0, 5.0}, Case{{-2}, -2.0, 2.0},
                          Case{{1, -2, 4}, 3.0, std::sqrt(21.0)}, Case{{}, 0.0, 0.0}}) {
        SCOPED_TRACE(c.channels.size());
        ProbeExpr const probe(probeDescriptor(2, 1, 1, static_cast<int>(c.channels.size())), c.channels);
        EXPECT_EQ(at(probe.channelSum(), 0, 0, 0, 0, 0), c.sum);
        EXPECT_EQ(at(probe.channelLength(), 0, 0, 0, 0, 0), c.length);
    }
}

TEST(ChannelReduction, ReadsTheOperandChannelsOfItsElementInOrder) {
    ProbeExpr const probe(probeDescriptor(4, 2, 1, 3), {1, 2, 3});
    auto const sum = probe.channelSum();
    EXPECT_EQ(at(sum, 5, 1, 1, 0, 0), 6.0);
    // Pixel (1, 1) in a row of 4 is element 5 of the reduction, so its operand channels start at 5
    // * 3 = 15.
    EXPECT_EQ(probe.record->indices, (std::vector<std::int64_t>{15, 16, 17}));
    EXPECT_EQ(probe.record->positions.back(), Eigen::Vector4i(1, 1, 0, 2));
}

TEST(ChannelReduction, DescriptorIsOneDoubleChannelOverTheOperandsGeometry) {
    auto image = typedImage<short>(3, 2, 2, 3, {1.0, 3.0, 5.0}, 0.5, 2.0);
    Array<TypedImage<short>, short> const leaf(*image);
    auto const length = leaf.channelLength();
    static_assert(std::is_same_v<decltype(length),
                                 ChannelReductionTpl<ImgOps::length, Array<TypedImage<short>, short>> const>);
    ImageDescriptor const d = length.imgDesc();
    // The result type is Double even over a short image, because the fold works on the scaled
    // values and not on the stored ones.
    EXPECT_EQ(d.pixelType, Double);
    EXPECT_EQ(d.channels, 1);
    EXPECT_EQ(d.dimensions(), Eigen::Vector3i(3, 2, 2));
    EXPECT_EQ(d.spacing, image->descriptor().spacing);
    EXPECT_EQ(length.numImgs(), 1);
    EXPECT_EQ(length.deviceStrategy(), DeviceStrategyProcessor);
    // Each stored value is divided by the scale 2 and then reduced by the shift 0.5, so 5 reads as
    // 2.5 - 0.5 = 2. The squares 0 + 1 + 4 give the root of 5.
    EXPECT_EQ(at(length, 4, 1, 1, 0, 0), std::sqrt(5.0));  // stored (1, 3, 5) read as (0, 1, 2)

    ProbeExpr const probe(probeDescriptor(2, 2, 1, 2), {}, DeviceStrategyGpu, 4);
    EXPECT_EQ(probe.channelSum().deviceStrategy(), DeviceStrategyGpu);
    EXPECT_EQ(probe.channelSum().numImgs(), 4);
}

TEST(ChannelReduction, CopyKeepsItsGlNameWhileLeavesInsideAreRenamed) {
    auto image = typedImage<float>(2, 2, 1, 3);
    FloatLeaf const leaf(*image);
    auto const length = leaf.xyz().channelLength();
    EXPECT_EQ(length.name, "uninitialized");
    EXPECT_FALSE(length.glFlag);
    internal::tagAndAssignNamesHelper(length, "");
    EXPECT_EQ(length.name, "channelreduction0");
    EXPECT_EQ(length.operandExpr().operandExpr().name, "image0");

    auto const copy = length;
    // The reduction carries its name and flag into the copy, while the image leaf two levels down
    // starts unnamed again and needs a new naming pass.
    EXPECT_EQ(copy.name, "channelreduction0");
    EXPECT_TRUE(copy.glFlag);
    EXPECT_EQ(copy.operandExpr().operandExpr().name, "uninitialized");

    auto const repeated = length.channels({0, 0, 0});
    EXPECT_EQ(repeated.operandExpr().name, "channelreduction0");
    EXPECT_EQ(repeated.imgDesc().channels, 3);
    EXPECT_EQ(repeated.imgDesc().pixelType, Double);
}

TEST(ChannelReduction, LengthOfTheColourRepeatedOnThreeChannels) {
    auto image = typedImage<float>(2, 1, 1, 3, {3, 4, 12, 1, 2, 2});
    FloatLeaf const leaf(*image);
    auto const repeated = leaf.xyz().channelLength().channels({0, 0, 0});
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(at(repeated, c, 0, 0, 0, c), 13.0);
        EXPECT_EQ(at(repeated, 3 + c, 1, 0, 0, c), 3.0);
    }
}

TEST(ChannelNodes, EvaluatorsReadTheOperandLayoutOnceAndComputeARepeatedChannelOnce) {
    ProbeExpr const probe(probeDescriptor(4, 3, 2, 2), {7, 8});
    // Adding zero puts a computed node between the view and the probe without changing values, so
    // the saving must also hold for an operand that is not a leaf. Channel 1 is 8, and 8 * 3 = 24.
    auto const sum = (probe + Scalar<int>(0)).channels({1, 1, 1}).channelSum();
    internal::Evaluator<std::decay_t<decltype(sum)>> evaluator(sum);
    // Taken after construction: the evaluator may read descriptors while it is being built, but
    // evaluating pixels must not add to the count.
    int const readsWhenMade = probe.record->descriptorReads;
    for (int x = 0; x < 4; ++x) EXPECT_EQ(evaluator.value(x, Eigen::Vector4i(x, 1, 1, 0)), 24.0);
    EXPECT_EQ(probe.record->descriptorReads, readsWhenMade);
    // Channel 1 of each pixel is computed once for the three channels of the view.
    ASSERT_EQ(probe.record->positions.size(), 4u);
    EXPECT_EQ(probe.record->indices.back(), ((3 * 1 + 1) * 4 + 3) * 2 + 1);
    EXPECT_EQ(probe.record->positions.back(), Eigen::Vector4i(3, 1, 1, 1));
}
