#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "host/core/log/Log.h"
#include "host/core/progress/Progress.h"
#include "host/core/properties/Properties.h"
#include "host/core/util/MemoryBudget.h"
#include "host/data/component/DisplayOptions2d.h"
#include "host/data/geometry/Mesh.h"
#include "host/data/model/DataList.h"
#include "segmentation/randomwalker/GraphBasedSegmentation.h"
#include "segmentation/randomwalker/GraphLaplacianAlgorithm.h"
#include "tests/segmentation/randomwalker/RandomWalkerFixtures.h"

using namespace Kalvenor;
using namespace Kalvenor::Testing;

namespace {

/// An image set and its label map, posed alike, with a segmentation made on them.
struct Fixture {
    std::unique_ptr<SharedImageSet> image, labels;
    std::unique_ptr<GraphBasedSegmentation> segmentation;

    Fixture(std::unique_ptr<TypedImage<float>> intensities,
            std::unique_ptr<TypedImage<unsigned char>> seedImage)
        : image(setOf(std::move(intensities), nonIdentityMatrix(3))),
          labels(setOf(std::move(seedImage), nonIdentityMatrix(3))),
          segmentation(std::make_unique<GraphBasedSegmentation>(image.get(), labels.get(), nullptr)) {
        segmentation->verbose = false;
    }

    TypedImage<unsigned char>& labelFrame(int frame = 0) {
        return static_cast<TypedImage<unsigned char>&>(*labels->mem(frame));
    }
    float probability(int x, int y, int z = 0) const {
        return static_cast<TypedImage<float> const&>(*segmentation->probabilitySet()->mem(0)).value(x, y, z);
    }
};

bool inSquare(int x, int y) {
    return x >= 7 && x <= 12 && y >= 7 && y <= 12;
}

/// The 20 x 20 dark image with a bright 6 x 6 square, seeds L at (9, 9), O at (2, 2) and (17, 17).
Fixture squareFixture() {
    return Fixture(
        typedImage<float>({20, 20, 1}, [](int x, int y, int, int) { return inSquare(x, y) ? 200.0 : 10.0; }),
        seeds({20, 20, 1}, {{{9, 9, 0}, 1}, {{2, 2, 0}, 2}, {{17, 17, 0}, 2}}));
}

int countValue(TypedImage<unsigned char> const& image, unsigned char value) {
    return int(std::count(image.pointer(), image.pointer() + image.elementCount(), value));
}

}  // namespace

// The square: probabilities near 1 inside and near 0 outside, the contour marker exactly on the
// square's inner ring of 20 pixels.
TEST(GraphBasedSegmentation, SegmentsTheSquare) {
    Fixture f = squareFixture();
    f.segmentation->compute();
    ASSERT_EQ(f.segmentation->status(), 0);
    ASSERT_TRUE(f.segmentation->probabilitySet());
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            if (inSquare(x, y))
                EXPECT_GT(f.probability(x, y), 0.99f) << x << ", " << y;
            else
                EXPECT_LT(f.probability(x, y), 0.01f) << x << ", " << y;
            bool const ring = inSquare(x, y) && (x == 7 || x == 12 || y == 7 || y == 12);
            EXPECT_EQ(f.labelFrame().value(x, y) == 255, ring) << x << ", " << y;
        }
    EXPECT_EQ(countValue(f.labelFrame(), 255), 20);
    EXPECT_TRUE(f.segmentation->probabilitySet()->matrix().isApprox(f.labels->matrix()));

    // Burn-in: L on the square, O everywhere else, and a snapshot of the result.
    f.segmentation->convertToLabels(true);
    EXPECT_EQ(countValue(f.labelFrame(), 1), 36);
    EXPECT_EQ(countValue(f.labelFrame(), 2), 400 - 36);
    ASSERT_TRUE(f.segmentation->labelSnapshot());
}

// Object labels per frame; out-of-range frames are ignored.
TEST(GraphBasedSegmentation, ObjectLabelsPerFrame) {
    auto image = std::make_unique<SharedImageSet>();
    for (int i = 0; i < 3; ++i)
        image->add(frameOf(typedImage<float>({4, 4, 1}, [](int, int, int, int) { return 0; })));
    GraphBasedSegmentation segmentation(image.get(), nullptr, nullptr);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(segmentation.currentObjectLabel(i), 1);
    EXPECT_EQ(segmentation.currentObjectLabel(3), 0);
    EXPECT_EQ(segmentation.currentObjectLabel(-1), 0);
    segmentation.setCurrentObjectLabel(5, 3);
    segmentation.setCurrentObjectLabel(7, 1);
    EXPECT_EQ(segmentation.currentObjectLabel(1), 7);
    EXPECT_EQ(segmentation.memoryEstimation(1), 0u);
}

