/*
 * Assigns arithmetic expressions over typed memory images and checks what ends up in the output:
 * the element each value lands in, the conversion to the stored type, the split over threads and
 * the refusal of unfit operands. A test builds images with typedImage(), wraps them in Array
 * leaves, assigns an expression to the leaf of the output image and then reads the raw elements
 * through pointer(). The conversion tests compare stored numbers, and the refusal test reads the
 * error from a log capture. The thread test shares the static maximum in teamRecordingAdd between
 * assignments, so it must be set to zero before each one.
 */
#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <limits>

#include "host/core/log/Log.h"
#include "host/core/threading/ParallelTeam.h"
#include "imagemath/ImageMath.h"
#include "imagemath/StaticBlock.h"
#include "tests/imagemath/ImageMathFixtures.h"

using namespace Kalvenor;
using namespace Kalvenor::ImageMath;
using namespace Kalvenor::ImageMath::testing;

namespace {

/// a + b with the side effect of recording the largest OpenMP team that evaluated it.
class teamRecordingAdd final : public ImgOps::BinaryImgOpGl {
public:
    // Static, because the expression is built from a temporary functor and the test has no other
    // way to reach the result; atomic, because several threads may raise it at once.
    static std::atomic<int> largestTeam;
    std::string evalString(std::string const& a, std::string const& b) const override { return a + "+" + b; }
    template <typename A, typename B>
    auto operator()(A a, B b) const {
        // Outside a parallel region OpenMP reports a team of 1, so a serial evaluation records 1
        // and stays distinct from the 0 the test starts with.
        int const team = omp_get_num_threads();
        int seen = largestTeam.load();
        // A failed exchange reloads `seen`, so the loop ends as soon as this thread has stored its
        // team or another has stored one at least as large. A spurious failure only costs another
        // turn.
        while (team > seen && !largestTeam.compare_exchange_weak(seen, team)) {
        }
        return a + b;
    }
};
std::atomic<int> teamRecordingAdd::largestTeam{0};

template <typename T>
class TypedAssignment : public ::testing::Test {};

using PixelTypes =
    ::testing::Types<char, unsigned char, short, unsigned short, int, unsigned int, float, double>;
TYPED_TEST_SUITE(TypedAssignment, PixelTypes);

}  // namespace

TYPED_TEST(TypedAssignment, EveryElementGetsTheValueOfItsOwnPositionInEveryType) {
    using T = TypeParam;
    auto a = typedImage<T>(3, 2, 2, 2, {1, 2, 3, 4, 5, 6, 7});
    auto b = typedImage<T>(3, 2, 2, 2, {10, 20, 30});
    auto out = typedImage<T>(3, 2, 2, 2);
    Array<TypedImage<T>, T> target(*out);
    target = Array<TypedImage<T>, T>(*a) + Array<TypedImage<T>, T>(*b) * Scalar<int>(2);
    for (std::size_t i = 0; i < out->elementCount(); ++i) {
        SCOPED_TRACE(i);
        // The expectation is read back from the operand images, so it holds however the lists,
        // shorter than the 24 elements, are spread over them. The largest listed values give 7 + 2
        // * 30 = 67, which fits even a signed char.
        EXPECT_EQ(out->pointer()[i], T(a->pointer()[i] + 2 * b->pointer()[i]));
    }
}

TEST(TypedAssignmentStore, UnsignedByteTableOfTheStoreRules) {
    struct Case {
        double value;
        unsigned char stored;
    };
    double const nan = std::numeric_limits<double>::quiet_NaN();
    // Beyond the 32-bit range and NaN store 0; the ends of the range keep their low bits.
    for (Case c : {Case{2.5, 3}, Case{-2.5, 253}, Case{300.0, 44}, Case{3.9, 4}, Case{-0.5, 255},
                   Case{-0.4, 0}, Case{nan, 0}, Case{3e9, 0}, Case{-2147483648.4, 0}, Case{-2147483648.6, 0},
                   Case{2147483647.4, 255}, Case{2147483647.5, 0}}) {
        SCOPED_TRACE(c.value);
        auto out = typedImage<unsigned char>(2, 2, 1, 1);
        Array<TypedImage<unsigned char>, unsigned char> target(*out);
        // Adding an int zero makes an operator node out of the scalar and leaves its value, NaN
        // included, as it is.
        target = Scalar<double>(c.value) + Scalar<int>(0);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(out->pointer()[i], c.stored);
    }
}

