/*
 * Masks small hand-computed images with ApplyMaskAlgorithm and checks pixels, geometry, status and
 * output list. Masks come in by three routes: as a second image set, as a mask attached to a
 * frame, and as one shared image used for several frames. A run either goes through
 * createCompatible and configure with property keys, or builds the algorithm directly and sets its
 * members, and then calls compute before status and takeOutput are read. In these tests status 0
 * means success, 2 a mask that does not fit, and 3 a missing mask or input.
 */
#include <gtest/gtest.h>

#include <vector>

#include "host/core/log/Log.h"
#include "host/data/mask/CroppingMask.h"
#include "host/imageproc/ApplyMaskAlgorithm.h"
#include "tests/host/imageproc/FrameValues.h"

using namespace Kalvenor;
using Testing::elements;
using Testing::filledSet;

namespace {

using Values = std::vector<double>;

/// A 4 x 3 ramp (value 1 + x + 4 y) and a mask keeping columns 1 and 2 of rows 1 and 2.
std::unique_ptr<SharedImageSet> ramp() {
    return filledSet<unsigned short>({4, 3, 1}, [](int x, int y, int) { return 1 + x + 4 * y; });
}
// Kept pixels hold 3 rather than 1, so the tests also show that a mask value other than 1 keeps a
// pixel and does not scale it.
std::unique_ptr<SharedImageSet> innerMask() {
    return filledSet<unsigned char>({4, 3, 1},
                                    [](int x, int y, int) { return x >= 1 && x <= 2 && y >= 1 ? 3 : 0; });
}
// Storage order runs along x first, so pixel (1, 1) is element 1 + 4 * 1 = 5 and holds 1 + 1 + 4 =
// 6. The other kept elements are 6, 9 and 10.
Values const maskedRamp = {0, 0, 0, 0, 0, 6, 7, 0, 0, 10, 11, 0};

}  // namespace

TEST(ApplyMaskAlgorithm, ZeroesEverythingOutsideTheMaskInPlaceOrIntoANewSet) {
    for (bool createNew : {false, true}) {
        SCOPED_TRACE(createNew);
        auto image = ramp();
        image->setModality(Data::CT);
        auto mask = innerMask();
        // createCompatible hands back a raw pointer; the unique_ptr below takes ownership, so it
        // must be wrapped before anything can leave the test.
        Algorithm* created = nullptr;
        ASSERT_TRUE(ApplyMaskAlgorithm::createCompatible(DataList({image.get(), mask.get()}), &created));
        std::unique_ptr<Algorithm> algorithm(created);
        Properties settings{{"Crop automatically", false}, {"Create new image", createNew}};
        algorithm->configure(&settings);
        // Taken before compute, so the in-place branch can tell that the frame still uses the same
        // object and was not given a replacement.
        MemImage const* before = image->mem(0);
        algorithm->compute();
        EXPECT_EQ(algorithm->status(), 0);
        OwningDataList output = algorithm->takeOutput();
        if (createNew) {
            std::unique_ptr<SharedImageSet> result = output.extractFirstImage();
            ASSERT_TRUE(result);
            EXPECT_EQ(elements(*result->mem(0)), maskedRamp);
            EXPECT_EQ(result->modality(), Data::CT);
            EXPECT_EQ(result->matrix(0), image->matrix(0));
            EXPECT_EQ(image->mem(0)->element(0), 1.0) << "the input stays as it was";
        } else {
            // An in-place run reports its result only through the input set, so the output list
            // stays empty.
            EXPECT_EQ(output.size(), 0);
            EXPECT_EQ(image->mem(0), before) << "the frame keeps its memory image";
            EXPECT_EQ(elements(*image->mem(0)), maskedRamp);
        }
    }
}