// Label frames stored with a scale are rewritten to plain values; a shift alone is left alone.
TEST(GraphBasedSegmentation, RewritesScaledLabelMaps) {
    auto image = setOf(typedImage<float>({4, 1, 1}, [](int, int, int, int) { return 0; }));
    auto labels = std::make_unique<SharedImageSet>();
    auto scaled =
        typedImage<unsigned char>({4, 1, 1}, [](int x, int, int, int) { return x == 0 ? 0 : x + 1; });
    scaled->setScale(2.0);
    auto shifted = typedImage<unsigned char>({4, 1, 1}, [](int x, int, int, int) { return x; });
    shifted->setShift(10.0);
    labels->add(frameOf(std::move(scaled)));
    labels->add(frameOf(std::move(shifted)));
    std::uint64_t const changes = labels->get(1)->changeCount();
    GraphBasedSegmentation segmentation(image.get(), labels.get(), nullptr);
    auto const& plain = static_cast<TypedImage<unsigned char> const&>(*labels->mem(0));
    EXPECT_EQ(plain.value(0, 0), 0);
    EXPECT_EQ(plain.value(1, 0), 1);
    EXPECT_EQ(plain.value(2, 0), 2);
    EXPECT_EQ(plain.value(3, 0), 2);
    EXPECT_EQ(plain.scale(), 1.0);
    EXPECT_EQ(labels->mem(1)->shift(), 10.0);
    EXPECT_EQ(labels->get(1)->changeCount(), changes);
}

// Compatible selections: an image and a single-channel unsigned 8-bit label map of its size.
TEST(GraphBasedSegmentation, CreateCompatible) {
    auto image = setOf(typedImage<float>({4, 3, 1}, [](int, int, int, int) { return 0; }));
    auto labels = setOf(seeds({4, 3, 1}, {}));
    auto twoChannels = setOf(typedImage<unsigned char>(
        {4, 3, 1}, [](int, int, int, int) { return 0; }, 2));
    auto wide = setOf(typedImage<unsigned short>({4, 3, 1}, [](int, int, int, int) { return 0; }));
    auto otherSize = setOf(seeds({4, 4, 1}, {}));
    Algorithm* created = nullptr;
    EXPECT_TRUE(GraphBasedSegmentation::createCompatible(DataList({image.get(), labels.get()}), nullptr));
    EXPECT_TRUE(GraphBasedSegmentation::createCompatible(DataList({image.get(), labels.get()}), &created));
    ASSERT_NE(created, nullptr);
    delete created;
    EXPECT_FALSE(
        GraphBasedSegmentation::createCompatible(DataList({image.get(), twoChannels.get()}), nullptr));
    EXPECT_FALSE(GraphBasedSegmentation::createCompatible(DataList({image.get(), wide.get()}), nullptr));
    EXPECT_FALSE(GraphBasedSegmentation::createCompatible(DataList({image.get(), otherSize.get()}), nullptr));
    EXPECT_FALSE(GraphBasedSegmentation::createCompatible(DataList({image.get(), labels.get(), labels.get()}),
                                                          nullptr));
}

// The probability: copies through "Export Probability", handed over once by `probabilityImage`.
TEST(GraphBasedSegmentation, ProbabilityOutputs) {
    Fixture f = squareFixture();
    f.segmentation->compute();
    EXPECT_TRUE(f.segmentation->takeOutput().extractAll().empty());
    f.segmentation->exportProbability = true;
    auto first = f.segmentation->takeOutput().extractFirstImage(0, 0);
    auto second = f.segmentation->takeOutput().extractFirstImage(0, 0);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->mem(0), second->mem(0));
    EXPECT_EQ(first->name(), "Probability");
    EXPECT_TRUE(f.segmentation->probabilityImage());
    EXPECT_FALSE(f.segmentation->probabilityImage());
    Log::ScopedCapture log;
    f.segmentation->convertToLabels(true);
    EXPECT_TRUE(log.contains("Probability map not available - please run the graph algorithm.", Log::Error));
    EXPECT_FALSE(f.segmentation->extractSegmentation3D(1, 0, true));
    EXPECT_TRUE(f.segmentation->extractSegmentation2D(1, 0, true).empty());
    EXPECT_EQ(log.count("No segmentation available", Log::Error), 2);
}

