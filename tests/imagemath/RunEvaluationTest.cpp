#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include "imagemath/ImageMath.h"
#include "tests/imagemath/ImageMathFixtures.h"
#include "tests/imagemath/ProbeExpr.h"

using namespace Kalvenor;
using namespace Kalvenor::ImageMath;
using namespace Kalvenor::ImageMath::testing;

namespace {

// Rows longer than one run and not a multiple of it, so that rows end in a partial run; more than
// eight slices, so that assignments split them between threads.
constexpr int kWidth = 300;
constexpr int kHeight = 2;
constexpr int kSlices = 9;

/// A ramp of signed values with fractions, distinct between neighbouring elements and channels.
std::vector<double> ramp(int count) {
    std::vector<double> values(count);
    for (int i = 0; i < count; ++i) values[i] = 0.375 * ((i * 37) % 101) - 17.0;
    return values;
}

/// Images of the test size: a colour image of four float channels, a gray image of floats, an 8-bit
/// mask with a value mapping, and the shared image whose coordinates the trees read.
class RunEvaluation : public ::testing::Test {
protected:
    std::unique_ptr<TypedImage<float>> colour = typedImage<float>(kWidth, kHeight, kSlices, 4, ramp(997));
    std::unique_ptr<TypedImage<float>> gray = typedImage<float>(kWidth, kHeight, kSlices, 1, ramp(389));
    std::unique_ptr<TypedImage<unsigned char>> mask =
        typedImage<unsigned char>(kWidth, kHeight, kSlices, 2, {0, 1, 7, 200, 3}, 1.5, 0.5);
    std::unique_ptr<SharedImage> input =
        std::make_unique<SharedImage>(ImageDescriptor(UnsignedShort, kWidth, kHeight, kSlices, 1));
    MemoryLeaf<float> const colourLeaf{*colour};
    MemoryLeaf<float> const grayLeaf{*gray};
    MemoryLeaf<unsigned char> const maskLeaf{*mask};

    /// A coordinate leaf of `input` with the given kind, or its linear form.
    Coordinates<SharedImage const> coordinates(CoordinateType type, bool linear = false) const {
        auto const source = makeCoordinates(*input, type);
        return Coordinates<SharedImage const>(source.imageDescriptors(), source.matrices(),
                                              source.inverseMatrices(),
                                              Eigen::Vector4d(0.5, -2.0, 3.25, 0.125), linear, type);
    }

    /// Assigns `expr` to a one-channel image of T with the given value mapping and expects every
    /// element to be the tree's value at that element alone, stored by the same rule.
    template <typename T, typename E>
    void expectAssignedAsAlone(E const& expr, double shift = 0.0, double scale = 1.0) {
        auto out = typedImage<T>(kWidth, kHeight, kSlices, 1, {0.0}, shift, scale);
        MemoryLeaf<T> target(*out);
        target = expr;
        for (int z = 0; z < kSlices; ++z) {
            for (int y = 0; y < kHeight; ++y) {
                for (int x = 0; x < kWidth; ++x) {
                    std::int64_t const i = (std::int64_t(z) * kHeight + y) * kWidth + x;
                    T const expected = internal::storeValue<T>(
                        internal::evaluate(expr, i, Eigen::Vector4i(x, y, z, 0)), false, shift, scale);
                    ASSERT_EQ(out->pointer()[i], expected) << x << "," << y << "," << z;
                }
            }
        }
    }

    /// Expects the whole-image maximum of every channel to be the largest of the tree's values at
    /// each element alone, and the same as the scan that also finds the positions.
    template <typename E>
    void expectMaximumAsAlone(E const& expr) {
        int const channels = expr.imgDesc().channels;
        Eigen::VectorXd expected =
            Eigen::VectorXd::Constant(channels, -std::numeric_limits<double>::infinity());
        for (int z = 0; z < kSlices; ++z)
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x)
                    for (int c = 0; c < channels; ++c) {
                        std::int64_t const pixel = (std::int64_t(z) * kHeight + y) * kWidth + x;
                        double const value = static_cast<double>(
                            internal::evaluate(expr, pixel * channels + c, Eigen::Vector4i(x, y, z, c)));
                        expected[c] = std::max(expected[c], value);
                    }
        auto const reduction = maxOverPixels(expr);
        EXPECT_EQ(reduction.eval(nullptr), expected);
        std::vector<Eigen::Vector4i> positions;
        EXPECT_EQ(reduction.eval(&positions), expected);
    }
};

}  // namespace

