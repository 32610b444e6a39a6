#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "imagemath/ImageMath.h"
#include "tests/imagemath/ImageMathFixtures.h"

using namespace Kalvenor;
using namespace Kalvenor::ImageMath;
using namespace Kalvenor::ImageMath::testing;

namespace {

/// Image sizes around the lengths that the assignment loops cut at (512 elements per store, 256
/// per run, vectors of 2 to 8 elements), with odd widths whose rows end in partial vectors, and
/// more than eight slices, so that several threads share the slices.
struct Size {
    int width;
    int height;
    int slices;
};
std::vector<Size> const sizes = {{1, 1, 1},   {3, 1, 1},   {7, 3, 2},   {17, 5, 9},
                                 {255, 2, 1}, {257, 1, 3}, {513, 2, 9}, {1031, 1, 1}};

/// Signed values with fractions and halves (which integer stores round away from zero), and for
/// floating pixels the values whose conversions are edge cases: zeros of both signs, infinities,
/// NaN, numbers beyond the float and 32-bit ranges and subnormal floats.
template <typename T>
std::vector<double> values(int seed) {
    std::vector<double> result;
    // Unsigned pixels take the values from 0 up (a negative double has no unsigned conversion).
    double const offset = std::is_unsigned_v<T> ? 0.0 : -13.0;
    for (int i = 0; i < 29; ++i) result.push_back(0.5 * ((i * 37 + seed * 11) % 61) + offset);
    if (std::is_floating_point_v<T>) {
        double const inf = std::numeric_limits<double>::infinity();
        for (double special : {-0.0, 0.0, inf, -inf, std::numeric_limits<double>::quiet_NaN(), 3e38, -3e38,
                               5e9, -5e9, 1e-40, -1e-42, 2147483647.5, -2147483648.5})
            result.insert(result.begin() + (seed * 5 + int(result.size())) % int(result.size()), special);
    }
    return result;
}

/// Assigns `expr` to a fresh output of T with the widest instructions and with the baseline ones,
/// and expects the two outputs to be the same bytes.
template <typename T, typename E>
void expectSameBothWays(E const& expr, Size size, int channels, double shift = 0.0, double scale = 1.0) {
    auto widest = typedImage<T>(size.width, size.height, size.slices, channels, {0.0}, shift, scale);
    auto baseline = typedImage<T>(size.width, size.height, size.slices, channels, {0.0}, shift, scale);
    MemoryLeaf<T> widestLeaf(*widest);
    MemoryLeaf<T> baselineLeaf(*baseline);
    internal::assignTyped(widestLeaf, expr, internal::Instructions::Widest);
    internal::assignTyped(baselineLeaf, expr, internal::Instructions::Baseline);
    ASSERT_EQ(widest->byteSize(), baseline->byteSize());
    for (std::size_t i = 0; i < widest->elementCount(); ++i) {
        if (std::memcmp(widest->pointer() + i, baseline->pointer() + i, sizeof(T)) != 0)
            FAIL() << "element " << i << ": " << double(widest->pointer()[i]) << " against "
                   << double(baseline->pointer()[i]);
    }
}

template <typename T>
class InstructionSet : public ::testing::Test {};

using PixelTypes =
    ::testing::Types<char, unsigned char, short, unsigned short, int, unsigned int, float, double>;
TYPED_TEST_SUITE(InstructionSet, PixelTypes);

}  // namespace

