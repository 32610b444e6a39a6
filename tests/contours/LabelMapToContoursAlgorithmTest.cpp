#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "contours/ContoursStorageComponent.h"
#include "contours/LabelMapToContoursAlgorithm.h"
#include "contours/MarchingSquares.h"
#include "host/core/log/Log.h"
#include "host/core/progress/Progress.h"
#include "host/core/properties/Properties.h"
#include "host/data/geometry/Spline.h"
#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/data/mask/IntensityMask.h"
#include "host/gui/drawables/GlSpline.h"
#include "host/gui/input/InteractiveObject.h"
#include "host/testing/ImageBuilders.h"

using namespace Kalvenor;
using Seg::Contour;
using Seg::ContoursStorageComponent;

namespace {

constexpr int kWidth = 30, kHeight = 26;

/// A label map of `frames` frames (each with its own non-identity pose) holding `label` in a disc.
std::unique_ptr<SharedImageSet> discLabelMap(int frames = 1, unsigned char label = 1, double radius = 7.5) {
    Testing::ImageSetOptions options;
    options.pixelType = UnsignedByte;
    options.dims = {kWidth, kHeight, 1};
    options.frames = frames;
    options.modality = Data::LABEL;
    auto labelMap = Testing::makeImageSet(options);
    for (int f = 0; f < frames; ++f) {
        auto* pixels = static_cast<TypedImage<unsigned char>*>(labelMap->mem(f));
        double const cx = 13.0 + f, cy = 12.0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                if (std::hypot(x - cx, y - cy) <= radius) pixels->setValue(label, x, y);
    }
    return labelMap;
}

TypedImage<unsigned char>& pixelsOf(SharedImageSet& set, int frame) {
    return *static_cast<TypedImage<unsigned char>*>(set.mem(frame));
}

/// Every pixel that changed lies within one pixel of a boundary of the original.
void expectWithinOnePixel(TypedImage<unsigned char> const& original, TypedImage<unsigned char> const& after) {
    int changed = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            if (original.value(x, y) == after.value(x, y)) continue;
            ++changed;
            bool nearBoundary = false;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    int const nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= kWidth || ny >= kHeight) continue;
                    nearBoundary |= original.value(nx, ny) != original.value(x, y);
                }
            EXPECT_TRUE(nearBoundary) << "pixel " << x << ", " << y << " changed away from the outline";
        }
    EXPECT_LT(changed, 40);
}

}  // namespace

// Default settings on one frame with a posed disc: one traced contour, filed and reapplied; the frame
// comes back within one pixel along the outline, so the contour's world points map back onto it.
TEST(LabelMapToContoursAlgorithm, DiscBecomesOneContourAndComesBackWithinOnePixel) {
    auto labelMap = discLabelMap();
    auto const original = pixelsOf(*labelMap, 0).cloneTyped();
    LabelMapToContoursAlgorithm algorithm(labelMap.get());
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), 0);

    auto* storage = labelMap->components().get<ContoursStorageComponent>();
    ASSERT_NE(storage, nullptr);
    ASSERT_EQ(storage->size(), 1);
    Contour const& contour = *storage->contours(0)[0];
    EXPECT_EQ(contour.type, Contour::ClosedSpline);
    EXPECT_EQ(contour.creationMode.bits(), 62u);
    EXPECT_EQ(contour.labelValue, 1);
    EXPECT_EQ(contour.frame, 0);
    EXPECT_EQ(contour.name, "New contour");
    EXPECT_FALSE(contour.marginOrRadius);
    // World points: through the frame's pose they lie about 7.5 pixels from the disc's centre.
    Eigen::Matrix4d const toImage = labelMap->get(0)->matrix();
    for (Eigen::Vector3d const& p : contour.points) {
        Eigen::Vector3d const image = (toImage * p.homogeneous()).head<3>();
        double const px = image.x() / 0.5 + (kWidth - 1) / 2.0, py = image.y() / 0.75 + (kHeight - 1) / 2.0;
        EXPECT_NEAR(std::hypot(px - 13.0, py - 12.0), 8.0, 1.0);
        EXPECT_NEAR(image.z(), 0.0, 1e-9);
    }
    expectWithinOnePixel(*original, pixelsOf(*labelMap, 0));
}