// The crop box of the seeds with its margin, and the log line that reports it.
TEST(GraphBasedSegmentation, CropsToTheSeeds) {
    Fixture f(typedImage<float>({100, 100, 1}, [](int, int, int, int) { return 0; }),
              seeds({100, 100, 1}, {{{10, 10, 0}, 1}, {{20, 30, 0}, 1}, {{40, 30, 0}, 2}}));
    f.segmentation->verbose = true;
    Log::ScopedCapture log;
    f.segmentation->prepareForComputation();
    EXPECT_EQ(f.segmentation->cropOffset(), Eigen::Vector3i(4, 6, 0));
    EXPECT_EQ(f.segmentation->cropSize(), Eigen::Vector3i(44, 30, 1));
    EXPECT_TRUE(log.contains("Cropping offset [4 6 0], size [44 30  1], 13% of image", Log::Info));
    ASSERT_TRUE(f.segmentation->croppedImage());
    EXPECT_EQ(f.segmentation->croppedImage()->descriptor().dimensions(), Eigen::Vector3i(44, 30, 1));
    // The crop stays where it was in the world.
    EXPECT_TRUE(f.segmentation->croppedImage()->pixelToWorld({0, 0, 0}).isApprox(
        f.image->get(0)->pixelToWorld({4, 6, 0})));

    // Only inside seeds, or seeds in a single row: the whole frame.
    Fixture inside(typedImage<float>({30, 20, 1}, [](int, int, int, int) { return 0; }),
                   seeds({30, 20, 1}, {{{10, 10, 0}, 1}}));
    inside.segmentation->prepareForComputation();
    EXPECT_EQ(inside.segmentation->cropSize(), Eigen::Vector3i(30, 20, 1));
    Fixture row(typedImage<float>({30, 20, 1}, [](int, int, int, int) { return 0; }),
                seeds({30, 20, 1}, {{{5, 10, 0}, 1}, {{20, 10, 0}, 2}}));
    row.segmentation->prepareForComputation();
    EXPECT_EQ(row.segmentation->cropOffset(), Eigen::Vector3i::Zero());
    EXPECT_EQ(row.segmentation->cropSize(), Eigen::Vector3i(30, 20, 1));
}

// The memory estimate of the prepared solver, for the whole 100 x 100 frame: the solver's, smaller
// for a coarser level and for a direct solver, whose factor is counted once its system is known.
TEST(GraphBasedSegmentation, MemoryEstimation) {
    Fixture f(typedImage<float>({100, 100, 1}, [](int, int, int, int) { return 0; }),
              seeds({100, 100, 1}, {{{50, 50, 0}, 1}}));
    f.segmentation->prepareForComputation();
    Properties four{{"Solver ID", 4}, {"Num Levels", 4}};
    f.segmentation->innerSolver()->configure(&four);
    std::size_t const fine = f.segmentation->memoryEstimation(1);
    EXPECT_EQ(fine, f.segmentation->innerSolver()->memoryEstimation(1));
    EXPECT_LT(f.segmentation->memoryEstimation(2), fine / 3);
    Properties other{{"Solver ID", 0}};
    f.segmentation->innerSolver()->configure(&other);
    EXPECT_LT(f.segmentation->memoryEstimation(1), fine);
}

// The estimate a panel shows before a run is that of the run: a preparation sets its solver up with
// the run's levels and graph, so that a run, which configures it again, changes no figure. The
// figures fall with the level.
TEST(GraphBasedSegmentation, TheMemoryEstimateIsTheSameBeforeAndAfterARunConfiguresTheSolver) {
    for (bool superpixels : {false, true}) {
        SCOPED_TRACE(superpixels ? "superpixel graph" : "pixel graph");
        Fixture f = squareFixture();
        f.segmentation->superpixels = superpixels;
        f.segmentation->prepareForComputation();
        std::vector<std::size_t> prepared;
        for (int level = 1; level <= f.segmentation->numLevels; ++level)
            prepared.push_back(f.segmentation->memoryEstimation(level));
        EXPECT_GT(prepared[0], prepared[1]) << "the figure does not depend on the level";
        f.segmentation->compute();
        ASSERT_EQ(f.segmentation->status(), 0);
        for (int level = 1; level <= f.segmentation->numLevels; ++level)
            EXPECT_EQ(f.segmentation->memoryEstimation(level), prepared[std::size_t(level - 1)]) << level;
    }
}