TYPED_TEST(InstructionSet, ElementwiseTreesStoreTheSameElements) {
    using T = TypeParam;
    for (Size const size : sizes) {
        for (int channels : {1, 3}) {
            SCOPED_TRACE(::testing::Message() << size.width << "x" << size.height << "x" << size.slices
                                              << " x " << channels << " channels");
            auto a = typedImage<T>(size.width, size.height, size.slices, channels, values<T>(1));
            auto b = typedImage<T>(size.width, size.height, size.slices, channels, values<T>(2));
            // The same images with a value mapping, read through it.
            auto mapped =
                typedImage<T>(size.width, size.height, size.slices, channels, values<T>(3), 1.5, 0.25);
            MemoryLeaf<T> const aLeaf(*a);
            MemoryLeaf<T> const bLeaf(*b);
            MemoryLeaf<T> const mappedLeaf(*mapped);
            expectSameBothWays<T>(aLeaf * Scalar<float>(2.0f) + bLeaf, size, channels);
            expectSameBothWays<T>(aLeaf * Scalar<float>(2.0f) + bLeaf, size, channels, -3.0, 0.5);
            expectSameBothWays<T>(abs(aLeaf - mappedLeaf) / 3.0, size, channels);
            expectSameBothWays<T>(max(aLeaf, 1.5) * Scalar<int>(3) - bLeaf, size, channels);
            expectSameBothWays<T>(cast<int>((aLeaf > -2.5) & (bLeaf < 4.0)) + cast<float>(mappedLeaf), size,
                                  channels);
            expectSameBothWays<T>(cast<unsigned char>(aLeaf * Scalar<double>(37.25)), size, channels, 0.5,
                                  4.0);
        }
    }
}

TYPED_TEST(InstructionSet, OutputThatIsAlsoAnOperandIsUpdatedTheSameWay) {
    using T = TypeParam;
    for (Size const size : sizes) {
        SCOPED_TRACE(::testing::Message() << size.width << "x" << size.height << "x" << size.slices);
        auto a = typedImage<T>(size.width, size.height, size.slices, 2, values<T>(4));
        auto widest = typedImage<T>(size.width, size.height, size.slices, 2, values<T>(5));
        auto baseline = typedImage<T>(size.width, size.height, size.slices, 2, values<T>(5));
        MemoryLeaf<T> widestLeaf(*widest);
        MemoryLeaf<T> baselineLeaf(*baseline);
        MemoryLeaf<T> const aLeaf(*a);
        internal::assignTyped(widestLeaf, widestLeaf * Scalar<int>(2) + aLeaf,
                              internal::Instructions::Widest);
        internal::assignTyped(baselineLeaf, baselineLeaf * Scalar<int>(2) + aLeaf,
                              internal::Instructions::Baseline);
        EXPECT_EQ(std::memcmp(widest->pointer(), baseline->pointer(), widest->byteSize()), 0);
    }
}

TYPED_TEST(InstructionSet, ChannelNodesStoreTheSameElements) {
    using T = TypeParam;
    for (Size const size : sizes) {
        SCOPED_TRACE(::testing::Message() << size.width << "x" << size.height << "x" << size.slices);
        auto colour = typedImage<T>(size.width, size.height, size.slices, 4, values<T>(6));
        auto triple = typedImage<T>(size.width, size.height, size.slices, 3, values<T>(7), -1.0, 2.0);
        auto mask = typedImage<unsigned char>(size.width, size.height, size.slices, 2, {0, 1, 7, 200, 3});
        auto gray = typedImage<T>(size.width, size.height, size.slices, 1, values<T>(8));
        MemoryLeaf<T> const colourLeaf(*colour);
        MemoryLeaf<T> const tripleLeaf(*triple);
        MemoryLeaf<unsigned char> const maskLeaf(*mask);
        MemoryLeaf<T> const grayLeaf(*gray);
        expectSameBothWays<T>(abs(colourLeaf.xyz()).channelSum(), size, 1);
        expectSameBothWays<T>(abs(tripleLeaf).channelSum() - grayLeaf, size, 1, 2.0, 0.5);
        expectSameBothWays<T>(colourLeaf.channels({3, 1}).channelLength(), size, 1);
        expectSameBothWays<T>(grayLeaf * maskLeaf.channels({1}), size, 1);
        expectSameBothWays<T>(
            abs(colourLeaf.xyz().channelLength().channels({0, 0, 0}) / 1.75 - tripleLeaf.xyz()).channelSum(),
            size, 1);
        // Several output channels are computed element by element.
        expectSameBothWays<T>(colourLeaf.channels({2, 0, 1}) - tripleLeaf * maskLeaf.channels({0, 0, 1}),
                              size, 3);
    }
}