// Each frame of the range is traced and rewritten in its own pose and layout, not the focused one's.
TEST(LabelMapToContoursAlgorithm, EveryFrameUsesItsOwnPose) {
    auto labelMap = discLabelMap(3);
    auto const first = pixelsOf(*labelMap, 0).cloneTyped();
    auto const last = pixelsOf(*labelMap, 2).cloneTyped();
    LabelMapToContoursAlgorithm algorithm(labelMap.get());
    algorithm.framesBegin.setValue(0);
    algorithm.framesEnd.setValue(2);
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), 0);
    EXPECT_EQ(labelMap->components().get<ContoursStorageComponent>()->size(), 3);
    expectWithinOnePixel(*first, pixelsOf(*labelMap, 0));
    expectWithinOnePixel(*last, pixelsOf(*labelMap, 2));
}

TEST(LabelMapToContoursAlgorithm, BadSettingsFailWithTheirStatus) {
    Log::ScopedCapture log;
    struct Case {
        std::vector<unsigned char> values;
        std::vector<std::string> names;
        int begin, end;
        int status;
        char const* message;
    } const cases[] = {
        {{}, {}, -1, -1, 2, "At least one label value needs to be set."},
        {{1, 2},
         {"a"},
         -1,
         -1,
         1,
         "Inconsistent parameters. The label values and label names are of different sizes."},
        {{0}, {"zero"}, -1, -1, 1, "No contours could be created. Did you choose appropriate label values?"},
        {{3}, {"absent"}, -1, -1, 1, "No contours could be created."},
        {{1}, {"x"}, 0, 4, 2, "are not frames of the label map"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.message);
        auto labelMap = discLabelMap();
        auto const original = pixelsOf(*labelMap, 0).cloneTyped();
        LabelMapToContoursAlgorithm algorithm(labelMap.get());
        algorithm.labelValues.setValue(c.values);
        algorithm.labelNames.setValue(c.names);
        algorithm.framesBegin.setValue(c.begin);
        algorithm.framesEnd.setValue(c.end);
        log.clear();
        algorithm.compute();
        EXPECT_EQ(algorithm.status(), c.status);
        EXPECT_TRUE(log.contains(c.message));
        auto* storage = labelMap->components().get<ContoursStorageComponent>();
        EXPECT_TRUE(!storage || storage->size() == 0);
        EXPECT_EQ(std::vector<unsigned char>(original->pointer(), original->pointer() + kWidth * kHeight),
                  std::vector<unsigned char>(pixelsOf(*labelMap, 0).pointer(),
                                             pixelsOf(*labelMap, 0).pointer() + kWidth * kHeight));
    }
}

// A frame range that ends before it begins falls back to the focused frame; a skip factor of 0 is
// raised to 1 with the parameter's change signal.
TEST(LabelMapToContoursAlgorithm, RangeFallsBackToTheSelectionAndSkipFactorIsRaised) {
    auto labelMap = discLabelMap(3);
    labelMap->setFocus(1);
    LabelMapToContoursAlgorithm algorithm(labelMap.get());
    algorithm.framesBegin.setValue(2);
    algorithm.framesEnd.setValue(1);
    algorithm.skipFactor.setValue(0);
    int changes = 0;
    algorithm.skipFactor.changedSignal.connect(nullptr, std::function<void()>([&] { ++changes; }));
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), 0);
    EXPECT_EQ(algorithm.skipFactor.value(), 1);
    EXPECT_EQ(changes, 1);
    auto* storage = labelMap->components().get<ContoursStorageComponent>();
    ASSERT_EQ(storage->size(), 1);
    EXPECT_EQ(storage->contours()[0]->frame, 1);
}

