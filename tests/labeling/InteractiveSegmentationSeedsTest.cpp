#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>

#include "host/core/log/Log.h"
#include "host/data/factory/FactoryRegistry.h"
#include "host/data/geometry/Mesh.h"
#include "host/data/geometry/Spline.h"
#include "host/ml/MLAlgorithmFactory.h"
#include "host/testing/AllocationProbe.h"
#include "host/testing/MeshBuilders.h"
#include "labeling/InteractiveSegmentationAlgorithm.h"
#include "labeling/InteractiveSegmentationWatershedAlgorithm.h"
#include "tests/labeling/RegisteredModelFactory.h"
#include "tests/segmentation/randomwalker/RandomWalkerFixtures.h"

using namespace Kalvenor;
using namespace Kalvenor::Testing;

namespace {

/// An image and a label map of the same geometry (empty seeds), with the algorithm on them.
struct Scene {
    std::unique_ptr<SharedImageSet> image, labels;
    std::unique_ptr<InteractiveSegmentationAlgorithm> algorithm;

    Scene(Eigen::Vector3i const& size, Eigen::Vector3d const& spacing, bool watershed = false)
        : image(setOf(typedImage<float>(
              size, [](int, int, int, int) { return 0.0; }, 1, spacing))),
          labels(setOf(typedImage<unsigned char>(
              size, [](int, int, int, int) { return 0; }, 1, spacing))) {
        if (watershed)
            algorithm =
                std::make_unique<InteractiveSegmentationWatershedAlgorithm>(*image, labels.get(), nullptr);
        else
            algorithm = std::make_unique<InteractiveSegmentationAlgorithm>(*image, labels.get(), nullptr);
    }
    TypedImage<unsigned char>& seeds() { return static_cast<TypedImage<unsigned char>&>(*labels->mem(0)); }
    int at(int x, int y, int z = 0) { return seeds().value(x, y, z); }
    int at(Eigen::Vector3d const& world) {
        Eigen::Vector3d const p = labels->get(0)->worldToPixel(world);
        return at(int(std::lround(p.x())), int(std::lround(p.y())), int(std::lround(p.z())));
    }
};

std::unique_ptr<SharedImageSet> maskSet(Eigen::Vector3i const& size, int first, int last) {
    return setOf(typedImage<unsigned char>(size, [&](int x, int y, int, int) {
        return x >= first && x <= last && y >= first && y <= last ? 1 : 0;
    }));
}

}  // namespace

TEST(NarrowBandSeeds, BandBoxAroundTheDilatedMapKeepsOtherObjects) {
    Scene scene({100, 100, 1}, {1, 1, 1});
    scene.algorithm->setCurrentObjectLabel(3, 0);
    scene.seeds().setValue(4, 10, 10, 0);  // an old outside seed of this object: cleared
    scene.seeds().setValue(255, 5, 5, 0);  // an old contour marker: cleared
    scene.seeds().setValue(7, 24, 40, 0);  // an object accepted earlier: kept
    scene.seeds().setValue(7, 50, 50, 0);  // even inside the band box
    auto map = maskSet({100, 100, 1}, 25, 75);
    scene.algorithm->convertBinaryMapToNarrowBandLabels(map.get(), 2, 0, nullptr);
    EXPECT_EQ(scene.at(24, 50), 4);  // L + 1 on the box's first column
    EXPECT_EQ(scene.at(76, 50), 4);
    EXPECT_EQ(scene.at(23, 50), 0);  // beyond the box
    EXPECT_EQ(scene.at(77, 77), 0);
    EXPECT_EQ(scene.at(10, 10), 0);
    EXPECT_EQ(scene.at(5, 5), 0);
    EXPECT_EQ(scene.at(24, 40), 7);
    EXPECT_EQ(scene.at(50, 50), 7);
    EXPECT_EQ(scene.at(25, 50), 0);  // dilated but not eroded
    EXPECT_EQ(scene.at(40, 40), 3);
}