TEST(TypedAssignmentStore, DifferenceOfUnsignedBytesWrapsAndShiftScaleApplyBothWays) {
    auto a = typedImage<unsigned char>(2, 1, 1, 1, {3});
    auto b = typedImage<unsigned char>(2, 1, 1, 1, {5});
    auto out = typedImage<unsigned char>(2, 1, 1, 1);
    Array<TypedImage<unsigned char>, unsigned char> target(*out);
    // The subtraction yields -2, not a clamped 0, and the store keeps its low byte: 256 - 2 = 254.
    target = Array<TypedImage<unsigned char>, unsigned char>(*a) -
             Array<TypedImage<unsigned char>, unsigned char>(*b);
    EXPECT_EQ(out->pointer()[0], 254);

    // Shift 1, scale 2: the value 3 is stored as 8 and read back as 3.
    auto mapped = typedImage<unsigned char>(2, 1, 1, 1, {0}, 1.0, 2.0);
    Array<TypedImage<unsigned char>, unsigned char> mappedLeaf(*mapped);
    // The store gives (3 + 1) * 2 = 8, and reading undoes it in reverse order, 8 / 2 - 1 = 3.
    mappedLeaf = Scalar<int>(3) + Scalar<int>(0);
    EXPECT_EQ(mapped->pointer()[0], 8);
    auto copy = typedImage<float>(2, 1, 1, 1);
    Array<TypedImage<float>, float> copyLeaf(*copy);
    // The float image has no shift or scale of its own, so its raw element shows the value that
    // the mapped leaf delivers.
    copyLeaf = mappedLeaf + Scalar<int>(0);
    EXPECT_EQ(copy->pointer()[0], 3.0f);

    // A float output keeps fractions; an unsigned 32-bit output stores -1 as its largest value.
    copyLeaf = Scalar<double>(0.1) + Scalar<int>(0);
    EXPECT_EQ(copy->pointer()[1], 0.1f);
    auto wide = typedImage<unsigned int>(2, 1, 1, 1);
    Array<TypedImage<unsigned int>, unsigned int> wideLeaf(*wide);
    wideLeaf = Scalar<int>(-1) + Scalar<int>(0);
    EXPECT_EQ(wide->pointer()[0], 4294967295u);
}

TEST(TypedAssignmentStore, ClampedVesselDifferenceTruncatesAndWraps) {
    struct Case {
        float a, b;
        unsigned char stored;
    };
    // The cast truncates where the store rounds: 4.9 - 1.0 is about 3.9 and gives 3. 301 - 0.5 =
    // 300.5 becomes 300 and wraps to 44, and 1 - 5 = -4 is raised to 0 before the cast.
    for (Case c : {Case{4.9f, 1.0f, 3}, Case{301.0f, 0.5f, 44}, Case{1.0f, 5.0f, 0}}) {
        SCOPED_TRACE(c.a);
        auto a = typedImage<float>(1, 1, 1, 1, {c.a});
        auto b = typedImage<float>(1, 1, 1, 1, {c.b});
        auto out = typedImage<float>(1, 1, 1, 1);
        Array<TypedImage<float>, float> target(*out);
        target = cast<unsigned char>(max(cast<float>(Array<TypedImage<float>, float>(*a)) -
                                             cast<float>(Array<TypedImage<float>, float>(*b)),
                                         0.0f));
        // The output is a float image, so the byte values seen here come from the cast node and
        // not from the store.
        EXPECT_EQ(out->pointer()[0], float(c.stored));
    }
}

TEST(TypedAssignmentStore, FirstRangeLabellingIsStrictAndNaNGivesTheBase) {
    double const nan = std::numeric_limits<double>::quiet_NaN();
    auto x = typedImage<double>(5, 1, 1, 1, {1.0, 2.0, 3.0, 4.0, nan});
    auto out = typedImage<unsigned char>(5, 1, 1, 1);
    Array<TypedImage<double>, double> xLeaf(*x);
    Array<TypedImage<unsigned char>, unsigned char> label(*out);
    // The mask is 1 for 2.0 and 3.0 only, giving 7 + 5 * 1 = 12. The bounds 1.0 and 4.0 fail the
    // strict comparisons, and NaN fails both, so these keep 7.
    label = Scalar<int>(7) + Scalar<int>(5) * cast<int>((xLeaf > 1.0) & (xLeaf < 4.0));
    std::vector<int> const expected{7, 12, 12, 7, 7};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(out->pointer()[i], expected[i]) << i;
}