// A run whose system cannot fit into the memory the process can have is refused before it builds
// anything, with a line for the user; the label map stays as it was. One that fits runs.
TEST(GraphBasedSegmentation, RefusesARunWhoseSystemCannotFit) {
    Fixture f = squareFixture();
    f.segmentation->prepareForComputation();
    std::uint64_t const estimate = f.segmentation->memoryEstimation(1);
    ASSERT_GT(estimate, 0u);
    std::vector<unsigned char> const seedsBefore(f.labelFrame().pointer(), f.labelFrame().pointer() + 400);
    {
        MemoryBudget::ScopedCap const limit(estimate / 2);
        Log::ScopedCapture log;
        f.segmentation->compute();
        EXPECT_EQ(f.segmentation->status(), 2);
        EXPECT_EQ(log.count("The random walker needs", Log::Error), 1);
        EXPECT_FALSE(log.contains("Error in graph segmentation"));
        EXPECT_EQ(f.segmentation->probabilitySet(), nullptr);
        EXPECT_TRUE(std::equal(seedsBefore.begin(), seedsBefore.end(), f.labelFrame().pointer()));
    }
    {
        MemoryBudget::ScopedCap const limit(2 * estimate + 400 * sizeof(float));
        f.segmentation->compute();
        EXPECT_EQ(f.segmentation->status(), 0);
        EXPECT_EQ(countValue(f.labelFrame(), 255), 20);
    }
}

// A direct solver's factor is counted once its level's system is known: a run that fits without
// it passes the first check and is then refused before the factorisation, with status 2 and a line
// naming the solver; the label map stays as it was.
TEST(GraphBasedSegmentation, RefusesADirectSolveWhoseFactorCannotFit) {
    // A volume: its factor fills in many times the system's entries.
    Fixture f(typedImage<float>({16, 16, 12}, [](int x, int, int, int) { return x < 8 ? 10.0 : 200.0; }),
              seeds({16, 16, 12}, {{{12, 8, 6}, 1}, {{0, 0, 0}, 2}, {{15, 15, 11}, 2}}));
    for (int id : {0, 1}) {
        SCOPED_TRACE(id);
        f.segmentation->solverId = id;
        f.segmentation->numLevels = 1;
        f.segmentation->prepareForComputation();
        Properties const solver{{"Solver ID", id}, {"Num Levels", 1}};
        f.segmentation->innerSolver()->configure(&solver);
        std::uint64_t const estimate = f.segmentation->memoryEstimation(1);
        std::vector<unsigned char> const seedsBefore(
            f.labelFrame().pointer(), f.labelFrame().pointer() + f.labelFrame().elementCount());
        MemoryBudget::ScopedCap const limit(estimate + estimate / 10);
        Log::ScopedCapture log;
        f.segmentation->compute();
        EXPECT_EQ(f.segmentation->status(), 2);
        EXPECT_EQ(
            log.count("The linear solver " + std::string(id == 0 ? "LLT-Float" : "[Eigen] LLT") + " needs",
                      Log::Error),
            1);
        EXPECT_FALSE(log.contains("The random walker needs"));
        EXPECT_FALSE(log.contains("Error in graph segmentation"));
        EXPECT_EQ(f.segmentation->probabilitySet(), nullptr);
        EXPECT_TRUE(std::equal(seedsBefore.begin(), seedsBefore.end(), f.labelFrame().pointer()));
    }
}