// Rewriting keeps labels that have no contour in the frame; without reapply the pixels stay.
TEST(LabelMapToContoursAlgorithm, ReapplyKeepsLabelsWithoutContours) {
    auto labelMap = discLabelMap(1, 1, 5.0);
    auto& pixels = pixelsOf(*labelMap, 0);
    for (int y = 20; y < 24; ++y)
        for (int x = 24; x < 28; ++x) pixels.setValue(2, x, y);
    auto const original = pixels.cloneTyped();

    LabelMapToContoursAlgorithm untouched(labelMap.get());
    untouched.reapplySegmentation.setValue(false);
    untouched.compute();
    EXPECT_EQ(untouched.status(), 0);
    EXPECT_EQ(0, std::memcmp(original->pointer(), pixels.pointer(), kWidth * kHeight));

    LabelMapToContoursAlgorithm algorithm(labelMap.get());
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), 0);
    for (int y = 20; y < 24; ++y)
        for (int x = 24; x < 28; ++x) EXPECT_EQ(pixels.value(x, y), 2);
    expectWithinOnePixel(*original, pixels);
}

// Overlapping contours: the larger label wins where both cover a pixel.
TEST(LabelMapToContoursAlgorithm, OverlapTakesTheLargerLabel) {
    auto labelMap = discLabelMap(1, 0);
    Eigen::Matrix4d const toWorld = labelMap->get(0)->matrixToWorld();
    auto square = [&](int label, double x0, double x1) {
        Contour c;
        c.labelValue = label;
        for (Eigen::Vector3d const& p : {Eigen::Vector3d(x0, -2, 0), Eigen::Vector3d(x1, -2, 0),
                                         Eigen::Vector3d(x1, 2, 0), Eigen::Vector3d(x0, 2, 0)})
            c.points.push_back((toWorld * p.homogeneous()).head<3>());
        return c;
    };
    Contour const three = square(3, -4.0, 1.0), five = square(5, -1.0, 4.0);
    auto& pixels = pixelsOf(*labelMap, 0);
    LabelMapToContoursAlgorithm::mergeContoursAndApply({&five, &three}, pixels, *labelMap);
    // Image x of pixel column i is (i - 14.5) * 0.5 mm: columns 7..16 are inside three, 13..22 inside five.
    int const row = 12;
    EXPECT_EQ(pixels.value(8, row), 3);
    EXPECT_EQ(pixels.value(14, row), 5);
    EXPECT_EQ(pixels.value(20, row), 5);
    EXPECT_EQ(pixels.value(26, row), 0);
}

// A contour that cannot be drawn (here: drawn for a frame the label map lacks) would leave its pixels
// out of the redrawn frame: the frame stays as it was and the merge reports the failure.
TEST(LabelMapToContoursAlgorithm, AContourThatCannotBeDrawnLeavesTheFrameAndFails) {
    auto labelMap = discLabelMap(1, 0);
    auto& pixels = pixelsOf(*labelMap, 0);
    auto const before = pixels.cloneTyped();
    Contour lost;
    lost.labelValue = 4;
    lost.type = Contour::OpenPolyline;
    lost.points = {Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(1, 1, 0)};
    Contour drawn = lost;
    drawn.type = Contour::ClosedPolyLine;
    drawn.points.push_back(Eigen::Vector3d(0, 2, 0));
    Log::ScopedCapture capture;
    EXPECT_FALSE(LabelMapToContoursAlgorithm::mergeContoursAndApply({&drawn, &lost}, pixels, *labelMap, 3));
    EXPECT_EQ(capture.count("could not be drawn", Log::Error), 1);
    EXPECT_TRUE(std::equal(pixels.pointer(), pixels.pointer() + pixels.elementCount(), before->pointer()));
}

