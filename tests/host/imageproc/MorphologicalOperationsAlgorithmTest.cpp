/*
 * Tests dilation, erosion, opening and closing with ball and city-block elements, from
 * hand-counted shapes to brute-force maxima and a comparison of binary with grey-level filters. A
 * typical test builds a small frame with filledSet and passes it through run, which configures the
 * algorithm, computes out of place and hands back the first output set. The voxels are then read
 * through pixels, counted with countSet or listed with Testing::elements. Tests of refusals,
 * in-place work and creation drive the algorithm object themselves. ballOffsets and inBall state
 * the ball's geometry separately, so results are checked against a definition and not against the
 * algorithm itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "host/core/log/Log.h"
#include "host/data/image/TypedImage.h"
#include "host/data/model/DataList.h"
#include "host/imageproc/ItkOperations.h"
#include "host/imageproc/MorphologicalOperationsAlgorithm.h"
#include "tests/host/imageproc/FrameValues.h"

using namespace Kalvenor;
using Testing::filledSet;

namespace {

using Offset = Eigen::Vector3i;

/// Offsets of the digital ball of radius r: |d| <= r + 0.5 (within the plane z = 0 when `flat`).
std::vector<Offset> ballOffsets(int r, bool flat = false) {
    std::vector<Offset> offsets;
    int const rz = flat ? 0 : r;
    // The half-pixel margin rounds the ball out. For r = 1 the bound is 2.25, which admits squared
    // norms 0, 1 and 2: 19 voxels in a volume, or the full 3 x 3 square in a plane.
    for (int z = -rz; z <= rz; ++z)
        for (int y = -r; y <= r; ++y)
            for (int x = -r; x <= r; ++x)
                if (x * x + y * y + z * z <= (r + 0.5) * (r + 0.5)) offsets.emplace_back(x, y, z);
    return offsets;
}

// Applies the bound of ballOffsets to a single offset. The tests use it both for the object being
// dilated and for the element, so the two functions must keep the same margin.
bool inBall(Offset const& d, int r) {
    return d.squaredNorm() <= (r + 0.5) * (r + 0.5);
}

/// Runs the morphology on `set` and returns the first output set (or null).
std::unique_ptr<SharedImageSet> run(SharedImageSet& set, int mode, int size, int distance = 0) {
    MorphologicalOperationsAlgorithm morphology(set);
    morphology.setOpMode(mode);
    morphology.setOpSize(size);
    morphology.setDistance(distance);
    // Out of place, the input keeps its pixels, so a test can run several operations on one set
    // and compare the output with it.
    morphology.setInPlace(false);
    morphology.compute();
    // A fatal ASSERT cannot be used in a function that returns a value, so a bad status is only
    // recorded here. Callers therefore test the returned pointer with ASSERT_TRUE before they read
    // pixels.
    EXPECT_EQ(morphology.status(), 0);
    return morphology.takeOutput().extractFirstImage();
}

// The cast is unchecked, so this is only for sets whose first frame holds unsigned char. Float
// results go through Testing::elements instead. The reference points into the set, which must
// outlive it.
TypedImage<unsigned char> const& pixels(SharedImageSet const& set) {
    return static_cast<TypedImage<unsigned char> const&>(*set.mem(0));
}

// Counts foreground of whatever value, so a frame filled with 3 counts the same as one filled with
// 1.
int countSet(TypedImage<unsigned char> const& image) {
    int count = 0;
    for (std::size_t i = 0; i < image.elementCount(); ++i) count += image.pointer()[i] != 0;
    return count;
}

}  // namespace

TEST(MorphologicalOperationsAlgorithm, APointDilatedByRadiusTwoIsTheBallOfEightyOneVoxels) {
    Offset const centre(7, 6, 5);
    // The comparison yields a bool that is stored as 1. The point is the middle of the 15 x 13 x
    // 11 frame, so a ball of radius 2 stays clear of the border and no voxel of it is cut off.
    auto set = filledSet<unsigned char>({15, 13, 11},
                                        [&](int x, int y, int z) { return Offset(x, y, z) == centre; });
    auto dilated = run(*set, MorphologicalOperationsAlgorithm::Dilation, 2);
    ASSERT_TRUE(dilated);
    auto const& result = pixels(*dilated);
    // |d|^2 <= 6.25: 1 + 6 (norm 1) + 12 (2) + 8 (3) + 6 (4) + 24 (5) + 24 (6) voxels.
    EXPECT_EQ(countSet(result), 81);
    // With the total fixed at 81 above, finding each of the 81 offsets set also proves that
    // nothing outside the ball is set.
    for (Offset const& d : ballOffsets(2))
        EXPECT_EQ(result.value(7 + d.x(), 6 + d.y(), 5 + d.z()), 1) << d.transpose();

    // Eroding the ball by the same radius leaves the point.
    auto eroded = run(*dilated, MorphologicalOperationsAlgorithm::Erosion, 2);
    ASSERT_TRUE(eroded);
    // The centre is the only position where a ball of radius 2 fits inside an equal ball; one step
    // to either side pushes a voxel out.
    EXPECT_EQ(countSet(pixels(*eroded)), 1);
    EXPECT_EQ(pixels(*eroded).value(7, 6, 5), 1);
}

TEST(MorphologicalOperationsAlgorithm, ABallDilatedByRadiusRIsItsMinkowskiSumWithTheBallOfR) {
    Offset const centre(8, 8, 8);
    // Together the radii reach 5 voxels along an axis, from 3 to 13 around the centre 8, so the
    // 17-voxel frame holds the whole sum and border handling plays no part.
    int const radius = 3, r = 2;
    auto set = filledSet<unsigned char>(
        {17, 17, 17}, [&](int x, int y, int z) { return inBall(Offset(x, y, z) - centre, radius) ? 5 : 0; });
    auto dilated = run(*set, MorphologicalOperationsAlgorithm::Dilation, r);
    ASSERT_TRUE(dilated);
    auto const& result = pixels(*dilated);
    std::vector<Offset> const element = ballOffsets(r);
    int mismatches = 0;
    for (int z = 0; z < 17; ++z)
        for (int y = 0; y < 17; ++y)
            for (int x = 0; x < 17; ++x) {
                // A voxel p belongs to the Minkowski sum when some element offset d leads back
                // into the object, that is when p - d lies in the ball of radius 3.
                bool covered = false;
                for (Offset const& d : element)
                    covered = covered || inBall(Offset(x, y, z) - d - centre, radius);
                // The object's value 5 must come through, not just a set flag. Summing the
                // mismatches gives one failure message instead of up to 17 * 17 * 17 = 4913.
                mismatches += result.value(x, y, z) != (covered ? 5 : 0);
            }
    EXPECT_EQ(mismatches, 0);
    // Pose and spacing must be carried over to the new set, or the result would no longer overlay
    // its input.
    EXPECT_EQ(dilated->matrix(), set->matrix());
    EXPECT_EQ(dilated->img(0)->spacing(), set->img(0)->spacing());
}

TEST(MorphologicalOperationsAlgorithm, TwoDimensionalFramesStayInTheirSlice) {
    // The single pixel sits at the middle of a 9 x 9 slice. The largest element below has size 3
    // and reaches from 1 to 7, so the counts are those of the complete element.
    auto set = filledSet<unsigned char>({9, 9, 1}, [](int x, int y, int) { return x == 4 && y == 4; });
    struct Case {
        int distance, size, count;
    } const cases[] = {
        {MorphologicalOperationsAlgorithm::Euclidean, 1, 9},   // |d| <= 1.5: the 3 x 3 square
        {MorphologicalOperationsAlgorithm::CityBlock, 1, 5},   // the cross
        {MorphologicalOperationsAlgorithm::CityBlock, 3, 25},  // 1 + 4 + 8 + 12
    };
    for (Case const& c : cases) {
        auto dilated = run(*set, MorphologicalOperationsAlgorithm::Dilation, c.size, c.distance);
        ASSERT_TRUE(dilated);
        // The element must not add slices to a flat frame, whatever its size.
        EXPECT_EQ(dilated->img(0)->dimensions(), Eigen::Vector3i(9, 9, 1));
        EXPECT_EQ(countSet(pixels(*dilated)), c.count) << c.distance << " " << c.size;
    }
}

TEST(MorphologicalOperationsAlgorithm, CityBlockSizesAddUpOverPasses) {
    auto set = filledSet<unsigned char>({21, 21, 21}, [](int x, int y, int z) {
        return (x == 10 && y == 10 && z == 10) || (x == 12 && y == 9 && z == 10);
    });
    // Diamonds add exactly: a step count of at most 5 can be split into at most 2 and at most 3.
    // Digital balls do not: two passes of radius 1 reach (2, 2, 0) with squared norm 8, beyond the
    // 6.25 of radius 2. The points lie far enough inside for size 5 to stay within 0..20.
    auto once =
        run(*set, MorphologicalOperationsAlgorithm::Dilation, 5, MorphologicalOperationsAlgorithm::CityBlock);
    auto first =
        run(*set, MorphologicalOperationsAlgorithm::Dilation, 2, MorphologicalOperationsAlgorithm::CityBlock);
    auto twice = run(*first, MorphologicalOperationsAlgorithm::Dilation, 3,
                     MorphologicalOperationsAlgorithm::CityBlock);
    ASSERT_TRUE(once && twice);
    EXPECT_EQ(Testing::elements(pixels(*once)), Testing::elements(pixels(*twice)));
}

TEST(MorphologicalOperationsAlgorithm, OpeningRemovesSpecksAndClosingFillsHoles) {
    // A 5 x 5 block at (3..7, 3..7), a hole at its centre and a lone pixel at (0, 10).
    auto set = filledSet<unsigned char>({11, 11, 1}, [](int x, int y, int) {
        bool const block = x >= 3 && x <= 7 && y >= 3 && y <= 7 && !(x == 5 && y == 5);
        return block || (x == 0 && y == 10);
    });
    auto opened =
        run(*set, MorphologicalOperationsAlgorithm::Opening, 1, MorphologicalOperationsAlgorithm::CityBlock);
    auto closed = run(*set, MorphologicalOperationsAlgorithm::Closing, 1);
    ASSERT_TRUE(opened && closed);
    EXPECT_EQ(pixels(*opened).value(0, 10), 0);
    EXPECT_EQ(pixels(*opened).value(3, 3), 0);  // the cross cannot sit on the block's corner
    // The cross centred on (4, 4) covers (4, 4), (3, 4), (5, 4), (4, 3) and (4, 5). All five are
    // set and none is the hole, so (4, 4) survives the erosion and the dilation brings (4, 3)
    // back.
    EXPECT_EQ(pixels(*opened).value(4, 3), 1);
    EXPECT_EQ(pixels(*closed).value(5, 5), 1);
    // Dilation spreads the lone pixel to x 0..1, y 9..10. The erosion then finds every in-frame
    // neighbour of (0, 10) set and keeps it, as positions outside the frame do not count against
    // it.
    EXPECT_EQ(pixels(*closed).value(0, 10), 1);
    // The 24 pixels of the block, the filled hole and the lone pixel; the closing may add nothing
    // else.
    EXPECT_EQ(countSet(pixels(*closed)), 26);
}

TEST(MorphologicalOperationsAlgorithm, TheBorderNeitherGrowsNorErodes) {
    auto full = filledSet<unsigned char>({6, 5, 4}, [](int, int, int) { return 3; });
    auto eroded = run(*full, MorphologicalOperationsAlgorithm::Erosion, 2);
    ASSERT_TRUE(eroded);
    // If positions outside the frame counted as 0, none of the 120 voxels would survive: with only
    // 4 slices, each voxel has one of the two offsets (0, 0, 2) and (0, 0, -2) outside.
    EXPECT_EQ(countSet(pixels(*eroded)), 6 * 5 * 4);
    auto empty = filledSet<unsigned char>({6, 5, 4}, [](int, int, int) { return 0; });
    auto dilated = run(*empty, MorphologicalOperationsAlgorithm::Dilation, 2);
    ASSERT_TRUE(dilated);
    // The opposite case: the outside must not act as a bright value that a dilation pulls into the
    // frame.
    EXPECT_EQ(countSet(pixels(*dilated)), 0);
}

TEST(MorphologicalOperationsAlgorithm, InPlaceWritesIntoTheFrameAndGreyLevelsTakeTheMaximum) {
    auto set = filledSet<float>({5, 1, 1}, [](int x, int, int) { return x == 1 ? 2.5 : x == 3 ? 7.0 : 0.0; });
    MemImage const* frame = set->mem(0);
    MorphologicalOperationsAlgorithm morphology(*set);
    morphology.setInPlace(true);
    morphology.setOpMode(MorphologicalOperationsAlgorithm::Dilation);
    morphology.setOpSize(1);
    morphology.compute();
    EXPECT_EQ(morphology.status(), 0);
    // In place there is no new set to hand over, so an empty output together with status 0 means
    // success here.
    EXPECT_TRUE(morphology.takeOutput().empty());
    // The frame object stays the same and only its pixels change, so pointers to it that were
    // taken before the run remain valid.
    EXPECT_EQ(set->mem(0), frame);
    // The row 0, 2.5, 0, 7, 0 is dilated by one pixel. Index 2 lies between both peaks and takes
    // the larger one, 7.
    EXPECT_EQ(Testing::elements(*frame), (std::vector<double>{2.5, 2.5, 7, 7, 7}));
}

TEST(MorphologicalOperationsAlgorithm, RefusesInvalidSettingsWithoutOutput) {
    auto set = filledSet<unsigned char>({4, 4, 1}, [](int x, int, int) { return x; });
    struct Case {
        int mode, size, distance;
    } const cases[] = {{4, 1, 0}, {-1, 1, 0}, {0, -1, 0}, {0, 1, 2}};
    // Each row spoils one setting and keeps the other two valid: mode 4, mode -1, size -1 and
    // distance 2. A refusal can thus be traced to a single check.
    for (Case const& c : cases) {
        MorphologicalOperationsAlgorithm morphology(*set);
        morphology.setOpMode(c.mode);
        morphology.setOpSize(c.size);
        morphology.setDistance(c.distance);
        // The capture has to exist before compute runs, or the error message would be missed.
        Log::ScopedCapture capture;
        morphology.compute();
        EXPECT_EQ(morphology.status(), 2);
        EXPECT_TRUE(capture.contains("Invalid settings", Log::Error));
        EXPECT_TRUE(morphology.takeOutput().empty());
    }
    MorphologicalOperationsAlgorithm noInput(nullptr);
    noInput.compute();
    // A missing input has its own status, 3, apart from the 2 of invalid settings.
    EXPECT_EQ(noInput.status(), 3);
}

TEST(MorphologicalOperationsAlgorithm, IsCompatibleWithExactlyOneImageSet) {
    auto first = filledSet<unsigned char>({2, 2, 1}, [](int, int, int) { return 0; });
    auto second = filledSet<unsigned char>({2, 2, 1}, [](int, int, int) { return 0; });
    SharedImageSet empty;
    Algorithm* created = nullptr;
    EXPECT_FALSE(
        MorphologicalOperationsAlgorithm::createCompatible(DataList({first.get(), second.get()}), &created));
    EXPECT_FALSE(MorphologicalOperationsAlgorithm::createCompatible(DataList({&empty}), &created));
    // The refused calls must leave the pointer as it was, so that a caller can tell that it has
    // nothing to delete.
    EXPECT_EQ(created, nullptr);
    ASSERT_TRUE(MorphologicalOperationsAlgorithm::createCompatible(DataList({first.get()}), &created));
    // The created algorithm belongs to the caller; the unique_ptr takes it over at once so that it
    // is freed when the test ends.
    std::unique_ptr<Algorithm> owned(created);
    EXPECT_NE(dynamic_cast<MorphologicalOperationsAlgorithm*>(owned.get()), nullptr);
    // A null target only asks whether the data would be accepted; nothing is created.
    EXPECT_TRUE(MorphologicalOperationsAlgorithm::createCompatible(DataList({first.get()}), nullptr));
}

// Byte masks holding only 0 and 1 take the binary filters; their results are those of the
// grey-level filters, taken here on a float copy of the same mask, for dilation and erosion, both
// element shapes, flat and solid radii, and objects on the border.
TEST(ItkMorphology, BinaryMasksGiveTheGreyLevelResult) {
    struct Case {
        Eigen::Vector3i dims;
        Eigen::Vector3i radius;
        ItkOperations::StructuringElement element;
    };
    for (Case const& c : {Case{{23, 17, 1}, {1, 1, 0}, ItkOperations::CityBlock},
                          Case{{23, 17, 1}, {2, 3, 0}, ItkOperations::Ball},
                          Case{{14, 12, 9}, {1, 1, 1}, ItkOperations::Ball},
                          Case{{14, 12, 9}, {2, 1, 3}, ItkOperations::CityBlock},
                          Case{{22, 20, 18}, {4, 4, 4}, ItkOperations::Ball}}) {
        TypedImage<unsigned char> mask(c.dims);
        TypedImage<float> wide(c.dims);
        // The seed depends only on the case, for example 23 * 17 * 1 + 2 = 393 for the first, so a
        // failure comes back with the same pixels.
        std::mt19937 random(unsigned(c.dims.prod() + c.radius.sum()));
        // A block from the border to beyond the middle, and sparse specks.
        Eigen::Vector3i const block = (c.dims * 2) / 3;
        for (int z = 0; z < c.dims.z(); ++z)
            for (int y = 0; y < c.dims.y(); ++y)
                for (int x = 0; x < c.dims.x(); ++x) {
                    // For 23 x 17 x 1 the block limit is (15, 11, 0), inclusive, so the block
                    // touches the border at the origin and ends inside the frame on the far sides.
                    bool const inBlock = x <= block.x() && y <= block.y() && z <= block.z();
                    // The condition before the question mark is the whole of the "or". Because it
                    // short-circuits, a random number is drawn only outside the block, where about
                    // one pixel in 40 becomes a speck.
                    unsigned char const on = inBlock || random() % 40 == 0 ? 1 : 0;
                    mask.setValue(on, x, y, z);
                    wide.setValue(on, x, y, z);
                }
        for (ItkOperations::Morphology operation : {ItkOperations::Dilate, ItkOperations::Erode}) {
            auto const binary = ItkOperations::morphology(mask, operation, c.radius, c.element);
            auto const grey = ItkOperations::morphology(wide, operation, c.radius, c.element);
            ASSERT_TRUE(binary && grey);
            ASSERT_EQ(binary->elementCount(), grey->elementCount());
            std::size_t ones = 0;
            for (std::uint64_t i = 0; i < binary->elementCount(); ++i) {
                ASSERT_EQ(binary->element(i), grey->element(i)) << c.dims.transpose() << " op " << operation;
                ones += binary->element(i) != 0.0;
            }
            // Two empty or two completely filled results would agree trivially; these bounds make
            // sure that the comparison had edges to compare.
            EXPECT_GT(ones, 0u);
            EXPECT_LT(ones, binary->elementCount());
        }
    }
}

TEST(MorphologicalOperationsAlgorithm, BinaryLabelMapsGetWhatTheGreyLevelFilterGives) {
    // An unsigned 8-bit map of 0 and one value goes through the toolkit's binary filters; the same
    // pixels stored as floats go through its grey-level filters. Both must agree pixel by pixel, at
    // the border too, for every mode, radius and element, in a volume and in a 2D frame, with content
    // spread to the border or kept to a block inside.
    struct Case {
        Eigen::Vector3i dims;
        Eigen::Vector3i blockStart, blockEnd;  // where the speckle lies
        bool borderBlock;                      // plus a solid block at the corner
    } const cases[] = {
        {{19, 14, 11}, {0, 0, 0}, {18, 13, 10}, true},
        {{23, 17, 1}, {0, 0, 0}, {22, 16, 0}, true},
        {{25, 21, 17}, {8, 6, 5}, {15, 12, 10}, false},
    };
    for (Case const& c : cases) {
        // The seed is reset for each case, so its speckle does not depend on the cases run before
        // it.
        std::srand(7);
        std::vector<int> speckle;
        // The noise is drawn once, ahead of time, because value is evaluated separately for the
        // byte and the float set and must give both the same pixels.
        for (int i = 0; i < c.dims.prod(); ++i) speckle.push_back(std::rand() % 100 < 12 ? 1 : 0);
        auto value = [&](int x, int y, int z) {
            Eigen::Vector3i const p(x, y, z);
            bool const inBlock =
                (p.array() >= c.blockStart.array()).all() && (p.array() <= c.blockEnd.array()).all();
            // The index runs fastest along x, then y, then z. In the 19 x 14 x 11 case, (1, 1, 1)
            // maps to (1 * 14 + 1) * 19 + 1 = 286.
            bool const speck = inBlock && speckle[std::size_t((z * c.dims.y() + y) * c.dims.x() + x)];
            // The label is 6 and not 1, so the result must carry the label itself and not just a 0
            // or 1 mask. The corner block extends through all slices.
            return (speck || (c.borderBlock && x < 8 && y < 9)) ? 6 : 0;
        };
        auto binary = filledSet<unsigned char>(c.dims, value);
        auto grey = filledSet<float>(c.dims, value);
        for (int mode : {0, 1, 2, 3})
            for (int size : {1, 2, 3}) {
                SCOPED_TRACE(testing::Message()
                             << c.dims.transpose() << " mode " << mode << " size " << size);
                auto fast = run(*binary, mode, size);
                auto reference = run(*grey, mode, size);
                ASSERT_TRUE(fast && reference);
                std::vector<double> const expected = Testing::elements(*reference->mem(0));
                EXPECT_EQ(Testing::elements(*fast->mem(0)), expected);
                // The shortcut must not change the pixel type, which a comparison of values as
                // doubles would not notice.
                EXPECT_EQ(fast->mem(0)->pixelType(), UnsignedByte);
            }
    }
}

// The largest useful size is the distance between opposite corners, at which an element centred on
// one corner reaches the other. City block adds the extents, 15 + 15 + 7 = 37; the Euclidean
// length is rounded up, 22.3 to 23, while an exact 4 stays 4. A single pixel needs no reach at
// all.
TEST(MorphologicalOperationsAlgorithm, TheLargestEffectiveSizeReachesAcrossTheFrame) {
    struct Case {
        Offset dimensions;
        int distance, size;
    } const cases[] = {
        {{16, 16, 8}, MorphologicalOperationsAlgorithm::Euclidean, 23},  // |(15, 15, 7)| = 22.3
        {{16, 16, 8}, MorphologicalOperationsAlgorithm::CityBlock, 37},
        {{16, 16, 1}, MorphologicalOperationsAlgorithm::Euclidean, 22},  // |(15, 15)| = 21.2
        {{5, 1, 1}, MorphologicalOperationsAlgorithm::Euclidean, 4},
        {{1, 1, 1}, MorphologicalOperationsAlgorithm::CityBlock, 0},
    };
    for (Case const& c : cases)
        EXPECT_EQ(MorphologicalOperationsAlgorithm::largestEffectiveSize(c.dimensions, c.distance), c.size)
            << c.dimensions.transpose() << " " << c.distance;
}

// Sizes beyond the frame give the result of the largest effective size, at its cost: a grey
// frame's extremes spread over all of it, for each mode and element.
TEST(MorphologicalOperationsAlgorithm, SizesBeyondTheFrameGiveTheResultOfTheFrame) {
    auto set = filledSet<unsigned char>({16, 16, 8},
                                        [](int x, int y, int z) { return (x * 7 + y * 3 + z * 11) % 23; });
    for (int distance :
         {MorphologicalOperationsAlgorithm::Euclidean, MorphologicalOperationsAlgorithm::CityBlock})
        for (int mode :
             {MorphologicalOperationsAlgorithm::Dilation, MorphologicalOperationsAlgorithm::Erosion,
              MorphologicalOperationsAlgorithm::Closing}) {
            int const largest = MorphologicalOperationsAlgorithm::largestEffectiveSize({16, 16, 8}, distance);
            auto bounded = run(*set, mode, largest, distance);
            // The largest int leaves no room to add to or square the size, so it has to be bounded
            // before such arithmetic.
            auto huge = run(*set, mode, std::numeric_limits<int>::max(), distance);
            ASSERT_TRUE(bounded && huge);
            EXPECT_EQ(Testing::elements(*huge->mem(0)), Testing::elements(*bounded->mem(0))) << mode;
            // The pattern takes values from 0 at (0, 0, 0) to 22 at (0, 0, 2). Dilation fills the
            // frame with 22 and the erosion in a closing cannot lower a constant frame, so only
            // plain erosion ends at 0.
            double const expected = mode == MorphologicalOperationsAlgorithm::Erosion ? 0 : 22;
            EXPECT_EQ(Testing::elements(*huge->mem(0)), std::vector<double>(16 * 16 * 8, expected)) << mode;
        }
}

// An element longer than the frame along some axes acts as itself: the maximum over the in-frame
// pixels of the ball (the diamond), pixel by pixel.
TEST(MorphologicalOperationsAlgorithm, ElementsLongerThanTheFrameActAsThemselves) {
    Offset const size(9, 7, 3);
    auto value = [](int x, int y, int z) { return (x * 5 + y * 11 + z * 7) % 13; };
    auto set = filledSet<unsigned char>(size, value);
    for (int distance :
         {MorphologicalOperationsAlgorithm::Euclidean, MorphologicalOperationsAlgorithm::CityBlock}) {
        // Size 5 spans 11 pixels, more than the frame has along each axis, yet from a corner it
        // does not cover everything: the opposite corner is sqrt(64 + 36 + 4) = 10.2 away.
        // Replacing the element by the whole frame would therefore be wrong here.
        int const r = 5;
        auto dilated = run(*set, MorphologicalOperationsAlgorithm::Dilation, r, distance);
        ASSERT_TRUE(dilated);
        for (int z = 0; z < size.z(); ++z)
            for (int y = 0; y < size.y(); ++y)
                for (int x = 0; x < size.x(); ++x) {
                    // Zero is a valid start for the maximum, since the values lie in 0..12 and the
                    // pixel itself is always inside the element.
                    int expected = 0;
                    for (int w = 0; w < size.z(); ++w)
                        for (int v = 0; v < size.y(); ++v)
                            for (int u = 0; u < size.x(); ++u) {
                                Offset const d(u - x, v - y, w - z);
                                // The ball has the half-pixel margin of inBall, whereas the
                                // diamond compares the sum of steps with r directly.
                                bool const inside = distance == MorphologicalOperationsAlgorithm::Euclidean
                                                        ? inBall(d, r)
                                                        : d.cwiseAbs().sum() <= r;
                                if (inside) expected = std::max(expected, value(u, v, w));
                            }
                    ASSERT_EQ(pixels(*dilated).value(x, y, z), expected)
                        << x << "," << y << "," << z << " " << distance;
                }
    }
}
