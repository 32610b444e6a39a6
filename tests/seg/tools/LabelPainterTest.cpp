// Settings and targets of the label painter; the painting passes are in LabelPainterPaintTest.
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "SegToolsTestSupport.h"
#include "host/core/log/Log.h"
#include "seg/tools/LabelPainter.h"

using namespace Kalvenor;
using namespace Kalvenor::SegTesting;
using Seg::LabelPainter;

namespace {

// The tests talk to the painter only through its public setters, getters and signals, so
// `emissions` is their shared way to pin down how noisy a setter is. The base fixture comes from
// the support header, as does `makeImageAndLabels`, which supplies matching image and label pairs.
class LabelPainterTest : public SegGlTest {
protected:
    /// How often `settingsChanged` fires during `change`.
    int emissions(LabelPainter& painter, std::function<void()> const& change) {
        int count = 0;
        auto connection = painter.settingsChanged.connect(nullptr, [&count] { ++count; });
        change();
        // The slot holds a reference to the local `count`, and callers reuse one painter for many
        // measurements. Leaving it connected would let a later signal write to a variable that no
        // longer exists.
        connection->disconnect();
        return count;
    }
};

}  // namespace

TEST_F(LabelPainterTest, NewPainterHasTheDocumentedDefaults) {
    LabelPainter painter;
    EXPECT_EQ(painter.label(), 1);
    EXPECT_EQ(painter.radiusPixels(), 5.0f);
    EXPECT_EQ(painter.radiusMM(), 0.0f) << "no input image to convert with";
    EXPECT_EQ(painter.adaptiveness(), 0.0f);
    EXPECT_TRUE(painter.filter());
    EXPECT_EQ(painter.filterKernelSize(), 9);
    EXPECT_FALSE(painter.filterInput());
    EXPECT_EQ(painter.filterInputIterations(), 50);
    EXPECT_TRUE(painter.useWindowLevel());
    EXPECT_TRUE(painter.sampleOnPath());
    EXPECT_FALSE(painter.isMatrixIgnored());
    // The counter is an `int` because an `unsigned char` would wrap from 255 to 0 and the loop
    // would never end.
    for (int value = 0; value < 256; ++value) EXPECT_FALSE(painter.preserveLabel((unsigned char)value));
    EXPECT_EQ(painter.stencil(), nullptr);
    EXPECT_EQ(painter.inputImage(), nullptr);
}