// Repeated values are filed once per listing with the later name; a new image leaves the input alone;
// annotations and contours are handed out once; handed-out contours outlive the component's changes.
TEST(LabelMapToContoursAlgorithm, OutputsAreHandedOutOnce) {
    auto labelMap = discLabelMap();
    auto const original = pixelsOf(*labelMap, 0).cloneTyped();
    LabelMapToContoursAlgorithm algorithm(labelMap.get());
    algorithm.labelValues.setValue({1, 1});
    algorithm.labelNames.setValue({"first", "second"});
    algorithm.createNewImage.setValue(true);
    algorithm.annotationMode.setValue(true);
    algorithm.compute();
    ASSERT_EQ(algorithm.status(), 0);
    EXPECT_EQ(labelMap->components().get<ContoursStorageComponent>(), nullptr);
    EXPECT_EQ(0, std::memcmp(original->pointer(), pixelsOf(*labelMap, 0).pointer(), kWidth * kHeight));

    std::unique_ptr<SharedImageSet> copy = algorithm.takeOutput().extractFirstImage();
    ASSERT_NE(copy, nullptr);
    auto* storage = copy->components().get<ContoursStorageComponent>();
    ASSERT_NE(storage, nullptr);
    ASSERT_EQ(storage->size(), 2);
    for (auto const& contour : storage->contours()) EXPECT_EQ(contour->name, "second");

    auto annotations = algorithm.outputAnnotations();
    ASSERT_EQ(annotations.size(), 2u);
    auto* spline = dynamic_cast<GlSpline*>(annotations[0]->object());
    ASSERT_NE(spline, nullptr);
    EXPECT_TRUE(spline->closed());
    EXPECT_EQ(spline->name(), "second");
    EXPECT_FALSE(spline->labelVisible());
    EXPECT_FLOAT_EQ(spline->lineWidth(), 3.0f);
    EXPECT_FLOAT_EQ(spline->pointSize(), 10.0f);
    EXPECT_TRUE(algorithm.outputAnnotations().empty());

    algorithm.createNewImage.setValue(false);
    algorithm.annotationMode.setValue(false);
    algorithm.compute();
    auto contours = algorithm.takeContours();
    EXPECT_EQ(contours.size(), 4u);
    EXPECT_TRUE(algorithm.takeContours().empty());
    labelMap->components().get<ContoursStorageComponent>()->removeAll();
    copy.reset();
    for (auto const& contour : contours) EXPECT_EQ(contour->labelValue, 1);
}

// A cancelled run is not reported as success.
TEST(LabelMapToContoursAlgorithm, CancelledRunIsNotSuccess) {
    auto labelMap = discLabelMap();
    Progress progress;
    progress.cancel();
    LabelMapToContoursAlgorithm algorithm(labelMap.get());
    algorithm.setProgress(&progress);
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), 1000);
}

TEST(LabelMapToContoursAlgorithm, AcceptsOneLabelMapOfTwoDimensionalFrames) {
    auto labelMap = discLabelMap(2);
    auto image = Testing::makeImageSet(Float, {8, 6, 1});
    auto volume = Testing::makeImageSet(UnsignedByte, {8, 6, 4}, 1, Data::LABEL);
    EXPECT_TRUE(LabelMapToContoursAlgorithm::createCompatible(DataList({labelMap.get()}), nullptr));
    EXPECT_FALSE(LabelMapToContoursAlgorithm::createCompatible(DataList({image.get()}), nullptr));
    EXPECT_FALSE(LabelMapToContoursAlgorithm::createCompatible(DataList({volume.get()}), nullptr));
    EXPECT_FALSE(
        LabelMapToContoursAlgorithm::createCompatible(DataList({labelMap.get(), labelMap.get()}), nullptr));
    Algorithm* created = nullptr;
    EXPECT_TRUE(LabelMapToContoursAlgorithm::createCompatible(DataList({labelMap.get()}), &created));
    std::unique_ptr<Algorithm> owned(created);
    EXPECT_NE(dynamic_cast<LabelMapToContoursAlgorithm*>(owned.get()), nullptr);
}