// Repeated runs with the same seeds and window keep the solver; a new window builds a new one on
// a clamped crop.
TEST(GraphBasedSegmentation, ReusesTheSolverWhileNothingChanges) {
    // Seeds in the middle of a larger image: the crop box is a part of the frame.
    Fixture f(
        typedImage<float>({30, 30, 1}, [](int x, int y, int, int) { return inSquare(x, y) ? 200.0 : 10.0; }),
        seeds({30, 30, 1}, {{{9, 9, 0}, 1}, {{4, 4, 0}, 2}, {{16, 16, 0}, 2}}));
    f.segmentation->compute();
    ASSERT_EQ(f.segmentation->cropSize(), Eigen::Vector3i(18, 18, 1));
    // The first solver is followed by a connection to one of its signals: the connection is cut
    // exactly when that solver is destroyed (a new solver may reuse its address).
    auto const firstAlive = f.segmentation->innerSolver()->outputChanged.connect(nullptr, [] {});
    f.segmentation->compute();
    EXPECT_TRUE(firstAlive->connected()) << "nothing changed: the solver is kept";

    f.image->components().add(std::make_unique<DisplayOptions2d>(f.image.get()));
    f.image->components().get<DisplayOptions2d>()->setWindowLevel(100.0, 150.0);
    f.segmentation->compute();
    EXPECT_FALSE(firstAlive->connected()) << "a new window builds a new solver";
    ASSERT_NE(f.segmentation->innerSolver(), nullptr);
    EXPECT_EQ(f.segmentation->lastWindow(), 100.0);
    auto const& clamped = static_cast<TypedImage<float> const&>(*f.segmentation->croppedImage()->mem());
    auto [low, high] = clamped.getRange();
    EXPECT_EQ(low, 100.0f);
    EXPECT_EQ(high, 200.0f);
}

// Runs that cannot produce a result fail with a status and change nothing.
TEST(GraphBasedSegmentation, FailedRunsSetTheStatus) {
    Log::ScopedCapture log;
    Fixture noSeeds(typedImage<float>({8, 8, 1}, [](int, int, int, int) { return 0; }), seeds({8, 8, 1}, {}));
    noSeeds.segmentation->compute();
    EXPECT_EQ(noSeeds.segmentation->status(), 1);
    EXPECT_FALSE(noSeeds.segmentation->probabilitySet());

    Fixture mismatch(typedImage<float>({8, 8, 1}, [](int, int, int, int) { return 0; }),
                     seeds({8, 7, 1}, {}));
    mismatch.segmentation->compute();
    EXPECT_EQ(mismatch.segmentation->status(), 2);
    EXPECT_TRUE(log.contains("56 different from 64", Log::Error));

    Fixture insideOnly(typedImage<float>({8, 8, 1}, [](int, int, int, int) { return 0; }),
                       seeds({8, 8, 1}, {{{3, 3, 0}, 1}}));
    insideOnly.segmentation->compute();
    EXPECT_EQ(insideOnly.segmentation->status(), 1);
    EXPECT_TRUE(log.contains("Error in graph segmentation", Log::Error));

    GraphBasedSegmentation nothing(insideOnly.image.get(), nullptr, nullptr);
    nothing.compute();
    EXPECT_EQ(nothing.status(), 3);

    // A run after seeds were erased does not reuse the earlier solver's seeds.
    Fixture erased = squareFixture();
    erased.segmentation->compute();
    ASSERT_EQ(erased.segmentation->status(), 0);
    erased.labelFrame().fill(0);
    erased.segmentation->compute();
    EXPECT_EQ(erased.segmentation->status(), 1);
}

// A result that reaches the image's first column is marked there and warned about.
TEST(GraphBasedSegmentation, WarnsWhenTheResultReachesTheBorder) {
    Fixture f(typedImage<float>({20, 10, 1}, [](int x, int, int, int) { return x < 8 ? 200.0 : 10.0; }),
              seeds({20, 10, 1}, {{{3, 5, 0}, 1}, {{15, 5, 0}, 2}}));
    f.segmentation->autoCrop = false;
    Log::ScopedCapture log;
    f.segmentation->compute();
    ASSERT_EQ(f.segmentation->status(), 0);
    EXPECT_TRUE(log.contains("The segmentation extends to the border of the image.", Log::Warning));
    for (int y = 0; y < 10; ++y) EXPECT_EQ(f.labelFrame().value(0, y), 255);

    Fixture inner = squareFixture();
    Log::ScopedCapture quiet;
    inner.segmentation->compute();
    EXPECT_FALSE(quiet.contains("extends to the border", Log::Warning));
}