TEST_F(RunEvaluation, ChannelNodesAssignTheValuesOfSingleElements) {
    double const divisor = std::sqrt(3.0);
    auto const columnBound =
        (abs(colourLeaf.xyz().channelLength().channels({0, 0, 0}) / divisor - colourLeaf.xyz()).channelSum() >
         4.0) *
        makeCoordinates(*input, CoordinateIndex).channels({0});
    expectAssignedAsAlone<double>(columnBound);
    expectAssignedAsAlone<double>(colourLeaf.xyz().channelLength());
    expectAssignedAsAlone<float>(abs(colourLeaf.xyz()).channelSum());
    // A reduction of all channels reads no position and runs over whole slices.
    expectAssignedAsAlone<float>(colourLeaf.channelSum() - grayLeaf);
    // A mapped 8-bit mask of two channels.
    expectAssignedAsAlone<double>(grayLeaf * maskLeaf.channels({1}) + colourLeaf.channels({3}));
    expectAssignedAsAlone<int>(cast<int>(colourLeaf.channels({2, 0}).channelLength() * Scalar<int>(3)), 0.5,
                               4.0);
    expectAssignedAsAlone<unsigned char>(maskLeaf.channelSum() + Scalar<int>(250), -2.0, 1.0);
}

TEST_F(RunEvaluation, CoordinateLeavesAssignTheValuesOfSingleElements) {
    struct Case {
        CoordinateType type;
        bool linear;
        std::vector<std::size_t> channels;
    };
    for (Case const& c : {Case{CoordinateIndex, false, {0}}, Case{CoordinateIndex, false, {2}},
                          Case{CoordinateScaledIndex, false, {0}}, Case{CoordinateScaledIndex, false, {1}},
                          Case{CoordinateImage, false, {0}}, Case{CoordinateMatrix, false, {1}},
                          Case{CoordinateIndex, false, {3}}, Case{CoordinateIndex, true, {1}}}) {
        SCOPED_TRACE(::testing::Message()
                     << c.type << " linear " << c.linear << " channel " << c.channels[0]);
        expectAssignedAsAlone<double>(grayLeaf + coordinates(c.type, c.linear).channels(c.channels));
    }
}

TEST_F(RunEvaluation, MaximaOfChannelNodesAreThoseOfSingleElements) {
    double const divisor = std::sqrt(3.0);
    expectMaximumAsAlone(
        (abs(colourLeaf.xyz().channelLength().channels({0, 0, 0}) / divisor - colourLeaf.xyz()).channelSum() >
         4.0) *
        makeCoordinates(*input, CoordinateIndex).channels({0}));
    // Three channels reduced one after the other, each read at a stride of three.
    expectMaximumAsAlone(abs(colourLeaf.channels({2, 0, 1}) - colourLeaf.channels({3, 3, 3})));
    expectMaximumAsAlone(colourLeaf.channelSum() * Scalar<int>(-1));
    expectMaximumAsAlone(coordinates(CoordinateScaledIndex).channels({0, 1, 2}));
}

TEST(RunEvaluationProbe, RepeatedChannelOfAComputedOperandIsComputedOncePerRun) {
    ImageDescriptor const layout(Float, 5, 3, 1, 2);
    ProbeExpr const probe(layout, {7, 8});
    auto const sum = (probe + Scalar<int>(0)).channels({1, 1, 1}).channelSum();
    using Prepared = internal::Evaluator<std::decay_t<decltype(sum)>>;
    static_assert(internal::computesRuns<Prepared>);
    Prepared evaluator(sum);
    // Pixels 1 to 4 of row 2: the operand's channel 1 of each, read once for the three channels.
    internal::Run const run{11, 1, Eigen::Vector4i(1, 2, 0, 0), 4};
    auto const values = [&](Prepared& prepared) {
        std::vector<double> result;
        for (int k = 0; k < 4; ++k) result.push_back(prepared.template at<false>(k));
        return result;
    };
    evaluator.prepare(run);
    EXPECT_EQ(values(evaluator), std::vector<double>(4, 24.0));
    EXPECT_EQ(probe.record->indices, (std::vector<std::int64_t>{23, 25, 27, 29}));
    EXPECT_EQ(probe.record->positions.front(), Eigen::Vector4i(1, 2, 0, 1));
    EXPECT_EQ(probe.record->positions.back(), Eigen::Vector4i(4, 2, 0, 1));
    // The same run again reads nothing; a copy of the evaluator holds no values and reads again.
    evaluator.prepare(run);
    EXPECT_EQ(values(evaluator), std::vector<double>(4, 24.0));
    EXPECT_EQ(probe.record->indices.size(), 4u);
    Prepared copy = evaluator;
    copy.prepare(run);
    EXPECT_EQ(values(copy), std::vector<double>(4, 24.0));
    EXPECT_EQ(probe.record->indices.size(), 8u);
    // The next pixels are read anew.
    evaluator.prepare(internal::Run{10, 1, Eigen::Vector4i(0, 2, 0, 0), 2});
    EXPECT_EQ(probe.record->indices.size(), 10u);
    EXPECT_EQ(probe.record->indices.back(), 23);
}