namespace {

/// `inside` with its holes filled: the outside pixels that the grid border cannot reach through
/// outside pixels (8-connected, as outlines keep diagonal inside pixels apart).
std::vector<bool> withHolesFilled(std::vector<bool> const& inside, int w, int h) {
    std::vector<bool> reached(inside.size(), false);
    std::vector<std::pair<int, int>> stack;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if ((x == 0 || y == 0 || x == w - 1 || y == h - 1) && !inside[std::size_t(y * w + x)]) {
                reached[std::size_t(y * w + x)] = true;
                stack.emplace_back(x, y);
            }
    while (!stack.empty()) {
        auto const [x, y] = stack.back();
        stack.pop_back();
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                int const nx = x + dx, ny = y + dy;
                if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                std::size_t const n = std::size_t(ny * w + nx);
                if (inside[n] || reached[n]) continue;
                reached[n] = true;
                stack.emplace_back(nx, ny);
            }
    }
    std::vector<bool> filled(inside.size());
    for (std::size_t i = 0; i < inside.size(); ++i) filled[i] = !reached[i];
    return filled;
}

}  // namespace

// Label map to contours and back reproduces every random frame, saddles, thin lines and regions on
// the frame's border included; only the holes of a region come back filled, because its outer and
// inner outlines are stored alike as closed contours of its label.
TEST(LabelMapToContoursAlgorithm, RoundTripOfRandomFramesIsExact) {
    std::mt19937 random(3);
    for (int round = 0; round < 40; ++round) {
        int const w = 6 + int(random() % 14), h = 6 + int(random() % 14);
        Testing::ImageSetOptions options;
        options.pixelType = UnsignedByte;
        options.dims = {w, h, 1};
        options.modality = Data::LABEL;
        auto labelMap = Testing::makeImageSet(options);
        auto& pixels = pixelsOf(*labelMap, 0);
        std::vector<bool> inside(std::size_t(w * h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                bool const on = random() % 2 == 0;
                inside[std::size_t(y * w + x)] = on;
                pixels.setValue(on ? 1 : 0, x, y);
            }
        std::vector<bool> const expected = withHolesFilled(inside, w, h);

        LabelMapToContoursAlgorithm algorithm(labelMap.get());
        algorithm.compute();
        ASSERT_EQ(algorithm.status(), 0);
        int wrong = 0;
        std::string picture;
        for (int y = h - 1; y >= 0; --y) {
            for (int x = 0; x < w; ++x) {
                bool const want = expected[std::size_t(y * w + x)];
                bool const got = pixels.value(x, y) == 1;
                wrong += want != got;
                picture += want == got ? (want ? '#' : '.') : (want ? 'o' : 'x');
            }
            picture += '\n';
        }
        EXPECT_EQ(wrong, 0) << "round " << round << ", " << w << " x " << h
                            << " (o lost, x gained, row 0 at the bottom):\n"
                            << picture;
        if (wrong) return;
    }
}

// A contour read back from a label map's saved components with a margin of two billion pixels is
// reapplied like one whose margin spans the frame (30 + 26 pixels here), in the time of that margin.
TEST(LabelMapToContoursAlgorithm, ReappliesAStoredHugeMarginAsTheFramesWidth) {
    auto frameOf = [](int margin) {
        auto labelMap = discLabelMap(1, 1, 5.0);
        Contour square;
        square.type = Contour::ClosedPolyLine;
        square.labelValue = 2;
        square.marginOrRadius = margin;
        Eigen::Matrix4d const toWorld = labelMap->get(0)->matrixToWorld();
        for (Eigen::Vector3d const& p : {Eigen::Vector3d(2, -3, 0), Eigen::Vector3d(6, -3, 0),
                                         Eigen::Vector3d(6, 4, 0), Eigen::Vector3d(2, 4, 0)})
            square.points.push_back((toWorld * p.homogeneous()).head<3>());
        ContoursStorageComponent saved;
        saved.add(square);
        Properties block("ContoursStorageComponent");
        saved.configuration(&block);
        labelMap->components().getOrCreate<ContoursStorageComponent>().configure(&block);

        LabelMapToContoursAlgorithm algorithm(labelMap.get());
        algorithm.compute();
        EXPECT_EQ(algorithm.status(), 0) << margin;
        EXPECT_EQ(labelMap->components().get<ContoursStorageComponent>()->size(), 2) << margin;
        auto const& pixels = pixelsOf(*labelMap, 0);
        return std::vector<unsigned char>(pixels.pointer(), pixels.pointer() + kWidth * kHeight);
    };
    std::vector<unsigned char> const expected = frameOf((kWidth - 1) + (kHeight - 1));
    EXPECT_EQ(frameOf(2000000000), expected);
}

namespace {

/// The contours of the plain path, as earlier versions made them: for each label a whole-frame
/// intensity mask of the pixels whose channels all hold it, traced inside a frame of one outside
/// pixel, each outline through the closed spline.
std::vector<Contour> wholeFrameContours(SharedImageSet const& labelMap,
                                        std::vector<unsigned char> const& labels, int skipFactor,
                                        bool refine) {
    std::vector<Contour> contours;
    for (int f = 0; f < labelMap.size(); ++f) {
        SharedImage const& frame = *labelMap.get(f);
        ImageDescriptor const& descriptor = frame.descriptor();
        int const width = descriptor.width, height = descriptor.height;
        for (unsigned char label : labels) {
            if (label == 0) continue;
            IntensityMask const mask(UnsignedByte, double(label));
            std::unique_ptr<TypedImage<unsigned char>> marked =
                mask.createExplicitMask(frame, Mask::MarkOutside);
            if (!marked) continue;
            std::vector<unsigned char> padded(std::size_t(width + 2) * std::size_t(height + 2), 0);
            for (int y = 0; y < height; ++y)
                std::copy(marked->pointer() + std::size_t(y) * std::size_t(width),
                          marked->pointer() + std::size_t(y + 1) * std::size_t(width),
                          padded.begin() + std::ptrdiff_t(std::size_t(y + 1) * std::size_t(width + 2) + 1));
            Eigen::Vector2d const spacing = descriptor.spacing.head<2>();
            Eigen::Vector2d const origin =
                descriptor.pixelToImage(Eigen::Vector3d::Zero()).head<2>() - spacing;
            std::vector<MarchingSquares::Polyline> polylines;
            MarchingSquares().run(padded.data(), width + 2, height + 2, 0.5, polylines, origin, spacing);
            for (MarchingSquares::Polyline const& polyline : polylines) {
                std::vector<Eigen::Vector3d> outline;
                for (Eigen::Vector2d const& p : polyline) outline.emplace_back(p.x(), p.y(), 0.0);
                std::unique_ptr<Spline> spline =
                    Spline(outline).getApproximateClosedSpline(skipFactor, refine);
                if (!spline) continue;
                Contour contour;
                contour.labelValue = label;
                contour.frame = f;
                for (Eigen::Vector3d const& p : spline->points())
                    contour.points.push_back((frame.matrixToWorld() * p.homogeneous()).head<3>());
                contours.push_back(std::move(contour));
            }
        }
    }
    return contours;
}

}  // namespace

// Tracing each label only inside its box gives exactly the contours of tracing whole frames: same
// order, same points to the last bit, for labels that are absent, repeated, on the frame's border,
// nested, and for pixels whose channels disagree.
TEST(LabelMapToContoursAlgorithm, BoxTracingEqualsWholeFrameTracing) {
    struct Case {
        Eigen::Vector3i dims;
        int channels;
        int skipFactor;
        bool refine;
    };
    for (Case const& c :
         {Case{{40, 31, 1}, 1, 1, true}, Case{{17, 60, 1}, 1, 3, false}, Case{{23, 19, 1}, 2, 1, true},
          Case{{1, 9, 1}, 1, 1, true}, Case{{64, 48, 1}, 1, 2, true}}) {
        Testing::ImageSetOptions options;
        options.pixelType = UnsignedByte;
        options.dims = c.dims;
        options.channels = c.channels;
        options.frames = 3;
        options.modality = Data::LABEL;
        auto labelMap = Testing::makeImageSet(options);
        std::mt19937 random(unsigned(c.dims.x() * 131 + c.channels));
        for (int f = 0; f < 3; ++f) {
            auto& pixels = pixelsOf(*labelMap, f);
            // Blobs of labels 1 to 5 (some nested in others, some over the border), then noise.
            for (int blob = 0; blob < 8; ++blob) {
                unsigned char const label = (unsigned char)(1 + random() % 5);
                double const cx = double(random() % unsigned(c.dims.x())),
                             cy = double(random() % unsigned(c.dims.y()));
                double const r = 1.0 + double(random() % 9);
                for (int y = 0; y < c.dims.y(); ++y)
                    for (int x = 0; x < c.dims.x(); ++x)
                        if (std::hypot(x - cx, y - cy) <= r)
                            for (int ch = 0; ch < c.channels; ++ch) pixels.setValue(label, x, y, 0, ch);
            }
            for (int k = 0; k < 20; ++k) {
                int const x = int(random() % unsigned(c.dims.x())), y = int(random() % unsigned(c.dims.y()));
                pixels.setValue((unsigned char)(random() % 6), x, y, 0, int(random() % unsigned(c.channels)));
            }
        }
        std::vector<unsigned char> const labels = {3, 0, 1, 2, 7, 4, 5, 3};
        LabelMapToContoursAlgorithm algorithm(labelMap.get());
        algorithm.skipFactor.setValue(c.skipFactor);
        algorithm.refine.setValue(c.refine);
        std::vector<Contour> const traced = algorithm.createContoursFromLabelMap(*labelMap, {0, 2}, labels);
        std::vector<Contour> const expected = wholeFrameContours(*labelMap, labels, c.skipFactor, c.refine);
        ASSERT_EQ(traced.size(), expected.size()) << c.dims.transpose();
        if (c.dims.x() > 1) {
            EXPECT_GT(traced.size(), 10u);
        }
        for (std::size_t k = 0; k < traced.size(); ++k) {
            EXPECT_EQ(traced[k].labelValue, expected[k].labelValue);
            EXPECT_EQ(traced[k].frame, expected[k].frame);
            ASSERT_EQ(traced[k].points.size(), expected[k].points.size());
            for (std::size_t p = 0; p < traced[k].points.size(); ++p)
                ASSERT_EQ(traced[k].points[p], expected[k].points[p]) << "contour " << k << " point " << p;
        }
    }
    // Frames that are not unsigned 8-bit give no contours, on both paths.
    Testing::ImageSetOptions options;
    options.pixelType = UnsignedShort;
    options.dims = {12, 10, 1};
    options.modality = Data::LABEL;
    auto wide = Testing::makeImageSet(options);
    for (int y = 3; y <= 6; ++y)
        for (int x = 3; x <= 7; ++x) wide->mem(0)->setElement(std::size_t(y) * 12 + std::size_t(x), 2.0);
    LabelMapToContoursAlgorithm algorithm(wide.get());
    EXPECT_TRUE(algorithm.createContoursFromLabelMap(*wide, {0, 0}, {2}).empty());
    EXPECT_TRUE(wholeFrameContours(*wide, {2}, 1, true).empty());
}
