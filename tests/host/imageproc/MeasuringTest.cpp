/*
 * Checks the measuring algorithm on small synthetic images whose edges are known exactly. makeSet
 * fills a posed float volume from a function of the pixel indices, run() computes once while
 * counting how often outputChanged fires, and the tests then look at the status, resultPoints and
 * takeOutput(). Expected points are worked out in pixel indices and mapped through the same set's
 * pixelToWorld, so the rotated pose is part of what is tested. Lengths come back in millimetres,
 * at 0.5 mm per pixel within a slice.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "host/core/log/Log.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/data/model/DataList.h"
#include "host/imageproc/Measuring.h"
#include "host/testing/ImageBuilders.h"

using namespace Kalvenor;

namespace {

using PixelValue = std::function<double(int x, int y, int z)>;

/// A float set of the given size, spacing (0.5, 0.5, 1.5) and a rotated, shifted pose, filled by `value`.
std::unique_ptr<SharedImageSet> makeSet(Eigen::Vector3i const& dims, PixelValue const& value) {
    Testing::ImageSetOptions options;
    options.dims = dims;
    options.spacing = {0.5, 0.5, 1.5};
    auto set = Testing::makeImageSet(options);
    // The cast is unchecked: it relies on makeImageSet giving float pixels when the options name
    // no other type.
    auto& image = static_cast<TypedImage<float>&>(*set->mem(0));
    for (int z = 0; z < dims.z(); ++z)
        for (int y = 0; y < dims.y(); ++y)
            for (int x = 0; x < dims.x(); ++x) image.setValue(float(value(x, y, z)), x, y, z);
    return set;
}

/// A disc of `radius` pixels around `center` (pixels), value `inside` on `outside`.
PixelValue disc(Eigen::Vector2d const& center, double radius, double inside, double outside) {
    // Captures by copy, because the returned function outlives the reference through which center
    // was passed.
    return [=](int x, int y, int) {
        return (Eigen::Vector2d(x, y) - center).norm() <= radius ? inside : outside;
    };
}

// Compares point by point, so the right corners in another order fail. On a size mismatch the
// assertion leaves this helper before the loop can index past the shorter list, but the calling
// test carries on. isApprox scales the 1e-9 with the length of the vectors.
void expectPoints(std::vector<Eigen::Vector3d> const& actual, std::vector<Eigen::Vector3d> const& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i)
        EXPECT_TRUE(actual[i].isApprox(expected[i], 1e-9))
            << i << ": " << actual[i].transpose() << " expected " << expected[i].transpose();
}

// What one compute() leaves behind: the status, and how many times outputChanged fired meanwhile.
struct RunResult {
    int status;
    int outputChanges;
};

RunResult run(Measuring& measuring) {
    int changes = 0;
    // The slot refers to the local counter, so it has to be disconnected before this function
    // returns.
    auto connection = measuring.outputChanged.connect(nullptr, [&changes] { ++changes; });
    measuring.compute();
    connection->disconnect();
    return {measuring.status(), changes};
}

}  // namespace

TEST(Measuring, ContrastIsStoredIn65536ths) {
    auto set = makeSet({4, 4, 1}, [](int, int, int) { return 0.0; });
    Measuring measuring(set.get());
    EXPECT_EQ(measuring.inputImage, set->get(-1));
    EXPECT_EQ(measuring.inputData.size(), 1);
    // The setter multiplies by 65536, so a stored contrast of 0.1 has to be passed as 0.1 / 65536.
    measuring.setContrast(0.1 / 65536.0);
    EXPECT_NEAR(measuring.contrast, 0.1, 1e-15);
}

TEST(Measuring, RectangleCornersLieOnTheEdgesBetweenPixels) {
    // Pixels x 10..29, y 5..14 of slice 2 are bright; the edges lie half a pixel outside them.
    auto set = makeSet({40, 20, 4}, [](int x, int y, int z) {
        return z == 2 && x >= 10 && x <= 29 && y >= 5 && y <= 14 ? 300.0 : -20.0;
    });
    Measuring measuring(set.get());
    // Only slice 2 holds edges; the others are a constant -20, so measuring the wrong slice cannot
    // give the rectangle.
    measuring.sliceIndex = 2;
    measuring.setMode(Measuring::Rectangle);
    RunResult const result = run(measuring);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.outputChanges, 1);
    SharedImage const& frame = *set->get(0);
    // The order counts: low x and low y first, then along x, then up in y, then back to low x.
    expectPoints(measuring.resultPoints,
                 {frame.pixelToWorld({9.5, 4.5, 2}), frame.pixelToWorld({29.5, 4.5, 2}),
                  frame.pixelToWorld({29.5, 14.5, 2}), frame.pixelToWorld({9.5, 14.5, 2})});
    // The change is announced once even though there is no data to take: showGradientImage was not
    // switched on, and the corners travel in resultPoints.
    EXPECT_TRUE(measuring.takeOutput().empty());
}

TEST(Measuring, CubeCornersGoAroundTheLowerFaceThenTheUpperOne) {
    auto set = makeSet({20, 20, 12}, [](int x, int y, int z) {
        return x >= 5 && x <= 14 && y >= 4 && y <= 15 && z >= 3 && z <= 8 ? 1.0 : 0.0;
    });
    Measuring measuring(set.get());
    measuring.setMode(Measuring::Cube);
    EXPECT_EQ(run(measuring).status, 0);
    SharedImage const& frame = *set->get(0);
    std::vector<Eigen::Vector3d> expected;
    // Looping over z outside gives the four corners at z 2.5 before the four at 8.5. Each bound is
    // half a voxel beyond the bright range, so x 5..14 becomes 4.5 and 14.5.
    for (double z : {2.5, 8.5})
        for (Eigen::Vector2d const& corner : {Eigen::Vector2d(4.5, 3.5), Eigen::Vector2d(14.5, 3.5),
                                              Eigen::Vector2d(14.5, 15.5), Eigen::Vector2d(4.5, 15.5)})
            expected.push_back(frame.pixelToWorld({corner.x(), corner.y(), z}));
    expectPoints(measuring.resultPoints, expected);
}

TEST(Measuring, DiscOfRadius20PixelsIsMeasuredWithinHalfAPixel) {
    // The centre lies between pixel centres, so an answer merely rounded to whole pixels would be
    // off by 0.3 and 0.4 pixels.
    Eigen::Vector2d const center(31.3, 30.6);
    struct Case {
        char const* name;
        Measuring::Mode mode;
        double inside, outside;
    } const cases[] = {
        {"bright disc, inwards", Measuring::CircleInwards, 200.0, 10.0},
        {"bright disc, both", Measuring::CircleBoth, 200.0, 10.0},
        {"dark disc, outwards", Measuring::CircleOutwards, -50.0, 80.0},
    };
    // The bright discs get brighter towards the centre and the dark one gets brighter away from
    // it; the inwards and outwards modes are each paired with the matching direction.
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        auto set = makeSet({64, 64, 1}, disc(center, 20.0, c.inside, c.outside));
        Measuring measuring(set.get());
        measuring.setMode(c.mode);
        measuring.setInlierThreshold(1.0);
        EXPECT_EQ(run(measuring).status, 0);
        ASSERT_EQ(measuring.resultPoints.size(), 2u);
        // Pixels are 0.5 mm wide: half a pixel is 0.25 mm.
        Eigen::Vector3d const centerWorld = set->get(0)->pixelToWorld({center.x(), center.y(), 0});
        EXPECT_LT((measuring.resultPoints[0] - centerWorld).norm(), 0.25);
        // A circle comes back as two points: the centre in world coordinates, then a point holding
        // the radius in x and zero in y. 20 pixels of 0.5 mm give 10 mm.
        EXPECT_NEAR(measuring.resultPoints[1].x(), 10.0, 0.25);
        EXPECT_EQ(measuring.resultPoints[1].y(), 0.0);
    }
}

TEST(Measuring, CircleSearchIsRepeatableAndCanStartFromAGivenCircle) {
    Eigen::Vector2d const center(20.0, 22.0);
    auto set = makeSet({48, 48, 1}, disc(center, 12.0, 1.0, 0.0));
    Measuring measuring(set.get());
    measuring.setMode(Measuring::CircleBoth);
    ASSERT_EQ(run(measuring).status, 0);
    std::vector<Eigen::Vector3d> const first = measuring.resultPoints;
    ASSERT_EQ(run(measuring).status, 0);
    // Exact equality, without a tolerance: a repeated compute() on the same object must not carry
    // over state that changes the search.
    EXPECT_EQ(measuring.resultPoints, first);

    Eigen::Vector3d const centerWorld = set->get(0)->pixelToWorld({center.x(), center.y(), 0});
    // The true radius is 12 pixels of 0.5 mm, so 6 mm. The start is off by 0.3 mm in both centre
    // and radius, more than the 0.25 allowed below, so handing the start back unchanged would
    // fail; it has to be refined.
    measuring.setInitialCircle(centerWorld + Eigen::Vector3d(0.3, 0.0, 0.0), 6.3);
    ASSERT_EQ(run(measuring).status, 0);
    EXPECT_LT((measuring.resultPoints[0] - centerWorld).norm(), 0.25);
    EXPECT_NEAR(measuring.resultPoints[1].x(), 6.0, 0.25);
}

TEST(Measuring, GradientImageShowsTheMeasuredSliceInPlace) {
    auto set = makeSet({16, 12, 5}, [](int x, int, int z) { return z == 3 && x >= 8 ? 4.0 : 0.0; });
    Measuring measuring(set.get());
    measuring.sliceIndex = 3;
    measuring.showGradientImage = true;
    ASSERT_EQ(run(measuring).status, 0);
    OwningDataList output = measuring.takeOutput();
    std::vector<SharedImageSet*> const images = output.dataListView().getImages();
    ASSERT_EQ(images.size(), 1u);
    SharedImage const& gradient = *images[0]->get(0);
    EXPECT_EQ(gradient.descriptor().dimensions(), Eigen::Vector3i(16, 12, 1));
    EXPECT_EQ(gradient.descriptor().spacing, set->get(0)->descriptor().spacing);
    // The output has a single slice, so its z index 0 must land where z index 3 of the input lies.
    // Two opposite corners check the rotation and the spacing as well as the shift.
    for (Eigen::Vector3d const& pixel : {Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(15, 11, 0)})
        EXPECT_TRUE(gradient.pixelToWorld(pixel).isApprox(
            set->get(0)->pixelToWorld(pixel + Eigen::Vector3d(0, 0, 3))));
    // Elements run along x first, so 7 is the pixel x = 7, y = 0, right beside the step between x
    // 7 and 8. Element 3 lies in the flat part, where the gradient is zero.
    EXPECT_EQ(gradient.mem()->element(7), 1.0) << "the magnitude is scaled to [0, 1]";
    EXPECT_EQ(gradient.mem()->element(3), 0.0);
    EXPECT_TRUE(measuring.takeOutput().empty()) << "handed over once";
}

// Status 2 stands for settings that cannot be used, 1 for an image in which nothing was found, and
// 3 for no input. In the minimum case 1 / 65536 is stored as a contrast of 1.0, the top of the
// scaled gradient range, so no magnitude can lie above it.
TEST(Measuring, FailuresLeaveNoResultAndStillAnnounceTheChange) {
    auto flat = makeSet({10, 10, 1}, [](int, int, int) { return 5.0; });
    auto square = makeSet({10, 10, 1}, [](int x, int y, int) { return x > 3 && y > 3 ? 1.0 : 0.0; });
    struct Case {
        char const* name;
        // Not owned: flat and square above have to outlive the cases.
        SharedImageSet* set;
        std::function<void(Measuring&)> setUp;
        int status;
        char const* message;
    } const cases[] = {
        {"unknown mode", square.get(), [](Measuring& m) { m.setMode(Measuring::Mode(7)); }, 2,
         "Unknown measuring mode 7"},
        {"slice outside", square.get(), [](Measuring& m) { m.sliceIndex = 1; }, 2,
         "Slice 1 lies outside the image"},
        {"cube on one slice", square.get(), [](Measuring& m) { m.setMode(Measuring::Cube); }, 2,
         "Measuring a cube needs a volume"},
        {"no threshold", square.get(),
         [](Measuring& m) {
             m.setMode(Measuring::CircleBoth);
             m.setInlierThreshold(0.0);
         },
         2, "The inlier threshold must be positive"},
        {"flat image", flat.get(), [](Measuring&) {}, 1, "The image has no intensity edges"},
        {"minimum above every edge", square.get(), [](Measuring& m) { m.setContrast(1.0 / 65536.0); }, 1,
         "No edge lies above the minimum gradient"},
        {"straight edge for a circle", square.get(),
         [](Measuring& m) {
             m.setMode(Measuring::CircleInwards);
             // With a radius of 0.5 around world x = 1000, the start circle finds no edge points
             // to support it.
             m.setInitialCircle(Eigen::Vector3d(1000, 0, 0), 0.5);
         },
         1, "No circle found among the edge points"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Measuring measuring(c.set);
        // Leaves a stale point and asks for the gradient image, so the empty results checked below
        // show that a failing run clears the old points and hands out no image. The case's own
        // setup comes afterwards and can override these settings.
        measuring.resultPoints = {Eigen::Vector3d::Ones()};
        measuring.showGradientImage = true;
        c.setUp(measuring);
        Log::ScopedCapture capture;
        RunResult const result = run(measuring);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.outputChanges, 1);
        EXPECT_TRUE(measuring.resultPoints.empty());
        EXPECT_TRUE(measuring.takeOutput().empty());
        EXPECT_EQ(capture.count(c.message, Log::Error), 1);
    }
    // Constructing without a set is allowed; the missing input only shows up as a status once
    // compute() runs.
    Measuring missing(nullptr);
    EXPECT_EQ(run(missing).status, 3);
}

TEST(Measuring, CompatibleWithOneImageSet) {
    auto a = makeSet({4, 4, 1}, [](int, int, int) { return 0.0; });
    auto b = makeSet({4, 4, 1}, [](int, int, int) { return 0.0; });
    // A null second argument only asks whether the data fits, without creating anything.
    EXPECT_TRUE(Measuring::createCompatible(DataList({a.get()}), nullptr));
    EXPECT_FALSE(Measuring::createCompatible(DataList({a.get(), b.get()}), nullptr));
    EXPECT_FALSE(Measuring::createCompatible(DataList(), nullptr));
    Algorithm* created = nullptr;
    ASSERT_TRUE(Measuring::createCompatible(DataList({a.get()}), &created));
    // The algorithm arrives as a raw pointer that the caller has to delete, hence the unique_ptr.
    std::unique_ptr<Algorithm> owned(created);
    EXPECT_NE(dynamic_cast<Measuring*>(owned.get()), nullptr);
}
