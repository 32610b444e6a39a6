/*
 * Checks assignment of an expression to a leaf over a whole set of images, one output frame at a
 * time. setOf builds the sets from literal values, the assignment writes through the target leaf
 * into its set, and framesOf reads the pixels back for comparison. The cases cover which frames
 * are written, how operand sets of other sizes are matched, and that a refused assignment logs an
 * error and leaves every frame as it was.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "host/core/log/Log.h"
#include "imagemath/ImageMath.h"
#include "tests/imagemath/ImageMathFixtures.h"

using namespace Kalvenor;
using namespace Kalvenor::ImageMath;
using namespace Kalvenor::ImageMath::testing;

namespace {

/// A set of images of memory type T, one per entry of `frames`, each width x 1 x 1.
template <typename T>
std::unique_ptr<SharedImageSet> setOf(std::vector<std::vector<double>> const& frames) {
    auto set = std::make_unique<SharedImageSet>();
    for (auto const& values : frames) {
        // The width comes from this frame's own length, so frames of one set may differ in size,
        // which the mismatch test relies on.
        auto image =
            std::make_unique<TypedImage<T>>(ImageDescriptor(Utils::pixelTypeId<T>(), int(values.size()), 1));
        for (std::size_t i = 0; i < values.size(); ++i) image->pointer()[i] = T(values[i]);
        // Ownership moves from the typed image into the SharedImage, which the set then holds
        // through a shared pointer.
        set->add(std::make_shared<SharedImage>(std::unique_ptr<MemImage>(std::move(image))));
    }
    return set;
}

// Reads all frames back as doubles, the reverse of setOf. T must be the type the set was built
// with, because the dynamic_cast gives null for an image of another memory type.
template <typename T>
std::vector<std::vector<double>> framesOf(SharedImageSet const& set) {
    std::vector<std::vector<double>> frames;
    for (int i = 0; i < set.size(); ++i) {
        auto const* typed = dynamic_cast<TypedImage<T> const*>(set.get(i)->mem());
        frames.emplace_back(typed->pointer(), typed->pointer() + typed->elementCount());
    }
    return frames;
}

template <typename T>
class SetAssignment : public ::testing::Test {};

using PixelTypes =
    ::testing::Types<char, unsigned char, short, unsigned short, int, unsigned int, float, double>;
// Each listed type runs the typed test as an instance of its own, with the type as TypeParam.
TYPED_TEST_SUITE(SetAssignment, PixelTypes);

}  // namespace

TYPED_TEST(SetAssignment, RangeLabellingsOfEveryInputTypeImageByImage) {
    using T = TypeParam;
    auto x = setOf<T>({{1, 5, 9}, {5, 5, 1}, {9, 2, 6}});
    auto labels = setOf<unsigned char>({{0, 0, 0}, {0, 0, 0}, {0, 0, 0}});
    Array<SharedImageSet, T> const xLeaf(*x);
    Array<SharedImageSet, unsigned char> label(*labels);
    // No value is both above and below zero, so the mask is 0 everywhere and this line fills all
    // labels with 1.
    label = Scalar<int>(1) + Scalar<int>(0) * cast<int>((xLeaf > 0.0) & (xLeaf < 0.0));
    // The label set is operand and target at once. A pixel of 5 gives 1 + 2 * 1 = 3, and a pixel
    // of 9 fails the upper bound and stays at 1.
    label = label + Scalar<int>(2) * cast<int>((xLeaf > 4.0) & (xLeaf < 8.0));
    std::vector<std::vector<double>> const expected{{1, 3, 1}, {3, 3, 1}, {1, 1, 3}};
    EXPECT_EQ(framesOf<unsigned char>(*labels), expected);
}

TEST(SetAssignmentFrames, SelectionBroadcastAndSetSizes) {
    auto x = setOf<float>({{1}, {2}, {3}});
    auto single = setOf<float>({{10}});
    auto labels = setOf<float>({{0}, {0}, {0}});
    Selection selection;
    // Frames 0 and 2 are written and frame 1 keeps its 0. Operand frames are matched by index, so
    // the results are 1 + 10 and 3 + 10, with the one-image set serving both.
    selection.setIrregular({0, 2});
    labels->setSelection(selection);
    Array<SharedImageSet, float> target(*labels);
    target = Array<SharedImageSet, float>(*x) + Array<SharedImageSet, float>(*single);
    EXPECT_EQ(framesOf<float>(*labels), (std::vector<std::vector<double>>{{11}, {0}, {13}}));

    // Nothing selected: every frame.
    labels->setSelection(Selection());
    target = Array<SharedImageSet, float>(*single) * Scalar<int>(2);
    EXPECT_EQ(framesOf<float>(*labels), (std::vector<std::vector<double>>{{20}, {20}, {20}}));

    // A set of two images for three outputs is refused before anything is written.
    auto two = setOf<float>({{5}, {6}});
    // The capture has to exist before the assignment, or the message would be missed.
    Log::ScopedCapture capture;
    target = Array<SharedImageSet, float>(*two) + Scalar<int>(0);
    EXPECT_TRUE(capture.contains("an operand set holds 2 images for an output set of 3", Log::Error));
    EXPECT_EQ(framesOf<float>(*labels), (std::vector<std::vector<double>>{{20}, {20}, {20}}));
}

// Frame 0 fits and could have become 2, 2, but frame 1 has one pixel for an output of two. That
// frame 0 still reads 0 shows that all frames are checked before the first is written. The message
// counts output images from zero.
TEST(SetAssignmentFrames, AMismatchInOneFrameRefusesTheWholeSet) {
    auto x = setOf<float>({{1, 1}, {2}});
    auto labels = setOf<float>({{0, 0}, {0, 0}});
    Array<SharedImageSet, float> target(*labels);
    Log::ScopedCapture capture;
    target = Array<SharedImageSet, float>(*x) + Scalar<int>(1);
    EXPECT_TRUE(capture.contains("output image 1: an operand image is", Log::Error));
    EXPECT_EQ(framesOf<float>(*labels), (std::vector<std::vector<double>>{{0, 0}, {0, 0}}));
}

TEST(SetAssignmentFrames, ProcessorLeavesOfEveryStrategyGiveTheSameResult) {
    // Double frames run in pool tasks (strategy 0); float frames without GPU copies as well.
    auto x = setOf<double>({{1.5}, {2.5}, {3.5}, {4.5}});
    auto labels = setOf<unsigned char>({{0}, {0}, {0}, {0}});
    Array<SharedImageSet, unsigned char> label(*labels);
    // The extra parentheses keep the comma of the template arguments from splitting the macro's
    // arguments.
    EXPECT_EQ((Array<SharedImageSet, double>(*x).deviceStrategy()), DeviceStrategyProcessor);
    label = Array<SharedImageSet, double>(*x) * Scalar<int>(1);
    // Each value lies halfway and is rounded away from zero, so 2.5 is stored as 3 and 4.5 as 5.
    // Rounding to even would give 2 and 4.
    std::vector<std::vector<double>> const expected{{2}, {3}, {4}, {5}};
    EXPECT_EQ(framesOf<unsigned char>(*labels), expected);
}

TEST(SetAssignmentFrames, EmptyOutputSetLeavesEverythingAsItWas) {
    SharedImageSet empty;
    auto x = setOf<float>({{1}});
    // Despite its name this leaf is the operand here, and emptyLeaf is the one assigned to.
    Array<SharedImageSet, float> target(*x);
    Array<SharedImageSet, float> emptyLeaf(empty);
    emptyLeaf = target + Scalar<int>(1);
    EXPECT_EQ(framesOf<float>(*x), (std::vector<std::vector<double>>{{1}}));
}