TEST(NarrowBandSeeds, BoxReachingTheFrameEdgesAndEmptyMaps) {
    Scene scene({100, 100, 1}, {1, 1, 1});
    auto toEdge =
        setOf(typedImage<unsigned char>({100, 100, 1}, [](int x, int, int, int) { return x >= 60 ? 1 : 0; }));
    scene.algorithm->convertBinaryMapToNarrowBandLabels(toEdge.get(), 0, 0, nullptr);
    EXPECT_EQ(scene.at(99, 50), 1);
    EXPECT_EQ(scene.at(59, 50), 2);
    EXPECT_EQ(scene.at(58, 50), 0);

    auto fromZero =
        setOf(typedImage<unsigned char>({100, 100, 1}, [](int x, int, int, int) { return x <= 30 ? 1 : 0; }));
    scene.algorithm->convertBinaryMapToNarrowBandLabels(fromZero.get(), 0, 0, nullptr);
    EXPECT_EQ(scene.at(0, 50), 1);
    EXPECT_EQ(scene.at(31, 50), 2);
    EXPECT_EQ(scene.at(99, 50), 0);

    auto empty = maskSet({100, 100, 1}, 200, 200);
    scene.algorithm->convertBinaryMapToNarrowBandLabels(empty.get(), 0, 0, nullptr);
    EXPECT_EQ(std::count(scene.seeds().pointer(), scene.seeds().pointer() + 10000, 0), 10000);
}

TEST(PredictionSeeds, MarginsFollowTheGridsAndSeedsTheCurrentObject) {
    // Image 40 x 40 on 1 mm, label frame 40 x 40 on 0.5 mm (the label grid twice as fine: r = 0.5).
    // The model answers 1 on the image square 14..25 (world -6..6), so the margins 3 and 4 become 2
    // and 2 pixels of 1 mm: inside seeds up to |x| < 4, outside seeds beyond |x| > 8.
    auto image = setOf(typedImage<float>({40, 40, 1}, [](int x, int y, int, int) {
        return x >= 14 && x <= 25 && y >= 14 && y <= 25 ? 200.0 : 100.0;
    }));
    auto labels = setOf(
        typedImage<unsigned char>({40, 40, 1}, [](int, int, int, int) { return 0; }, 1, {0.5, 0.5, 0.5}));
    InteractiveSegmentationAlgorithm algorithm(*image, labels.get(), nullptr);
    algorithm.setCurrentObjectLabel(2, 0);
    std::string const config = std::string(KALVENOR_SOURCE_DIR) + "/tests/host/ml/models/window.yaml";
    EXPECT_FALSE(algorithm.initFromPrediction(config, 3, 4, 0.5f));  // no model without the plug-in
    auto& seeds = static_cast<TypedImage<unsigned char>&>(*labels->mem(0));
    EXPECT_EQ(std::count(seeds.pointer(), seeds.pointer() + 1600, 0), 1600);

    RegisteredModelFactory models;
    Log::ScopedCapture capture;
    ASSERT_TRUE(algorithm.initFromPrediction(config, 3, 4, 0.5f));
    EXPECT_TRUE(capture.contains("Initialized seeds from prediction", Log::Info));
    // Label pixel j has its centre at world 0.5 j - 9.75.
    EXPECT_EQ(seeds.value(12, 20, 0), 2);  // -3.75: inside the 2 mm erosion
    EXPECT_EQ(seeds.value(27, 20, 0), 2);
    EXPECT_EQ(seeds.value(11, 20, 0), 0);  // -4.25
    EXPECT_EQ(seeds.value(4, 20, 0), 0);   // -7.75
    EXPECT_EQ(seeds.value(3, 20, 0), 3);   // -8.25: beyond the 2 mm dilation
    EXPECT_EQ(seeds.value(36, 20, 0), 3);

    EXPECT_FALSE(algorithm.initFromPrediction(
        std::string(KALVENOR_SOURCE_DIR) + "/tests/host/ml/models/torch.yaml", 3, 4, 0.5f));
    EXPECT_FALSE(algorithm.initFromPrediction("", 3, 4, 0.5f));
    EXPECT_EQ(seeds.value(3, 20, 0), 3);  // untouched by the failures
}

TEST(PredictionSeeds, SeedsTheFrameCannotTakeAreAFailure) {
    // Object label 254 has no outside label: the narrow band conversion refuses the frame, and so
    // must the initialisers that lead to it.
    Scene scene({40, 40, 1}, {1, 1, 1});
    auto& intensities = static_cast<TypedImage<float>&>(*scene.image->mem(0));
    for (int y = 10; y < 30; ++y)
        for (int x = 10; x < 30; ++x) intensities.setValue(200.0f, x, y);  // a region the model finds
    scene.seeds().fill(2);
    scene.algorithm->setCurrentObjectLabel(254, 0);
    RegisteredModelFactory models;
    Log::ScopedCapture capture;
    EXPECT_FALSE(scene.algorithm->initFromPrediction(
        std::string(KALVENOR_SOURCE_DIR) + "/tests/host/ml/models/window.yaml", 3, 4, 0.5f));
    EXPECT_FALSE(capture.contains("Initialized seeds from prediction", Log::Info));
    EXPECT_TRUE(capture.contains("object label 254", Log::Error));
    auto cube = makeCube(Eigen::Vector3d::Zero(), 15.0);
    Scene volume({20, 20, 20}, {1, 1, 1});
    volume.algorithm->setCurrentObjectLabel(254, 0);
    EXPECT_FALSE(volume.algorithm->initFromSegmentation(cube.get(), 4.0));
    auto map = maskSet({40, 40, 1}, 10, 30);
    EXPECT_FALSE(scene.algorithm->convertBinaryMapToNarrowBandLabels(map.get(), 1, 1, nullptr));
    EXPECT_EQ(std::count(scene.seeds().pointer(), scene.seeds().pointer() + 1600, 2), 1600);
    EXPECT_EQ(std::count(volume.seeds().pointer(), volume.seeds().pointer() + 8000, 0), 8000);
}