// A volume whose object reaches only the first or only the last slice: the object's pixels on that
// face are marked and warned about, and the marking never reads a slice outside the volume.
TEST(GraphBasedSegmentation, MarksTheObjectOnTheVolumesZFaces) {
    int const depth = 6;
    for (int face : {0, depth - 1}) {
        auto inObject = [face](int x, int y, int z) {
            return x >= 3 && x <= 8 && y >= 3 && y <= 8 && std::abs(z - face) <= 2;
        };
        int const seedSlice = face == 0 ? 1 : depth - 2, farSlice = face == 0 ? depth - 1 : 0;
        Fixture f(
            typedImage<float>({12, 12, depth},
                              [&](int x, int y, int z, int) { return inObject(x, y, z) ? 200.0 : 10.0; }),
            seeds({12, 12, depth}, {{{5, 5, seedSlice}, 1}, {{0, 0, farSlice}, 2}, {{11, 11, farSlice}, 2}}));
        f.segmentation->autoCrop = false;
        Log::ScopedCapture log;
        f.segmentation->compute();
        ASSERT_EQ(f.segmentation->status(), 0) << face;
        EXPECT_TRUE(log.contains("The segmentation extends to the border of the image.", Log::Warning))
            << face;
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 12; ++x) {
                EXPECT_EQ(f.labelFrame().value(x, y, face) == 255, inObject(x, y, face))
                    << face << " " << x << " " << y;
                EXPECT_NE(f.labelFrame().value(x, y, farSlice), 255) << face << " " << x << " " << y;
            }
        // Inside the object next to the face, away from its sides: no marker.
        EXPECT_NE(f.labelFrame().value(5, 6, seedSlice), 255) << face;
    }
}

// Burn-in: later objects keep the labels of earlier ones; only the crop box without `fullFrame`;
// an object label of 255 writes 0 outside.
TEST(GraphBasedSegmentation, BurnInKeepsEarlierObjects) {
    Fixture f = squareFixture();
    f.segmentation->compute();
    f.segmentation->convertToLabels(true);
    // Next object: label 2 (the old outside), seeds inside a second bright region.
    f.segmentation->setCurrentObjectLabel(2, 0);
    auto& labels = f.labelFrame();
    labels.setValue(3, 2, 2);
    f.segmentation->compute();
    ASSERT_EQ(f.segmentation->status(), 0);
    f.segmentation->convertToLabels(true);
    EXPECT_EQ(countValue(labels, 1), 36) << "the first object keeps its pixels";

    Fixture top = squareFixture();
    top.segmentation->compute();
    top.segmentation->setCurrentObjectLabel(255, 0);
    top.segmentation->convertToLabels(true);
    EXPECT_EQ(countValue(top.labelFrame(), 255), 36);
    EXPECT_EQ(countValue(top.labelFrame(), 0), 400 - 36);

    Fixture boxOnly(
        typedImage<float>({30, 30, 1}, [](int x, int y, int, int) { return inSquare(x, y) ? 200.0 : 10.0; }),
        seeds({30, 30, 1}, {{{9, 9, 0}, 1}, {{4, 4, 0}, 2}, {{16, 16, 0}, 2}}));
    boxOnly.segmentation->compute();
    boxOnly.labelFrame().setValue(77, 0, 0);
    boxOnly.segmentation->convertToLabels(false);
    EXPECT_EQ(boxOnly.labelFrame().value(0, 0), 77);
}

// Burn-in writes into the frame the run worked on even when another frame is focused now.
TEST(GraphBasedSegmentation, BurnInGoesToTheFrameThatWasRun) {
    auto image = std::make_unique<SharedImageSet>();
    auto labels = std::make_unique<SharedImageSet>();
    for (int i = 0; i < 2; ++i) {
        image->add(frameOf(typedImage<float>(
            {20, 20, 1}, [](int x, int y, int, int) { return inSquare(x, y) ? 200.0 : 10.0; })));
        labels->add(frameOf(seeds({20, 20, 1}, {{{9, 9, 0}, 1}, {{2, 2, 0}, 2}, {{17, 17, 0}, 2}})));
    }
    GraphBasedSegmentation segmentation(image.get(), labels.get(), nullptr);
    segmentation.verbose = false;
    image->setFocus(1);
    segmentation.compute();
    ASSERT_EQ(segmentation.status(), 0);
    image->setFocus(0);
    segmentation.convertToLabels(true);
    auto const& run = static_cast<TypedImage<unsigned char> const&>(*labels->mem(1));
    auto const& other = static_cast<TypedImage<unsigned char> const&>(*labels->mem(0));
    EXPECT_EQ(countValue(run, 1), 36);
    EXPECT_EQ(countValue(other, 1), 1);  // only its seed
}

namespace {

/// A progress whose every task reports itself cancelled.
class CancelledProgress : public Progress {
public:
    CancelledProgress() { cancel(); }
};

}  // namespace

