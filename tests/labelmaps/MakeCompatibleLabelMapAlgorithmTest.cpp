/*
 * Checks that a label map matching an image set frame by frame can be created from nothing or
 * fitted in place. Without a given map, compute() builds one and takeOutput() hands it over; with
 * one, compute() edits that map directly and the output list stays empty. The tests read status()
 * after compute(): 0 means success, and 1 means the map did not fit and was not changed.
 */
#include <gtest/gtest.h>

#include "labelmaps/MakeCompatibleLabelMapAlgorithm.h"
#include "tests/host/app/FakeAlgorithm.h"
#include "tests/labelmaps/LabelMapsTestSupport.h"

using namespace Kalvenor;

namespace {

// Only the frame count varies. The tests rely on the default image being 8 by 6 pixels with one
// slice.
std::unique_ptr<SharedImageSet> image(int frames) {
    Testing::ImageSetOptions options;
    options.frames = frames;
    return Testing::makeImageSet(options);
}

}  // namespace

TEST(MakeCompatibleLabelMapAlgorithm, CreatesAnEmptyLabelMapFrameByFrame) {
    auto source = image(5);
    Algorithm* created = nullptr;
    ASSERT_TRUE(MakeCompatibleLabelMapAlgorithm::createCompatible(DataList({source.get()}), &created));
    // The raw pointer is owned by the caller, so it is wrapped before a failing assertion can
    // return early.
    std::unique_ptr<Algorithm> algorithm(created);
    algorithm->compute();
    ASSERT_EQ(algorithm->status(), 0);
    auto labels = algorithm->takeOutput().extractFirstImage();
    ASSERT_TRUE(labels);
    EXPECT_EQ(labels->modality(), Data::LABEL);
    ASSERT_EQ(labels->size(), 5);
    for (int f = 0; f < 5; ++f) {
        EXPECT_EQ(labels->img(f)->pixelType(), UnsignedByte) << f;
        EXPECT_EQ(Testing::countOf(*labels, f, 0), 8 * 6) << f;
        EXPECT_TRUE(labels->img(f)->spacing().isApprox(source->img(f)->spacing())) << f;
        EXPECT_TRUE(labels->matrix(f).isApprox(source->matrix(f))) << f;
    }
    EXPECT_TRUE(algorithm->takeOutput().empty()) << "the output is handed out once";
}

TEST(MakeCompatibleLabelMapAlgorithm, AdaptsTheFrameCountOfAGivenLabelMap) {
    // Starting from 3 frames the map has to grow to 5; starting from 7 it has to shrink to 5.
    for (int frames : {3, 7}) {
        auto source = image(5);
        auto labels = Testing::labelMap({8, 6, 1}, frames);
        // Both corners are included, so (1, 1) to (2, 2) paints 2 * 2 = 4 pixels with label 4.
        Testing::fillRect(*labels, 0, 1, 1, 2, 2, 4);
        MakeCompatibleLabelMapAlgorithm algorithm(*source, labels.get());
        algorithm.compute();
        ASSERT_EQ(algorithm.status(), 0) << frames;
        EXPECT_EQ(labels->size(), 5) << frames;
        EXPECT_EQ(Testing::countOf(*labels, 0, 4), 4) << "kept frames keep their labels";
        EXPECT_EQ(Testing::countOf(*labels, 4, 0), 8 * 6) << frames;
        EXPECT_TRUE(labels->matrix(4).isApprox(source->matrix(4))) << frames;
        EXPECT_TRUE(algorithm.takeOutput().empty());
    }
}

TEST(MakeCompatibleLabelMapAlgorithm, AnUnfittingLabelMapIsLeftUntouched) {
    auto source = image(2);
    // The height of 5 against 6 is what makes the map unfit. Its single frame against two would
    // not, since a differing frame count is adapted.
    auto labels = Testing::labelMap({8, 5, 1}, 1);
    MakeCompatibleLabelMapAlgorithm algorithm(*source, labels.get());
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), 1);
    EXPECT_EQ(labels->size(), 1);
    EXPECT_EQ(labels->img()->height(), 5);
}

TEST(MakeCompatibleLabelMapAlgorithm, OffersOneImageOrAnImageWithAFittingLabelMap) {
    auto source = image(2);
    auto labels = Testing::labelMap({8, 6, 1}, 2);
    Testing::ImageSetOptions shortOptions;
    shortOptions.pixelType = 5123;
    auto shorts = Testing::makeImageSet(shortOptions);
    Testing::ImageSetOptions colourOptions;
    colourOptions.pixelType = 5121;
    colourOptions.channels = 3;
    auto colour = Testing::makeImageSet(colourOptions);
    Testing::FakeData other;
    auto accepts = [](std::vector<Data*> items) {
        return MakeCompatibleLabelMapAlgorithm::createCompatible(DataList(items), nullptr);
    };
    EXPECT_TRUE(accepts({source.get()}));
    EXPECT_TRUE(accepts({source.get(), labels.get()}));
    EXPECT_TRUE(accepts({source.get(), labels.get(), &other})) << "two image sets; other items do not count";
    EXPECT_FALSE(accepts({source.get(), shorts.get()}));
    EXPECT_FALSE(accepts({source.get(), colour.get()}));
    // The same map listed twice counts twice, which makes three image sets.
    EXPECT_FALSE(accepts({source.get(), labels.get(), labels.get()}));
    EXPECT_FALSE(accepts({&other}));
}