TEST(MeshSeeds, BandIsAboutTheWidthOnFineAndCoarseVolumes) {
    // A 4 mm band around a 15 mm cube: on 0.5 mm the mesh is filled at 1 mm with margin 2, on 2 mm
    // at 2 mm with margin 1. Inside seeds end about 2 mm inside the faces (x = -7.5), outside seeds
    // start about 2 mm outside and form a shell one label pixel thick.
    struct Case {
        double spacing;
        int size;
        double outside;  ///< an outside seed on the x axis, on the voxel grid of the volume
    };
    for (Case c : {Case{0.5, 64, 9.8}, Case{2.0, 16, 10.8}}) {
        Scene scene({c.size, c.size, c.size}, Eigen::Vector3d::Constant(c.spacing));
        auto cube = makeCube(Eigen::Vector3d::Zero(), 15.0);
        ASSERT_TRUE(scene.algorithm->initFromSegmentation(cube.get(), 4.0));
        double const y = 0.3, z = -0.2;
        EXPECT_EQ(scene.at({-3.0, y, z}), 1) << c.spacing;
        EXPECT_EQ(scene.at({-7.3, y, z}), 0) << c.spacing;
        EXPECT_EQ(scene.at({-c.outside, y, z}), 2) << c.spacing;
        EXPECT_EQ(scene.at({c.outside, y, z}), 2) << c.spacing;
        EXPECT_EQ(scene.at({-12.2, y, z}), 0) << c.spacing;
    }
}

TEST(MeshSeeds, OpenMeshIsClosedOnACopy) {
    Scene scene({33, 33, 33}, {1, 1, 1});
    auto cube = makeCube(Eigen::Vector3d::Zero(), 15.0);
    std::vector<Eigen::Vector3i> faces = cube->faces();
    faces.erase(faces.begin(), faces.begin() + 2);  // the face at z = -7.5 open
    cube->setFaces(faces);
    ASSERT_FALSE(cube->isClosed());
    ASSERT_TRUE(scene.algorithm->initFromSegmentation(cube.get(), 4.0));
    EXPECT_EQ(cube->numberOfFaces(), 10);
    EXPECT_FALSE(cube->isClosed());
    EXPECT_EQ(scene.at({0.0, 0.0, -3.0}), 1);
    EXPECT_EQ(scene.at({0.0, 0.0, -10.0}), 2);
    EXPECT_FALSE(scene.algorithm->initFromSegmentation(nullptr, 4.0));
}

TEST(ContourSeeds, SquareWithAFreeDiamondBand) {
    Scene scene({100, 100, 1}, {1, 1, 1});
    scene.algorithm->setCurrentObjectLabel(5, 0);
    scene.seeds().setValue(9, 0, 0, 0);  // an accepted object
    // The outline of the pixels 30..69, densely sampled so that the curve follows the square; pixel
    // (i, j) has its centre at world (i - 49.5, j - 49.5).
    std::vector<Eigen::Vector3d> outline;
    for (double t = -20.0; t < 20.0; t += 0.25) outline.emplace_back(t, -20.0, 0);
    for (double t = -20.0; t < 20.0; t += 0.25) outline.emplace_back(20.0, t, 0);
    for (double t = 20.0; t > -20.0; t -= 0.25) outline.emplace_back(t, 20.0, 0);
    for (double t = 20.0; t > -20.0; t -= 0.25) outline.emplace_back(-20.0, t, 0);
    std::vector<unsigned char> raster(10000);
    std::vector<Eigen::Vector3d> closed = outline;
    closed.push_back(outline.front());
    ASSERT_TRUE(Spline(closed).convertToLabelMap(raster.data(), 100, 100, {1, 1, 1}, 1, 0, false));
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            ASSERT_EQ(raster[std::size_t(y * 100 + x)], x >= 30 && x <= 69 && y >= 30 && y <= 69)
                << x << " " << y;

    scene.algorithm->convertContourToLabels2D(outline, scene.labels->get(0), 10.0);  // m = 5
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) {
            if (x == 0 && y == 0) continue;
            bool const inside = x >= 35 && x <= 64 && y >= 35 && y <= 64;
            int const dx = std::max({30 - x, x - 69, 0}), dy = std::max({30 - y, y - 69, 0});
            bool const outside = dx + dy > 5;
            ASSERT_EQ(scene.at(x, y), inside ? 5 : outside ? 6 : 0) << x << " " << y;
        }
    EXPECT_EQ(scene.at(0, 0), 9);
    EXPECT_EQ(scene.at(24, 50), 6);
    EXPECT_EQ(scene.at(25, 50), 0);

    scene.algorithm->convertContourToLabels2D(outline, scene.labels->get(0), 0.0);  // m = 0: no band
    EXPECT_EQ(scene.at(30, 30), 5);
    EXPECT_EQ(scene.at(29, 30), 6);
}