// The burn-in writes the result of the run it accepts within the crop box that run solved on,
// whatever moved the crop box since: a preparation, or a run that ended without a result. With seeds
// in one or two slices of a volume the run's contour covers every inside seed, so that a later
// preparation crops to the outside seeds alone, away from the object.
TEST(GraphBasedSegmentation, BurnInKeepsTheCropBoxOfTheRunItAccepts) {
    struct Later {
        char const* what;
        int status;  ///< of the run, -1 for a preparation alone
        std::function<void(GraphBasedSegmentation&)> act;
    };
    CancelledProgress cancelled;
    Later const laters[] = {
        {"a preparation", -1, [](GraphBasedSegmentation& s) { s.prepareForComputation(); }},
        {"a run without inside seeds", 1, [](GraphBasedSegmentation& s) { s.compute(); }},
        {"a refused run", 2,
         [](GraphBasedSegmentation& s) {
             MemoryBudget::ScopedCap const limit(1);
             s.compute();
         }},
        {"a cancelled run", 1000,
         [&cancelled](GraphBasedSegmentation& s) {
             s.setProgress(&cancelled);
             s.compute();
             s.setProgress(nullptr);
         }},
    };
    for (int slices : {1, 2})
        for (Later const& later : laters) {
            SCOPED_TRACE(std::to_string(slices) + " seed slices, then " + later.what);
            Fixture f(ThinSeeds::volume(), ThinSeeds::seeds(slices));
            f.segmentation->compute();
            ASSERT_EQ(f.segmentation->status(), 0);
            Eigen::Vector3i const offset = f.segmentation->cropOffset(), size = f.segmentation->cropSize();
            ASSERT_EQ(size.z(), slices);
            std::vector<unsigned char> const expected = acceptedObject(
                static_cast<TypedImage<float> const&>(*f.segmentation->probabilitySet()->mem(0)), offset,
                size, 1);
            ASSERT_GT(std::count(expected.begin(), expected.end(), 1), 30 * slices)
                << "the run found no object";

            Log::ScopedCapture log;
            later.act(*f.segmentation);
            if (later.status >= 0) {
                EXPECT_EQ(f.segmentation->status(), later.status);
            }
            ASSERT_NE(f.segmentation->cropOffset(), offset) << "the crop box stayed where the object is";
            f.segmentation->convertToLabels(true);
            std::vector<unsigned char> const accepted(
                f.labelFrame().pointer(), f.labelFrame().pointer() + f.labelFrame().elementCount());
            EXPECT_EQ(std::count(accepted.begin(), accepted.end(), 1),
                      std::count(expected.begin(), expected.end(), 1));
            EXPECT_TRUE(accepted == expected);
        }
}

// Clearing removes the contour marker and marks the frame changed even when there is none.
TEST(GraphBasedSegmentation, ClearResult) {
    Fixture f = squareFixture();
    f.segmentation->compute();
    f.segmentation->clearResult();
    EXPECT_EQ(countValue(f.labelFrame(), 255), 0);
    EXPECT_EQ(countValue(f.labelFrame(), 1), 1);
    std::uint64_t const changes = f.labels->get(0)->changeCount();
    f.segmentation->clearResult();
    EXPECT_GT(f.labels->get(0)->changeCount(), changes);
}

// Auto-accept burns the run in: the marker is replaced by labels.
TEST(GraphBasedSegmentation, AutoAccept) {
    Fixture f = squareFixture();
    Properties settings{{"Auto-Accept Segmentation", true}, {"Export Probability", true}};
    f.segmentation->configure(&settings);
    f.segmentation->compute();
    EXPECT_EQ(countValue(f.labelFrame(), 255), 0);
    EXPECT_EQ(countValue(f.labelFrame(), 1), 36);
    Properties written;
    f.segmentation->configuration(&written);
    bool accept = false;
    EXPECT_TRUE(written.param("Auto-Accept Segmentation", accept) && accept);
}

