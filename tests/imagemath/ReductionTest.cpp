/*
 * Checks the reduction of an image expression to one maximum per channel, with the position of
 * each maximum on request. Most tests go through the maximum helper, which wraps an expression and
 * calls eval. Many expected values rest on the lowest finite double, which is the result whenever
 * no pixel exceeds it. The tests cover ties, NaN, infinities, empty images, idle threads, run-time
 * pixel types and operands of different sizes.
 */
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <limits>
#include <vector>

#include "host/core/log/Log.h"
#include "host/core/threading/ParallelTeam.h"
#include "imagemath/ImageMath.h"
#include "tests/imagemath/ImageMathFixtures.h"

using namespace Kalvenor;
using namespace Kalvenor::ImageMath;
using namespace Kalvenor::ImageMath::testing;
using internal::ReductionWrapperBase;
using internal::ReductionWrapperTpl;

namespace {

double const kNaN = std::numeric_limits<double>::quiet_NaN();
double const kInf = std::numeric_limits<double>::infinity();
// lowest() is the most negative finite double, whereas min() would be the smallest positive normal
// one.
double const kLowest = std::numeric_limits<double>::lowest();

using DoubleLeaf = Array<TypedImage<double>, double>;

// Returns one entry per channel. When positions is given, eval appends one position per channel to
// what the vector already holds; null asks for the values only.
template <typename E>
Eigen::VectorXd maximum(E const& expr, std::vector<Eigen::Vector4i>* positions = nullptr) {
    return ReductionWrapperTpl<ImgOps::max, E>(expr, Selection()).eval(positions);
}

// Vectors of different lengths simply compare unequal as std::vector, while Eigen asserts that the
// sizes match.
std::vector<double> entries(Eigen::VectorXd const& v) {
    return std::vector<double>(v.data(), v.data() + v.size());
}

}  // namespace

TEST(Reduction, MaximumPerChannelWithAndWithoutPositions) {
    // 3 x 2 x 2 pixels, two channels: channel 0 peaks at pixel (1, 0, 1), channel 1 at (2, 1, 0).
    auto image = typedImage<double>(3, 2, 2, 2);
    image->setValue(9.0, 1, 0, 1, 0);
    image->setValue(9.0, 2, 1, 1, 0);  // a later equal maximum
    image->setValue(4.0, 2, 1, 0, 1);
    DoubleLeaf const leaf(*image);
    EXPECT_EQ(entries(maximum(leaf)), (std::vector<double>{9.0, 4.0}));

    // The vector starts with one entry that must survive, so two channels bring its size to 3.
    std::vector<Eigen::Vector4i> positions{Eigen::Vector4i(7, 7, 7, 7)};
    EXPECT_EQ(entries(maximum(leaf, &positions)), (std::vector<double>{9.0, 4.0}));
    ASSERT_EQ(positions.size(), 3u);
    // The value 9 also occurs at (2, 1, 1), but the earlier pixel is the one reported.
    EXPECT_EQ(positions[1], Eigen::Vector4i(1, 0, 1, 0));
    // The fourth component stays 0 although this maximum belongs to channel 1; the channel follows
    // from the order of the entries.
    EXPECT_EQ(positions[2], Eigen::Vector4i(2, 1, 0, 0));
}

TEST(Reduction, EdgeCasesOfTheValues) {
    struct Case {
        char const* what;
        std::vector<double> values;
        double expected;
    };
    // The expected results follow from replacing the running value only when it is smaller. For
    // NaN, -3, -5 it stays at the lowest double, becomes -3 and then stays. Negative infinity is
    // not above the lowest double, so it is not taken either.
    for (Case const& c :
         {Case{"all NaN", {kNaN, kNaN, kNaN}, kLowest}, Case{"all -inf", {-kInf, -kInf}, kLowest},
          Case{"one +inf", {1.0, kInf, kNaN}, kInf}, Case{"NaN beside numbers", {kNaN, -3.0, -5.0}, -3.0},
          Case{"one pixel", {-7.5}, -7.5}}) {
        SCOPED_TRACE(c.what);
        auto image = typedImage<double>(int(c.values.size()), 1, 1, 1, c.values);
        DoubleLeaf const leaf(*image);
        EXPECT_EQ(maximum(leaf)[0], c.expected);
        std::vector<Eigen::Vector4i> positions;
        EXPECT_EQ(maximum(leaf, &positions)[0], c.expected);
        // The lowest double yields no integer, so a caller can tell it from a usable bound.
        EXPECT_FALSE(ReductionWrapperBase::truncated(kLowest).has_value());
    }
}

