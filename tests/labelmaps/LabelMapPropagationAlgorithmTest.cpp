/*
 * Runs LabelMapPropagationAlgorithm on small numbered frames and checks which source pixel an
 * output label was read from. A fake optical flow hands back displacement fields made by hand, so
 * the expected labels can be worked out on paper. Propagation joins images, label frame and
 * fields, runs the algorithm once in its constructor and keeps the results. The factory and the
 * settings have to be in place before compute(), and status and output are read after it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "host/core/log/Log.h"
#include "host/testing/FakeOpticalFlow.h"
#include "labelmaps/LabelMapPropagationAlgorithm.h"
#include "tests/labelmaps/LabelMapsTestSupport.h"

using namespace Kalvenor;

namespace {

// A width of 10 makes 10 y + x + 1 unique for every pixel: the values run from 1 at (0, 0) to 60
// at (9, 5). They fit a byte, and 0 stays free to mean that a position fell outside the frame.
constexpr int kWidth = 10;
constexpr int kHeight = 6;
// x and y differ, so a displacement divided by the wrong axis's spacing lands on another pixel.
Eigen::Vector3d const kSpacing(0.5, 0.25, 1.0);

/// Label map whose pixel (x, y) holds 10 y + x + 1, so that every pixel tells where it came from.
std::unique_ptr<SharedImageSet> numberedLabels() {
    auto labels = Testing::labelMap({kWidth, kHeight, 1});
    auto& image = Testing::bytesOf(*labels);
    image.setSpacing(kSpacing, true);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) image.setValue(static_cast<unsigned char>(10 * y + x + 1), x, y);
    return labels;
}

std::unique_ptr<SharedImageSet> sequence(int frames) {
    Testing::ImageSetOptions options;
    options.pixelType = 5121;
    options.dims = {kWidth, kHeight, 1};
    options.frames = frames;
    options.spacing = kSpacing;
    return Testing::makeImageSet(options);
}

using Displacement = std::function<Eigen::Vector2f(int x, int y)>;

/// Fields of the test frame size and spacing, in world units.
std::shared_ptr<SharedImageSet> fields(std::vector<Displacement> const& displacements, int channels = 2,
                                       int width = kWidth) {
    // Holds one field per displacement function, in step order: field i leads from output frame i
    // to i + 1. Other channel counts and widths give fields that do not fit.
    auto set = std::make_shared<SharedImageSet>();
    for (Displacement const& d : displacements) {
        ImageDescriptor descriptor(Float, width, kHeight, 1, channels);
        descriptor.setSpacing(kSpacing, true);
        auto field = std::make_unique<TypedImage<float>>(descriptor);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < std::min(channels, 2); ++c) field->setValue(d(x, y)[c], x, y, 0, c);
        set->add(std::shared_ptr<Image>(std::move(field)));
    }
    return set;
}

/// A uniform field that moves by (px, py) pixels.
Displacement pixelsOf(double px, double py) {
    // Pixels times spacing gives world units: pixelsOf(3.9, 0) stores 3.9 * 0.5 = 1.95 in x, and
    // pixelsOf(0, 1) stores 0.25 in y.
    return [=](int, int) { return Eigen::Vector2f(float(px * kSpacing.x()), float(py * kSpacing.y())); };
}

// One finished run: the constructor does all the work, and the members hold what is left to check.
// It owns images and labels, because the algorithm gets raw pointers to them.
struct Propagation {
    std::unique_ptr<SharedImageSet> images = sequence(3);
    std::unique_ptr<SharedImageSet> labels = numberedLabels();
    std::unique_ptr<SharedImageSet> output;
    int status = -1;
    bool reversed = false;

    // A null `given` is passed on to the fake flow as it is, which stands for a flow without
    // fields.
    Propagation(std::shared_ptr<SharedImageSet const> given, bool frameToFrame = false) {
        LabelMapPropagationAlgorithm algorithm(images.get(), labels.get());
        // The algorithm creates the flow itself through the factory, so the call record is shared
        // and can still be read here after the run.
        auto calls = std::make_shared<Testing::FakeOpticalFlow::Calls>();
        algorithm.setOpticalFlowFactory([calls, given](SharedImageSet* s) {
            return std::make_unique<Testing::FakeOpticalFlow>(s, given, calls);
        });
        algorithm.frameToFrame.setValue(frameToFrame);
        algorithm.compute();
        status = algorithm.status();
        reversed = calls->computeCount > 0 && calls->reversedAtCompute;
        // A refused run leaves nothing to extract and output becomes null, so test status before
        // calling at().
        output = algorithm.takeOutput().extractFirstImage();
    }

    /// Label of output frame `frame` at (x, y).
    int at(int frame, int x, int y) const { return Testing::bytesOf(*output, frame).value(x, y); }
};

// The value numberedLabels() stores at (x, y), so expectations can name the source pixel: label(5,
// 2) is 26.
int label(int x, int y) {
    return 10 * y + x + 1;
}

}  // namespace

TEST(LabelMapPropagationAlgorithm, ZeroFieldsRepeatTheLabelFrame) {
    Propagation run(fields({pixelsOf(0, 0), pixelsOf(0, 0)}));
    ASSERT_EQ(run.status, 0);
    EXPECT_TRUE(run.reversed) << "the flow is asked for reversed fields";
    ASSERT_EQ(run.output->size(), 3);
    EXPECT_EQ(run.output->modality(), Data::LABEL);
    for (int f = 0; f < 3; ++f) EXPECT_EQ(Testing::pixels(*run.output, f), Testing::pixels(*run.labels)) << f;
}

// An output pixel pulls its label from its own position plus the displacement divided by the
// spacing. With pixelsOf(3.9, 0) pixel 2 reads at 5.9, which is cut to column 5. The sign has to
// be tested before that cut: column 0 moved by -0.2 would otherwise be cut to 0 and count as
// inside, while column 1 ends at 0.8 and reads column 0.
TEST(LabelMapPropagationAlgorithm, UniformWorldDisplacementsMovePixelsByTruncatedPositions) {
    struct Case {
        char const* name;
        Displacement field;
        int x;
        int y;
        int expected;
    };
    Case const cases[] = {
        {"(2, 0) mm at spacing 0.5 is 4 pixels", [](int, int) { return Eigen::Vector2f(2.0f, 0.0f); }, 1, 2,
         label(5, 2)},
        {"the last 4 columns leave the frame", [](int, int) { return Eigen::Vector2f(2.0f, 0.0f); }, 6, 2, 0},
        {"3.9 pixels samples pixel 3", pixelsOf(3.9, 0.0), 2, 1, label(5, 1)},
        {"-0.2 pixels is outside", pixelsOf(-0.2, 0.0), 0, 3, 0},
        {"-0.2 pixels from column 1 is column 0", pixelsOf(-0.2, 0.0), 1, 3, label(0, 3)},
        {"rows move in y spacing", pixelsOf(0.0, 1.0), 4, 2, label(4, 3)},
        {"a NaN displacement is outside",
         [](int, int) { return Eigen::Vector2f(std::numeric_limits<float>::quiet_NaN(), 0.0f); }, 4, 2, 0},
        {"an infinite displacement is outside",
         [](int, int) { return Eigen::Vector2f(0.0f, std::numeric_limits<float>::infinity()); }, 4, 2, 0},
    };
    for (Case const& c : cases) {
        Propagation run(fields({c.field}));
        ASSERT_EQ(run.status, 0) << c.name;
        // One field gives two frames although the sequence has three images: the count follows the
        // fields.
        ASSERT_EQ(run.output->size(), 2) << c.name;
        EXPECT_EQ(run.at(1, c.x, c.y), c.expected) << c.name;
    }
}

TEST(LabelMapPropagationAlgorithm, PositionsAccumulateOrFollowThePreviousFrame) {
    // Uniform fields give the same labels both ways; a field that varies in space tells them apart.
    Propagation accumulated(fields({pixelsOf(1, 0), pixelsOf(1, 0)}));
    Propagation stepwise(fields({pixelsOf(1, 0), pixelsOf(1, 0)}), true);
    EXPECT_EQ(accumulated.at(2, 3, 1), label(5, 1));
    EXPECT_EQ(Testing::pixels(*accumulated.output, 2), Testing::pixels(*stepwise.output, 2));

    // Zero left of column 4 and two pixels from there on, so the result depends on where the
    // second field is read.
    Displacement const rightHalfMoves = [](int x, int) {
        return Eigen::Vector2f(x >= 4 ? float(2 * kSpacing.x()) : 0.0f, 0.0f);
    };
    Propagation composed(fields({pixelsOf(2, 0), rightHalfMoves}));
    Propagation chained(fields({pixelsOf(2, 0), rightHalfMoves}), true);
    // Pixel 2 moved to 4 after the first field; composed positions read the second field at 4 and
    // move on to 6; chained frames read it at pixel 2 itself, where it is zero, and take frame 1's 4.
    EXPECT_EQ(composed.at(2, 2, 0), label(6, 0));
    EXPECT_EQ(chained.at(2, 2, 0), label(4, 0));
}

TEST(LabelMapPropagationAlgorithm, FieldsThatDoNotFitTheLabelFrameAreRefused) {
    struct Case {
        char const* name;
        std::shared_ptr<SharedImageSet> given;
    };
    Case const cases[] = {
        {"one channel", fields({pixelsOf(1, 0)}, 1)},
        {"another width", fields({pixelsOf(1, 0)}, 2, kWidth + 1)},
    };
    for (Case const& c : cases) {
        // The capture has to exist before the run, since the error is logged inside the
        // Propagation constructor.
        Log::ScopedCapture capture;
        Propagation run(c.given);
        EXPECT_EQ(run.status, 1) << c.name;
        EXPECT_EQ(run.output, nullptr) << c.name;
        EXPECT_EQ(capture.count("Displacement field 0", Log::Error), 1) << c.name;
    }
    Propagation noFields(nullptr);
    EXPECT_EQ(noFields.status, 1);
    EXPECT_EQ(noFields.output, nullptr);
}

TEST(LabelMapPropagationAlgorithm, ALabelFrameOfAnotherTypeGivesNoOutputSet) {
    auto images = sequence(2);
    Testing::ImageSetOptions options;
    // Not the pixel type that sequence() uses; the field fits in size and channels, so the refusal
    // comes from the labels.
    options.pixelType = 5123;
    options.dims = {kWidth, kHeight, 1};
    auto labels = Testing::makeImageSet(options);
    LabelMapPropagationAlgorithm algorithm(images.get(), labels.get());
    auto given = fields({pixelsOf(0, 0)});
    algorithm.setOpticalFlowFactory(
        [given](SharedImageSet* s) { return std::make_unique<Testing::FakeOpticalFlow>(s, given); });
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), 1);
    EXPECT_TRUE(algorithm.takeOutput().empty());
}

TEST(LabelMapPropagationAlgorithm, OpticalFlowSettingsHoldTheFlowsCompleteParameterSet) {
    auto images = sequence(2);
    auto labels = numberedLabels();
    LabelMapPropagationAlgorithm algorithm(images.get(), labels.get());
    // The flow's settings sit in a nested group. This one names iterations alone, so
    // computeReversed and smoothness have to be filled in from the flow's own parameters.
    Properties settings;
    settings.setParam("frameToFrame", true);
    settings.addSubProperties("Optical Flow")->setParam("iterations", 7);
    algorithm.configure(&settings);
    EXPECT_TRUE(algorithm.frameToFrame.value());
    int iterations = 0;
    bool reversed = true;
    double smoothness = 0.0;
    EXPECT_TRUE(algorithm.opticalFlowSettings().param("iterations", iterations));
    EXPECT_EQ(iterations, 7);
    EXPECT_TRUE(algorithm.opticalFlowSettings().param("computeReversed", reversed));
    EXPECT_FALSE(reversed);
    EXPECT_TRUE(algorithm.opticalFlowSettings().param("smoothness", smoothness));

    Properties written;
    algorithm.configuration(&written);
    ASSERT_NE(written.subProperties("Optical Flow"), nullptr);
    // iterations still holds 7 from the first read, so it is the returned true that shows the
    // entry was written.
    EXPECT_TRUE(written.subProperties("Optical Flow")->param("iterations", iterations));
    EXPECT_EQ(iterations, 7);
}

TEST(LabelMapPropagationAlgorithm, OffersAByteSequenceWithOneFittingLabelFrame) {
    auto images = sequence(3);
    auto labels = numberedLabels();
    auto twoLabels = Testing::labelMap({kWidth, kHeight, 1}, 2);
    auto single = sequence(1);
    Testing::ImageSetOptions wide;
    wide.pixelType = 5123;
    wide.dims = {kWidth, kHeight, 1};
    wide.frames = 3;
    auto shorts = Testing::makeImageSet(wide);
    auto other = Testing::labelMap({kWidth + 1, kHeight, 1});
    auto accepts = [](std::initializer_list<Data*> items) {
        return LabelMapPropagationAlgorithm::createCompatible(DataList(items), nullptr);
    };
    EXPECT_TRUE(accepts({images.get(), labels.get()}));
    // The refusals cover swapped order, a third item, a sequence of one frame, a label map of two
    // frames, another image pixel type and another width.
    EXPECT_FALSE(accepts({labels.get(), images.get()}));
    EXPECT_FALSE(accepts({images.get(), labels.get(), labels.get()}));
    EXPECT_FALSE(accepts({single.get(), labels.get()}));
    EXPECT_FALSE(accepts({images.get(), twoLabels.get()}));
    EXPECT_FALSE(accepts({shorts.get(), labels.get()}));
    EXPECT_FALSE(accepts({images.get(), other.get()}));
}

TEST(LabelMapPropagationAlgorithm, FramesLargerThanOneTileMoveEveryPixel) {
    // 70 x 37 spans several 32-pixel tiles with partial ones at the right and bottom edges; two
    // steps of (1, 1) pixels compose to (2, 2), so each pixel shows where it was read from.
    int const width = 70, height = 37;
    auto labels = Testing::labelMap({width, height, 1});
    auto& frame = Testing::bytesOf(*labels);
    frame.setSpacing(kSpacing, true);
    // Values run from 1 to 251, so they fit a byte and leave 0 for outside. One column changes the
    // code by 1 and one row by 7, up to the wrap.
    auto code = [&](int x, int y) { return (x + 7 * y) % 251 + 1; };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) frame.setValue(static_cast<unsigned char>(code(x, y)), x, y);
    Testing::ImageSetOptions options;
    options.pixelType = 5121;
    options.dims = {width, height, 1};
    options.frames = 3;
    options.spacing = kSpacing;
    auto images = Testing::makeImageSet(options);
    auto given = std::make_shared<SharedImageSet>();
    for (int f = 0; f < 2; ++f) {
        ImageDescriptor descriptor(Float, width, height, 1, 2);
        descriptor.setSpacing(kSpacing, true);
        auto field = std::make_unique<TypedImage<float>>(descriptor);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                field->setValue(float(kSpacing.x()), x, y, 0, 0);
                field->setValue(float(kSpacing.y()), x, y, 0, 1);
            }
        given->add(std::shared_ptr<Image>(std::move(field)));
    }
    LabelMapPropagationAlgorithm algorithm(images.get(), labels.get());
    algorithm.setOpticalFlowFactory(
        [given](SharedImageSet* s) { return std::make_unique<Testing::FakeOpticalFlow>(s, given); });
    algorithm.compute();
    ASSERT_EQ(algorithm.status(), 0);
    auto output = algorithm.takeOutput().extractFirstImage();
    ASSERT_EQ(output->size(), 3);
    for (int f = 1; f <= 2; ++f) {
        // Counts mismatches per frame, so a broken step gives one failure instead of up to 2590.
        int wrong = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // Frame f reads f pixels right and down. In frame 2, (67, 0) reads code(69, 2) =
                // 84, and (68, 0) would need column 70 and gets 0.
                int const expected = x + f < width && y + f < height ? code(x + f, y + f) : 0;
                wrong += Testing::bytesOf(*output, f).value(x, y) != expected;
            }
        EXPECT_EQ(wrong, 0) << "frame " << f;
    }
}