// Pixels are millimetres divided by the smallest spacing that counts for the frame, so one radius
// in millimetres gives a different pixel radius per image.
TEST_F(LabelPainterTest, RadiusConvertsWithTheSmallestSpacingOfTheFocusedFrame) {
    struct Case {
        Eigen::Vector3i dims;
        Eigen::Vector3d spacing;
        float radiusMM;
        float pixels;
    };
    // 2D frames ignore the z spacing; volumes take all three.
    Case const cases[] = {
        {{6, 5, 1}, {0.5, 0.25, 1.0}, 2.0f, 8.0f},
        {{6, 5, 1}, {0.5, 0.25, 0.1}, 2.0f, 8.0f},
        {{6, 5, 3}, {0.5, 0.4, 0.2}, 2.0f, 10.0f},
    };
    // In the first row 2.0 / 0.25 = 8. The second row has the smaller z spacing 0.1, which would
    // give 20 if a single-slice image counted it, yet 8 is expected. The third row has three
    // slices, so z = 0.2 counts and 2.0 / 0.2 = 10.
    for (Case const& c : cases) {
        auto scene = makeImageAndLabels(c.dims, c.spacing);
        LabelPainter painter;
        ASSERT_TRUE(painter.setCurrent(scene.image.get(), scene.labels.get()));
        painter.setRadiusMM(c.radiusMM);
        EXPECT_FLOAT_EQ(painter.radiusPixels(), c.pixels) << c.spacing.transpose();
        EXPECT_FLOAT_EQ(painter.radiusMM(), c.radiusMM);
        // Feeding the computed pixel radius back in must reproduce the millimetre value, so the
        // two units stay in step whichever setter was called last.
        painter.setRadiusPixels(c.pixels);
        EXPECT_FLOAT_EQ(painter.radiusMM(), c.radiusMM) << "the pixel radius converts back";
    }

    auto scene = makeImageAndLabels({6, 5, 1}, {0.5, 0.25, 1.0});
    LabelPainter painter;
    ASSERT_TRUE(painter.setCurrent(scene.image.get(), scene.labels.get()));
    // A non-zero radius is set first so that the zeros below must come from the later calls: the
    // negative pixel radius is clamped to 0 and also replaces the 2.0 mm, and NaN millimetres
    // count as 0.
    painter.setRadiusMM(2.0f);
    painter.setRadiusPixels(-3.0f);
    EXPECT_EQ(painter.radiusPixels(), 0.0f);
    EXPECT_EQ(painter.radiusMM(), 0.0f) << "the millimetre radius is forgotten";
    painter.setRadiusMM(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(painter.radiusMM(), 0.0f);
    EXPECT_EQ(painter.radiusPixels(), 0.0f);
}

TEST_F(LabelPainterTest, AdaptivenessIsClampedToTheUnitRange) {
    LabelPainter painter;
    struct Case {
        float given;
        float stored;
    };
    Case const cases[] = {{0.3f, 0.3f},
                          {1.7f, 1.0f},
                          {1.0f, 1.0f},
                          {-0.2f, 0.0f},
                          {std::numeric_limits<float>::quiet_NaN(), 1.0f}};
    for (Case const& c : cases) {
        EXPECT_EQ(emissions(painter, [&] { painter.setAdaptiveness(c.given); }), 1);
        EXPECT_EQ(painter.adaptiveness(), c.stored) << c.given;
    }
}

// Setters fall into two groups. The first six rows emit even when handed the value already held,
// such as label 1 or radius 5; the filter and matrix setters compare first and stay silent if
// nothing changes.
TEST_F(LabelPainterTest, SettersEmitAsDocumented) {
    LabelPainter painter;
    struct Case {
        char const* what;
        std::function<void()> change;
        int emitted;
    };
    // The rows share one painter and run top to bottom, so order matters: "setFilter off again"
    // expects 0 only because the row before it switched the filter off, and each "unchanged" row
    // relies on the defaults still being in place.
    Case const cases[] = {
        {"setLabel", [&] { painter.setLabel(1); }, 1},
        {"setRadiusPixels", [&] { painter.setRadiusPixels(5.0f); }, 1},
        {"setRadiusMM", [&] { painter.setRadiusMM(1.0f); }, 1},
        {"setUseWindowLevel", [&] { painter.setUseWindowLevel(true); }, 1},
        {"setSampleOnPath", [&] { painter.setSampleOnPath(true); }, 1},
        {"setPreserveLabel", [&] { painter.setPreserveLabel(3, false); }, 1},
        {"setFilter unchanged", [&] { painter.setFilter(true); }, 0},
        {"setFilter off", [&] { painter.setFilter(false); }, 1},
        {"setFilter off again", [&] { painter.setFilter(false); }, 0},
        {"setIgnoreMatrix unchanged", [&] { painter.setIgnoreMatrix(false); }, 0},
        {"setIgnoreMatrix on", [&] { painter.setIgnoreMatrix(true); }, 1},
        {"setFilterKernelSize unchanged", [&] { painter.setFilterKernelSize(9); }, 0},
        {"setFilterKernelSize", [&] { painter.setFilterKernelSize(5); }, 1},
        {"setFilterInput unchanged", [&] { painter.setFilterInput(false); }, 0},
        {"setFilterInput on", [&] { painter.setFilterInput(true); }, 1},
        {"setFilterInputIterations unchanged", [&] { painter.setFilterInputIterations(50); }, 0},
        {"setFilterInputIterations", [&] { painter.setFilterInputIterations(10); }, 1},
        {"createFilterInputProgram", [&] { painter.createFilterInputProgram(); }, 0},
    };
    for (Case const& c : cases) EXPECT_EQ(emissions(painter, c.change), c.emitted) << c.what;
    EXPECT_FALSE(painter.filter());
    EXPECT_EQ(painter.filterKernelSize(), 5);
    EXPECT_EQ(painter.filterInputIterations(), 10);

    // 255 is the highest label an unsigned byte can hold; checking 254 as well shows that the flag
    // is kept per label and does not spill onto its neighbour.
    painter.setPreserveLabel(255, true);
    EXPECT_TRUE(painter.preserveLabel(255));
    EXPECT_FALSE(painter.preserveLabel(254));
}

TEST_F(LabelPainterTest, SetCurrentRefusesMismatchedTargetsWithoutChangingAnything) {
    auto scene = makeImageAndLabels({8, 6, 3}, {1.0, 1.0, 1.0});
    LabelPainter painter;
    ASSERT_TRUE(painter.setCurrent(scene.image.get(), scene.labels.get()));

    // Builds a label set in which every property that `setCurrent` is tested on can be varied, so
    // a row can match the 8 x 6 x 3 scene in all but the property under test.
    auto labelsLike = [&](Eigen::Vector3i dims, Eigen::Vector3d spacing, int pixelType, int channels,
                          int modality) {
        Testing::ImageSetOptions options;
        options.dims = dims;
        options.spacing = spacing;
        options.pixelType = pixelType;
        options.channels = channels;
        options.modality = modality;
        return Testing::makeImageSet(options);
    };
    Eigen::Vector3d const unit(1.0, 1.0, 1.0);
    double const nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::unique_ptr<SharedImageSet> labels;
        char const* message;
    };
    // The NaN row guards the form of the spacing comparison: every ordered comparison with NaN is
    // false, so a check that only asks whether the difference is too large would accept it.
    Case cases[] = {
        {labelsLike({8, 6, 2}, unit, UnsignedByte, 1, Data::LABEL),
         "Label map and input image do not have the same dimensions"},
        // Spacing is tested before the modality.
        {labelsLike({8, 6, 3}, {1.0, 1.0, 2.0}, UnsignedByte, 1, 0),
         "Label map and input image do not have the same spacing"},
        {labelsLike({8, 6, 3}, {1.0, nan, 1.0}, UnsignedByte, 1, Data::LABEL),
         "Label map and input image do not have the same spacing"},
        {labelsLike({8, 6, 3}, unit, UnsignedByte, 1, 0), "Label map must be of modality LABEL"},
        {labelsLike({8, 6, 3}, unit, UnsignedShort, 1, Data::LABEL), "Label map must be of format U8"},
        {labelsLike({8, 6, 3}, unit, UnsignedByte, 2, Data::LABEL), "Label map must have 1 channel"},
    };
    // Connected after the accepted `setCurrent` above, so the counter sees only what the refused
    // calls emit, which must be nothing.
    int changes = 0;
    auto connection = painter.settingsChanged.connect(nullptr, [&changes] { ++changes; });
    for (Case& c : cases) {
        // A fresh capture per row keeps warnings of earlier rows out of the count; two rows expect
        // the same spacing message.
        Log::ScopedCapture capture;
        EXPECT_FALSE(painter.setCurrent(scene.image.get(), c.labels.get()));
        EXPECT_EQ(capture.count(c.message, Log::Warning), 1) << c.message;
        EXPECT_EQ(painter.labelMap(), scene.labels.get());
    }
    {
        // Both half-empty combinations share this capture, hence two warnings. Passing null for
        // both is a valid call that clears the targets.
        Log::ScopedCapture capture;
        EXPECT_FALSE(painter.setCurrent(scene.image.get(), nullptr));
        EXPECT_FALSE(painter.setCurrent(nullptr, scene.labels.get()));
        EXPECT_EQ(capture.count("Only both or neither the input image and label map may be specified",
                                Log::Warning),
                  2);
    }
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(painter.inputImage(), scene.image.get());
    connection->disconnect();
}