TEST(ApplyMaskAlgorithm, CroppingKeepsTheKeptPixelsWhereTheyWere) {
    auto image = ramp();
    auto mask = innerMask();
    // World position of the first kept pixel. After cropping, that pixel becomes (0, 0, 0), and it
    // must still map to this point, which requires the frame's geometry to shift with the crop.
    Eigen::Vector3d const world = image->get(0)->pixelToWorld(Eigen::Vector3d(1, 1, 0));
    ApplyMaskAlgorithm algorithm(image.get(), mask.get());
    // createNewImage is left at its default here, and the result arrives through takeOutput while
    // the input stays usable for the second run below.
    algorithm.cropAutomatically.setValue(true);
    algorithm.compute();
    ASSERT_EQ(algorithm.status(), 0);
    std::unique_ptr<SharedImageSet> result = algorithm.takeOutput().extractFirstImage();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->img(0)->dimensions(), Eigen::Vector3i(2, 2, 1));
    EXPECT_EQ(elements(*result->mem(0)), (Values{6, 7, 10, 11}));
    EXPECT_TRUE(result->get(0)->pixelToWorld(Eigen::Vector3d(0, 0, 0)).isApprox(world, 1e-12));

    // Nothing kept: the frame keeps its size, all zero.
    auto empty = filledSet<unsigned char>({4, 3, 1}, [](int, int, int) { return 0; });
    // An all-zero mask has no bounding box to crop to. The algorithm then falls back to the full 4
    // x 3 frame, giving 12 zeros instead of an empty image.
    ApplyMaskAlgorithm nothing(image.get(), empty.get());
    nothing.cropAutomatically.setValue(true);
    nothing.compute();
    std::unique_ptr<SharedImageSet> zeros = nothing.takeOutput().extractFirstImage();
    ASSERT_TRUE(zeros);
    EXPECT_EQ(zeros->img(0)->dimensions(), Eigen::Vector3i(4, 3, 1));
    EXPECT_EQ(elements(*zeros->mem(0)), Values(12, 0.0));
}

TEST(ApplyMaskAlgorithm, AFrameCanCarryItsOwnMaskAndEveryChannelIsMasked) {
    // Two channels per pixel make 3 * 2 * 2 = 12 elements, with the channels of a pixel stored
    // next to each other.
    auto image = Testing::makeImageSet(Float, {3, 2, 1}, 1, 0, 2);
    for (std::size_t i = 0; i < 12; ++i) image->mem(0)->setElement(i, double(i + 1));
    // With a null second argument the call only answers whether the data fits and creates nothing.
    EXPECT_FALSE(ApplyMaskAlgorithm::createCompatible(DataList({image.get()}), nullptr))
        << "no mask attached";
    auto box = std::make_shared<CroppingMask>(Eigen::Vector3i(3, 2, 1));
    // The borders are margins removed at the low and high ends: x loses its first column and y its
    // last row, leaving x = 1..2 and y = 0. That is elements 2 to 5, with values 3 to 6.
    box->setBorder({1, 0, 0}, {0, 1, 0});
    image->get(0)->setMask(box);
    Algorithm* created = nullptr;
    ASSERT_TRUE(ApplyMaskAlgorithm::createCompatible(DataList({image.get()}), &created));
    std::unique_ptr<Algorithm> algorithm(created);
    Properties inPlace{{"Create new image", false}};
    algorithm->configure(&inPlace);
    algorithm->compute();
    EXPECT_EQ(algorithm->status(), 0);
    // Pixels (1, 0) and (2, 0) are inside; both channels of the others are 0.
    EXPECT_EQ(elements(*image->mem(0)), (Values{0, 0, 3, 4, 5, 6, 0, 0, 0, 0, 0, 0}));
}

TEST(ApplyMaskAlgorithm, OneMaskImageServesEveryFrame) {
    auto image = Testing::makeImageSet(UnsignedByte, {2, 1, 1}, 3);
    for (int i = 0; i < 3; ++i) {
        image->mem(i)->setElement(0, 9);
        image->mem(i)->setElement(1, 9);
    }
    // This is a single image, not a set, so it has no frame of its own to pair with frames 1 and
    // 2; it has to be reused for all three.
    auto mask = std::make_shared<SharedImage>(Testing::makeMemImage(UnsignedByte, {2, 1, 1}));
    mask->mem()->setElement(1, 1);
    ApplyMaskAlgorithm algorithm(image.get(), mask);
    algorithm.createNewImage.setValue(false);
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(elements(*image->mem(i)), (Values{0, 9})) << i;
}

TEST(ApplyMaskAlgorithm, MissingOrMisfittingMasksChangeNothing) {
    auto image = ramp();
    auto wide = filledSet<unsigned char>({5, 3, 1}, [](int, int, int) { return 1; });
    // The capture must exist before the first compute, because the count below covers the errors
    // of all three failing runs.
    Log::ScopedCapture capture;
    ApplyMaskAlgorithm misfit(image.get(), wide.get());
    misfit.createNewImage.setValue(false);
    misfit.compute();
    EXPECT_EQ(misfit.status(), 2);
    ApplyMaskAlgorithm unmasked(image.get());
    unmasked.compute();
    EXPECT_EQ(unmasked.status(), 3);
    ApplyMaskAlgorithm noInput(nullptr);
    noInput.compute();
    EXPECT_EQ(noInput.status(), 3);
    // The empty search text matches any message, so this asks for exactly one error per failing
    // run.
    EXPECT_EQ(capture.count("", Log::Error), 3);
    EXPECT_EQ(image->mem(0)->element(0), 1.0);
    EXPECT_EQ(misfit.takeOutput().size(), 0);
}