TEST(TypedAssignmentStore, EmptyImagesWriteNothing) {
    // A width of zero leaves no elements although the other sizes are positive; getting past the
    // assignment is the whole check.
    auto out = typedImage<float>(0, 3, 2, 1);
    Array<TypedImage<float>, float> target(*out);
    target = Scalar<double>(1.0) + Scalar<int>(0);
    SUCCEED();
}

TEST(TypedAssignmentThreads, SlicesAreSplitIntoContiguousBlocksInOrder) {
    using internal::StaticBlock;
    std::vector<std::pair<std::int64_t, std::int64_t>> blocks;
    // 10 slices over 4 threads are 2 each with 2 left over, which go to the first two blocks:
    // sizes 3, 3, 2, 2 starting at 0, 3, 6, 8.
    for (int t = 0; t < 4; ++t)
        blocks.emplace_back(StaticBlock::of(10, 4, t).begin, StaticBlock::of(10, 4, t).size);
    EXPECT_EQ(blocks, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 3}, {3, 3}, {6, 2}, {8, 2}}));
    // With fewer slices than threads, the last thread gets an empty block rather than one beyond
    // the end.
    EXPECT_EQ(StaticBlock::of(2, 4, 3).size, 0);
}

TEST(TypedAssignmentThreads, OnlyVolumesOfMoreThanEightSlicesUseSeveralThreads) {
    // Whatever the load: a team of at least two where a team is started.
    Threading::ParallelTeam::Fixed const team(std::max(omp_get_max_threads(), 2));
    struct Case {
        int slices;
        bool threaded;
    };
    for (Case c : {Case{1, false}, Case{8, false}, Case{9, true}}) {
        SCOPED_TRACE(c.slices);
        auto a = typedImage<float>(2, 2, c.slices, 1, {1.0});
        auto out = typedImage<float>(2, 2, c.slices, 1);
        Array<TypedImage<float>, float> target(*out);
        teamRecordingAdd::largestTeam = 0;
        // The node type is written out because operator+ offers no way to pass in the recording
        // functor.
        target = internal::BinaryOpTpl<teamRecordingAdd, Array<TypedImage<float>, float>, Scalar<int>>(
            Array<TypedImage<float>, float>(*a), Scalar<int>(1), teamRecordingAdd());
        EXPECT_EQ(teamRecordingAdd::largestTeam > 1, c.threaded);
        for (std::size_t i = 0; i < out->elementCount(); ++i) ASSERT_EQ(out->pointer()[i], 2.0f);
    }
}

TEST(TypedAssignmentChecks, LeavesOfAnotherSizeOrWithoutImageWriteNothing) {
    auto out = typedImage<float>(2, 2, 1, 1, {5.0});
    auto smaller = typedImage<float>(2, 1, 1, 1);
    auto moreChannels = typedImage<float>(2, 2, 1, 2);
    Array<TypedImage<float>, float> target(*out);
    {
        // Each block has its own capture, so an error logged by one assignment can't satisfy the
        // expectation of the next.
        Log::ScopedCapture capture;
        target = Array<TypedImage<float>, float>(*smaller) + Scalar<int>(1);
        EXPECT_TRUE(capture.contains("Image expression not assigned", Log::Error));
    }
    {
        Log::ScopedCapture capture;
        target = Array<TypedImage<float>, float>(*moreChannels) + Scalar<int>(1);
        EXPECT_TRUE(capture.contains("while the output is", Log::Error));
    }
    {
        Log::ScopedCapture capture;
        Array<TypedImage<float>, float> const missing(nullptr, false, MagFilterNearest, WrapClampToEdge,
                                                      Eigen::Vector4f::Zero(), DeviceStrategyProcessor);
        target = missing + Scalar<int>(1);
        EXPECT_TRUE(capture.contains("no memory image of type float", Log::Error));
    }
    // After three refused assignments all four pixels still hold the initial 5.0, so a refusal
    // must come before the first write.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out->pointer()[i], 5.0f);
}