TEST_F(LabelPainterTest, ClearingTheTargetsReleasesTheStencilWithSignalsInOrder) {
    auto scene = makeImageAndLabels({8, 6, 1}, {1.0, 1.0, 1.0});
    LabelPainter painter;
    ASSERT_TRUE(painter.setCurrent(scene.image.get(), scene.labels.get()));
    Eigen::Vector3d const centre = worldAt(*scene.image, {4.0, 3.0, 0.0});
    // The stencil is created by painting, not by `setCurrent`, so one stroke is needed before
    // there is anything to release.
    ASSERT_TRUE(painter.paint(centre, centre, false, true));
    ASSERT_NE(painter.stencil(), nullptr);

    // All three slots append to one string, which records their relative order; separate counters
    // would only show that each signal fired.
    std::string order;
    painter.stencilAboutToReset.connect(nullptr, [&] { order += "about;"; });
    painter.stencilReset.connect(nullptr, [&] { order += "reset;"; });
    painter.settingsChanged.connect(nullptr, [&] { order += "settings;"; });
    EXPECT_TRUE(painter.setCurrent(nullptr, nullptr));
    EXPECT_EQ(order, "about;reset;settings;");
    EXPECT_EQ(painter.stencil(), nullptr);
    EXPECT_EQ(painter.inputImage(), nullptr);
    EXPECT_EQ(painter.labelMap(), nullptr);
    EXPECT_FALSE(painter.paint(centre, centre, false, false)) << "no targets";
}

// Shape here means the pixel dimensions: the second pair halves the spacing but keeps 8 x 6, while
// the third is 9 pixels wide.
TEST_F(LabelPainterTest, StencilIsReplacedOnlyWhenTheFrameChangesShape) {
    auto small = makeImageAndLabels({8, 6, 1}, {1.0, 1.0, 1.0});
    auto sameShape = makeImageAndLabels({8, 6, 1}, {0.5, 0.5, 1.0});
    auto larger = makeImageAndLabels({9, 6, 1}, {1.0, 1.0, 1.0});
    LabelPainter painter;
    ASSERT_TRUE(painter.setCurrent(small.image.get(), small.labels.get()));
    Eigen::Vector3d const point = worldAt(*small.image, {4.0, 3.0, 0.0});
    int resets = 0;
    painter.stencilReset.connect(nullptr, [&resets] { ++resets; });
    ASSERT_TRUE(painter.paint(point, point, false, true));
    EXPECT_EQ(resets, 1) << "the first paint makes the stencil";
    ASSERT_TRUE(painter.paint(point, point, false, true));
    EXPECT_EQ(resets, 1);

    ASSERT_TRUE(painter.setCurrent(sameShape.image.get(), sameShape.labels.get()));
    EXPECT_EQ(resets, 1) << "another spacing keeps the stencil";
    // The old stencil is dropped as soon as the larger target is set, and `stencilReset` fires for
    // that too, taking the count from 1 to 2. The pointer then stays null, since nothing has been
    // painted on the new target.
    ASSERT_TRUE(painter.setCurrent(larger.image.get(), larger.labels.get()));
    EXPECT_EQ(resets, 2);
    EXPECT_EQ(painter.stencil(), nullptr);
}