TEST(ContourSeeds, RefusedInputsLeaveTheFrame) {
    Scene scene({40, 40, 1}, {1, 1, 1});
    scene.seeds().setValue(3, 1, 1, 0);
    std::vector<Eigen::Vector3d> const square = {{-5, -5, 0}, {5, -5, 0}, {5, 5, 0}, {-5, 5, 0}};
    scene.algorithm->convertContourToLabels2D({{0, 0, 0}}, scene.labels->get(0), 2.0);
    scene.algorithm->convertContourToLabels2D(square, nullptr, 2.0);
    Scene volume({40, 40, 3}, {1, 1, 1});
    volume.algorithm->convertContourToLabels2D(square, volume.labels->get(0), 2.0);
    EXPECT_EQ(std::count(volume.seeds().pointer(), volume.seeds().pointer() + 4800, 0), 4800);

    // Object labels whose outside label would collide with reserved values.
    Log::ScopedCapture capture;
    scene.algorithm->setCurrentObjectLabel(254, 0);
    scene.algorithm->convertContourToLabels2D(square, scene.labels->get(0), 2.0);
    Scene watershed({40, 40, 1}, {1, 1, 1}, true);
    watershed.algorithm->setCurrentObjectLabel(253, 0);
    watershed.algorithm->convertContourToLabels2D(square, watershed.labels->get(0), 2.0);
    EXPECT_EQ(capture.count("object label", Log::Error), 2);
    EXPECT_EQ(std::count(scene.seeds().pointer(), scene.seeds().pointer() + 1600, 0), 1599);
    EXPECT_EQ(std::count(watershed.seeds().pointer(), watershed.seeds().pointer() + 1600, 0), 1600);
    watershed.algorithm->setCurrentObjectLabel(252, 0);
    watershed.algorithm->convertContourToLabels2D(square, watershed.labels->get(0), 2.0);
    EXPECT_EQ(watershed.at(20, 20), 252);
    EXPECT_EQ(watershed.at(0, 0), 253);
}

TEST(ContourSeeds, BandsWiderThanTheFrameLeaveEverythingFree) {
    // A diamond of (60 - 1) + (50 - 1) pixels reaches every pixel from every pixel: a band at least
    // that wide leaves no pixel well inside or well outside, however large the number is.
    Scene scene({60, 50, 1}, {1, 1, 1});
    std::vector<Eigen::Vector3d> const square = {{-10, -10, 0}, {10, -10, 0}, {10, 10, 0}, {-10, 10, 0}};
    for (double band : {220.0, 1e300, double(INFINITY)}) {
        scene.seeds().fill(1);
        ASSERT_TRUE(scene.algorithm->convertContourToLabels2D(square, scene.labels->get(0), band)) << band;
        EXPECT_EQ(std::count(scene.seeds().pointer(), scene.seeds().pointer() + 3000, 0), 3000) << band;
    }
    // An unusable width is no band at all.
    ASSERT_TRUE(scene.algorithm->convertContourToLabels2D(square, scene.labels->get(0), 0.0));
    std::vector<unsigned char> const noBand(scene.seeds().pointer(), scene.seeds().pointer() + 3000);
    ASSERT_TRUE(scene.algorithm->convertContourToLabels2D(square, scene.labels->get(0), double(NAN)));
    EXPECT_TRUE(std::equal(noBand.begin(), noBand.end(), scene.seeds().pointer()));
}