TEST(Reduction, NoPixelsNoChannelsAndFewerPixelsThanThreads) {
    auto empty = typedImage<double>(0, 4, 1, 2);
    std::vector<Eigen::Vector4i> positions;
    EXPECT_EQ(entries(maximum(DoubleLeaf(*empty), &positions)), (std::vector<double>{kLowest, kLowest}));
    // Without pixels each channel still gets a position, with -1 in x, y and z.
    EXPECT_EQ(positions, (std::vector<Eigen::Vector4i>(2, Eigen::Vector4i(-1, -1, -1, 0))));
    EXPECT_EQ(entries(maximum(DoubleLeaf(*empty))), (std::vector<double>{kLowest, kLowest}));

    auto noChannels = typedImage<double>(2, 2, 1, 0);
    // Cleared because eval appends; otherwise the entries of the previous call would remain.
    positions.clear();
    EXPECT_EQ(maximum(DoubleLeaf(*noChannels), &positions).size(), 0);
    EXPECT_TRUE(positions.empty());

    // Fewer pixels than threads: some threads of the team have no block.
    int const threads = std::max(omp_get_max_threads(), 4);
    Threading::ParallelTeam::Fixed const team(threads);
    int const pixels = threads - 1;
    std::vector<double> values(pixels);
    // With 4 threads the values are -100, -99 and -98, so a stray 0 from a thread without a block
    // would win and fail the test.
    for (int i = 0; i < pixels; ++i) values[i] = -100.0 + i;
    auto few = typedImage<double>(pixels, 1, 1, 1, values);
    EXPECT_EQ(maximum(DoubleLeaf(*few))[0], values.back());
}

TEST(Reduction, SharedImageOperandsAreConvertedForTheirPixelType) {
    for (int code : {Byte, UnsignedByte, Short, UnsignedShort, Int, UnsignedInt, Float, HalfFloat, Double}) {
        SCOPED_TRACE(code);
        SharedImage image(ImageDescriptor(code, 3, 1, 1, 1));
        image.mem()->setElement(1, 5.0);
        image.mem()->setElement(2, 2.0);
        std::vector<Eigen::Vector4i> positions;
        auto const result = maximum(Array<SharedImage, void>(image) * Scalar<int>(2), &positions);
        EXPECT_EQ(entries(result), (std::vector<double>{10.0}));
        EXPECT_EQ(positions, (std::vector<Eigen::Vector4i>{Eigen::Vector4i(1, 0, 0, 0)}));
    }
}

TEST(Reduction, ColourOverlayColumnBound) {
    // Gray pixels except two coloured ones at x = 1 and x = 3 (row 0); the bound is 3.
    auto colour = typedImage<float>(5, 2, 1, 3, {0.5});
    colour->setValue(1.0f, 1, 0, 0, 0);
    colour->setValue(0.9f, 3, 0, 0, 2);
    SharedImage input(ImageDescriptor(UnsignedShort, 5, 2, 1, 1));
    Array<TypedImage<float>, float> const f(*colour);
    // A gray pixel (0.5, 0.5, 0.5) has length 0.866, which divided by 1.732 gives 0.5 and a
    // deviation of 0. At x = 1 the pixel (1, 0.5, 0.5) gives 0.707 and deviates by 0.293 + 0.207 +
    // 0.207 = 0.707, well above 0.2.
    auto const deviation =
        abs(f.xyz().channelLength().channels({0, 0, 0}) / std::sqrt(3.0) - f.xyz()).channelSum();
    // The comparison counts as 1 or 0, so the product is the column of a coloured pixel and 0
    // elsewhere. The maximum is the rightmost coloured column.
    auto const bound = (deviation > 0.2) * makeCoordinates(input, CoordinateIndex).channels({0});
    ReductionWrapperTpl<ImgOps::max, std::decay_t<decltype(bound)>> const reduction(bound, Selection());
    EXPECT_EQ(reduction.evalImplSharedImage(nullptr)[0], 3.0);
    EXPECT_EQ(ReductionWrapperBase::truncated(reduction.eval(nullptr)[0]), 3);

    // No pixel deviates by more than 10, so every product is 0 and the maximum is 0 rather than
    // the lowest double.
    auto const none = (deviation > 10.0) * makeCoordinates(input, CoordinateIndex).channels({0});
    EXPECT_EQ(maximum(none)[0], 0.0);
}

TEST(Reduction, LeavesThatDoNotFitReadNothing) {
    auto image = typedImage<double>(3, 1, 1, 1, {1.0});
    auto other = typedImage<double>(4, 1, 1, 1, {5.0});
    // The capture has to exist before the reduction runs, so that it receives the message.
    Log::ScopedCapture capture;
    // Widths 3 and 4 do not match, so neither the 1 nor the 5 is read: the result is the lowest
    // double, and the failure is reported as a logged error.
    EXPECT_EQ(maximum(DoubleLeaf(*image) + DoubleLeaf(*other))[0], kLowest);
    EXPECT_TRUE(capture.contains("Image expression not reduced", Log::Error));
}