// Surfaces and contours come out in world coordinates, where the object is.
TEST(GraphBasedSegmentation, ExtractsMeshesAndContours) {
    // A ball in a volume.
    Eigen::Vector3d const centre(10, 9, 8);
    Fixture ball(typedImage<float>({20, 18, 16},
                                   [&](int x, int y, int z, int) {
                                       return (Eigen::Vector3d(x, y, z) - centre).norm() <= 5 ? 200.0 : 10.0;
                                   },
                                   1, {0.5, 0.5, 0.5}),
                 [] {
                     auto labels = seeds({20, 18, 16}, {{{10, 9, 8}, 1}, {{1, 1, 1}, 2}, {{18, 16, 14}, 2}});
                     labels->setSpacing({0.5, 0.5, 0.5}, true);
                     return labels;
                 }());
    ball.segmentation->compute();
    ASSERT_EQ(ball.segmentation->status(), 0);
    auto mesh = ball.segmentation->extractSegmentation3D(1.0, 0.0, true);
    ASSERT_TRUE(mesh);
    EXPECT_TRUE(mesh->isClosed());
    Eigen::Vector3d mean = Eigen::Vector3d::Zero();
    for (Eigen::Vector3d const& v : mesh->vertices()) mean += v;
    mean /= mesh->numberOfVertices();
    EXPECT_LT((mean - ball.image->get(0)->pixelToWorld(centre)).norm(), 0.3);
    for (Eigen::Vector3d const& v : mesh->vertices())
        EXPECT_NEAR((v - ball.image->get(0)->pixelToWorld(centre)).norm(), 2.5, 0.5);

    // A square in a 2D image: one closed contour sampled about every 0.5 mm around it.
    Fixture square = squareFixture();
    square.segmentation->compute();
    auto contours = square.segmentation->extractSegmentation2D(1.0, 0.5, true);
    ASSERT_EQ(contours.size(), 1u);
    std::vector<Eigen::Vector3d> const& points = contours[0];
    ASSERT_GT(points.size(), 30u);
    EXPECT_LT((points.front() - points.back()).norm(), 1e-6);
    for (Eigen::Vector3d const& p : points) {
        Eigen::Vector3d const local = square.image->get(0)->worldToPixel(p);
        EXPECT_NEAR(std::max(std::abs(local.x() - 9.5), std::abs(local.y() - 9.5)), 3.0, 0.6);
        EXPECT_NEAR(local.z(), 0.0, 1e-9);
    }
}

// A run on the GUI thread shows progress only when it reports: every phase reports before it starts,
// so that the window shows the run before the phase keeps the thread. The reports and the phases'
// log lines, in the order they come.
TEST(GraphBasedSegmentation, ReportsEveryPhaseBeforeItStarts) {
    class Recording : public Progress {
    public:
        explicit Recording(std::vector<std::string>& events) : m_events(events) {}
        void updateTask(Task const* task) override {
            m_events.push_back("report " + task->text() + " " + std::to_string(task->currentStep()));
        }

    private:
        std::vector<std::string>& m_events;
    };
    Fixture f = squareFixture();
    f.segmentation->verbose = true;
    f.segmentation->autoCrop = false;
    std::vector<std::string> events;
    Recording progress(events);
    f.segmentation->setProgress(&progress);
    int const previous = Log::globalLevel();
    Log::setGlobalLevel(Log::Info);
    std::uint64_t const listener =
        Log::addListener([&events](Log::Entry const& entry) { events.push_back("log " + entry.text); });
    f.segmentation->compute();
    Log::removeListener(listener);
    Log::setGlobalLevel(previous);
    ASSERT_EQ(f.segmentation->status(), 0);

    auto const first = [&events](std::string const& start) {
        auto const found = std::find_if(events.begin(), events.end(),
                                        [&start](std::string const& e) { return e.rfind(start, 0) == 0; });
        return found == events.end() ? -1 : int(found - events.begin());
    };
    std::string all;
    for (std::string const& e : events) all += e + "\n";
    // (the report, the line the phase logs once done)
    std::vector<std::pair<std::string, std::string>> const phases = {
        {"report Segmenting... 0", "log [GraphBasedSegmentation] Prepare"},
        {"report Building the image pyramids... 0", "log LEVEL"},
        {"report Assembling the linear system... 0", "log [GraphSegmentation] 2) Assembly"},
        // at step 0: before the solver's set-up, ahead of its first iteration
        {"report Solving the linear system... 0", "log [GraphSegmentation] 3) Resolution"},
        {"report Segmenting... 2", "log [GraphBasedSegmentation] Map to full label map"},
    };
    for (auto const& [report, done] : phases) {
        ASSERT_GE(first(report), 0) << "no report \"" << report << "\":\n" << all;
        ASSERT_GE(first(done), 0) << all;
        EXPECT_LT(first(report), first(done)) << report << " comes after the phase:\n" << all;
    }
}