TEST(ContourSeeds, NoMemoryForTheFilterBuffersFailsAndLeavesTheFrame) {
    Scene scene({60, 50, 1}, {1, 1, 1});
    scene.seeds().fill(2);  // outside seeds of the current object, which a conversion rewrites
    std::vector<Eigen::Vector3d> const square = {{-10, -10, 0}, {10, -10, 0}, {10, 10, 0}, {-10, 10, 0}};
    Log::ScopedCapture capture;
    {
        // The byte raster of the frame still fits, its float copies do not.
        Testing::AllocationProbe probe(60 * 50);
        EXPECT_FALSE(scene.algorithm->convertContourToLabels2D(square, scene.labels->get(0), 4.0));
    }
    EXPECT_TRUE(capture.contains("not enough memory", Log::Error));
    EXPECT_EQ(std::count(scene.seeds().pointer(), scene.seeds().pointer() + 3000, 2), 3000);
    EXPECT_TRUE(scene.algorithm->convertContourToLabels2D(square, scene.labels->get(0), 4.0));
    EXPECT_EQ(scene.at(30, 25), 1);
}

TEST(DiameterSeeds, SpindleInsideAndShellOutside) {
    Scene scene({40, 40, 40}, {1, 1, 1});
    scene.algorithm->setCurrentObjectLabel(2, 0);
    scene.seeds().setValue(8, 20, 39, 20);  // an accepted object
    // Voxel (20, 20, 20) has its centre at world (0.5, 0.5, 0.5); the line is 20 mm along x.
    Eigen::Vector3d const centre(0.5, 0.5, 0.5);
    scene.algorithm->convertDiameterToLabels3D(
        {centre - Eigen::Vector3d(10, 0, 0), centre + Eigen::Vector3d(10, 0, 0)}, scene.labels->get(0));
    EXPECT_EQ(scene.at(20, 20, 20), 2);
    EXPECT_EQ(scene.at(28, 20, 20), 2);
    EXPECT_EQ(scene.at(12, 20, 20), 2);
    EXPECT_EQ(scene.at(29, 20, 20), 0);
    EXPECT_EQ(scene.at(31, 20, 20), 0);
    EXPECT_EQ(scene.at(32, 20, 20), 3);
    EXPECT_EQ(scene.at(20, 32, 20), 3);
    EXPECT_EQ(scene.at(20, 20, 34), 3);  // the box reaches 14 voxels out
    EXPECT_EQ(scene.at(20, 20, 35), 0);
    EXPECT_EQ(scene.at(34, 34, 34), 3);
    EXPECT_EQ(scene.at(20, 22, 20), 2);  // across the spindle: 20 * 2^2 <= 0.8 r^2
    EXPECT_EQ(scene.at(20, 23, 20), 0);
    EXPECT_EQ(scene.at(20, 39, 20), 8);

    scene.algorithm->convertDiameterToLabels3D({centre, centre}, scene.labels->get(0));
    EXPECT_EQ(scene.at(20, 20, 20), 2);
    EXPECT_EQ(std::count(scene.seeds().pointer(), scene.seeds().pointer() + 64000, 0), 64000 - 2);
}

TEST(PredictionSeeds, VolumePredictionSeedsEverySlice) {
    // A 20^3 volume on 1 x 1 x 2 mm with a bright box 6..13; the prediction is resampled to the mean
    // of the six spacings (4/3 mm) and its margins of one pixel are taken on that grid (r = 1).
    auto image = setOf(typedImage<float>(
        {20, 20, 20},
        [](int x, int y, int z, int) {
            return x >= 6 && x <= 13 && y >= 6 && y <= 13 && z >= 6 && z <= 13 ? 200.0 : 100.0;
        },
        1, {1, 1, 2}));
    auto labels =
        setOf(typedImage<unsigned char>({20, 20, 20}, [](int, int, int, int) { return 0; }, 1, {1, 1, 2}));
    InteractiveSegmentationAlgorithm algorithm(*image, labels.get(), nullptr);
    RegisteredModelFactory models;
    ASSERT_TRUE(algorithm.initFromPrediction(
        std::string(KALVENOR_SOURCE_DIR) + "/tests/host/ml/models/window.yaml", 1, 1, 0.5f));
    auto const& seeds = static_cast<TypedImage<unsigned char> const&>(*labels->mem(0));
    for (int z : {8, 10, 11}) {
        EXPECT_EQ(seeds.value(10, 10, z), 1) << z;
        // Along x: outside seeds one label pixel beyond the dilated box, a free band, the eroded box.
        std::string row;
        for (int x = 0; x < 20; ++x) row += char('0' + seeds.value(x, 10, z));
        EXPECT_EQ(row, "00002000111100020000") << z;
    }
    EXPECT_EQ(seeds.value(10, 10, 0), 0);  // beyond the box on z
    EXPECT_EQ(seeds.value(0, 0, 0), 0);
}
