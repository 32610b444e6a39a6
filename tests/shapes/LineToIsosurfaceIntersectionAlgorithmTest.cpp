/*
 * Checks a search that walks along a line through a CT volume and reports the position just before
 * the values cross a threshold. The tests build small volumes whose values depend on x, so the
 * expected crossing can be worked out by hand. A test configures the algorithm where the defaults
 * do not fit, sets a line in pixel or world coordinates, calls compute and then reads the status
 * and the optional result. Settings and line have to be in place before compute.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "host/core/log/Log.h"
#include "host/core/properties/Properties.h"
#include "host/data/geometry/Line.h"
#include "host/data/geometry/LineSegment.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/testing/ImageBuilders.h"
#include "shapes/LineToIsosurfaceIntersectionAlgorithm.h"

using namespace Kalvenor;
using Algorithm_ = LineToIsosurfaceIntersectionAlgorithm;

namespace {

/// A float CT volume of 12 x 10 x 3 pixels (unit spacing, identity pose) whose values depend on x.
std::unique_ptr<SharedImageSet> volume(std::function<double(double x)> const& value,
                                       Eigen::Vector3i const& dims = {12, 10, 3}) {
    Testing::ImageSetOptions options;
    options.dims = dims;
    options.spacing = {1.0, 1.0, 1.0};
    options.modality = Data::CT;
    options.identityMatrix = true;
    auto set = Testing::makeImageSet(options);
    auto& image = static_cast<TypedImage<float>&>(*set->mem(0));
    for (int z = 0; z < dims.z(); ++z)
        for (int y = 0; y < dims.y(); ++y)
            for (int x = 0; x < dims.x(); ++x) image.setValue(float(value(x)), x, y, z);
    return set;
}

/// Value -5 (below 0) at the listed x, 10 elsewhere.
std::function<double(double)> farAt(std::vector<int> const& xs) {
    // The list is captured by copy because the returned function outlives its argument, often a
    // temporary such as {4}. Callers pass whole numbers, so int(x) loses nothing.
    return [xs](double x) { return std::find(xs.begin(), xs.end(), int(x)) != xs.end() ? -5.0 : 10.0; };
}

/// Lowers the global log level for the test's lifetime, so that debug and trace lines are built.
class VerboseLog {
public:
    // The old level is read before the body lowers it to 0; read afterwards, the destructor would
    // restore 0 and leave later tests verbose.
    VerboseLog() : m_level(Log::globalLevel()) { Log::setGlobalLevel(0); }
    ~VerboseLog() { Log::setGlobalLevel(m_level); }

private:
    int m_level;
};

}  // namespace

TEST(LineToIsosurfaceIntersectionAlgorithm, SettingsAndCompatibility) {
    auto ct = volume([](double) { return 0.0; });
    Algorithm_ search(*ct);
    Properties properties;
    search.configuration(&properties);
    ASSERT_EQ(properties.params().size(), 3u);
    // The start values differ from the expected defaults, so a param call that returned true
    // without writing its output would still fail the comparisons below.
    int run = 0, mode = -1;
    double threshold = 0.0;
    EXPECT_TRUE(properties.param("minConsecutiveVoxels", run));
    EXPECT_TRUE(properties.param("threshold", threshold));
    EXPECT_TRUE(properties.param("thresholdingMode", mode));
    EXPECT_EQ(run, 1);
    EXPECT_EQ(threshold, -950.0);
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(properties.paramAttribute("thresholdingMode", "values"), "AboveThenBelow,BelowThenAbove");
    EXPECT_EQ(properties.paramType("thresholdingMode"), PropertiesDetail::ParamType::Enumeration);
    EXPECT_FALSE(properties.paramAttribute("threshold", "label")) << "no display labels";

    // With a null second argument createCompatible just answers whether the data fits. Given the
    // address of a pointer it also builds an algorithm, which the caller must delete.
    EXPECT_TRUE(Algorithm_::createCompatible(DataList({ct.get()}), nullptr));
    auto other = volume([](double) { return 0.0; });
    EXPECT_FALSE(Algorithm_::createCompatible(DataList({ct.get(), other.get()}), nullptr));
    other->setModality(Data::MR);
    EXPECT_FALSE(Algorithm_::createCompatible(DataList({other.get()}), nullptr));
    auto flat = volume([](double) { return 0.0; }, {8, 8, 1});
    EXPECT_FALSE(Algorithm_::createCompatible(DataList({flat.get()}), nullptr)) << "a 2D image";
    Algorithm* created = nullptr;
    ASSERT_TRUE(Algorithm_::createCompatible(DataList({ct.get()}), &created));
    delete created;
}

TEST(LineToIsosurfaceIntersectionAlgorithm, FindsThePositionBeforeTheFirstConfirmedRun) {
    // One walk along y = 5, z = 0 from x = 1 to x = 9. An empty expected value means that the
    // search must report no crossing.
    struct Case {
        char const* name;
        std::vector<int> far;
        int run;
        int mode;
        std::optional<Eigen::Vector3d> expected;
    };
    // In the second row x = 3 and 4 give a run of two, the 10 at x = 5 resets the count, and x =
    // 6, 7, 8 complete the run of three, so the answer is 5, the sample before that run. A run
    // that begins at the segment's own start yields nothing, even when it is long enough.
    Case const cases[] = {
        {"one far sample", {4}, 1, Algorithm_::AboveThenBelow, Eigen::Vector3d(3, 5, 0)},
        {"a run broken before it is long enough",
         {3, 4, 6, 7, 8},
         3,
         Algorithm_::AboveThenBelow,
         Eigen::Vector3d(5, 5, 0)},
        {"the other direction", {1, 2, 3, 4, 5, 6}, 1, Algorithm_::BelowThenAbove, Eigen::Vector3d(6, 5, 0)},
        {"first sample already far", {1, 2, 3}, 2, Algorithm_::AboveThenBelow, std::nullopt},
        {"run too short at the segment's end", {8, 9}, 3, Algorithm_::AboveThenBelow, std::nullopt},
        {"run length below one", {4}, 0, Algorithm_::AboveThenBelow, std::nullopt},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        auto ct = volume(farAt(c.far));
        Algorithm_ search(*ct);
        Properties settings{
            {"threshold", 0.0}, {"minConsecutiveVoxels", c.run}, {"thresholdingMode", c.mode}};
        search.configure(&settings);
        search.setLineInPixelCoordinates(Geometry::LineSegment({1, 5, 0}, {9, 5, 0}));
        search.compute();
        // Finding nothing is not a failure: the status is 0 with and without a crossing, so a
        // caller has to look at the optional to tell them apart.
        EXPECT_EQ(search.status(), 0);
        EXPECT_EQ(search.getIntersectionInPixelCoordinates(), c.expected);
    }
}

TEST(LineToIsosurfaceIntersectionAlgorithm, AValueEqualToTheThresholdBreaksARun) {
    for (int mode : {0, 1}) {
        // The values are 5 up to x = 2, -5 at 3, 0 at 4 and -5 from 5 on. In mode 0 the 0 ends the
        // run begun at 3, and x = 5 and 6 form the run of two, so the result is 4. In mode 1 the 0
        // does not count as above, and the positive samples sit at the very start.
        auto ct = volume([](double x) { return x == 4 ? 0.0 : (x >= 3 ? -5.0 : 5.0); });
        Algorithm_ search(*ct);
        Properties settings{{"threshold", 0.0}, {"minConsecutiveVoxels", 2}, {"thresholdingMode", mode}};
        search.configure(&settings);
        search.setLineInPixelCoordinates(Geometry::LineSegment({1, 5, 1}, {9, 5, 1}));
        search.compute();
        std::optional<Eigen::Vector3d> const expected =
            mode == 0 ? std::optional<Eigen::Vector3d>(Eigen::Vector3d(4, 5, 1)) : std::nullopt;
        EXPECT_EQ(search.getIntersectionInPixelCoordinates(), expected) << mode;
    }
}

TEST(LineToIsosurfaceIntersectionAlgorithm, FailuresAndTheirStatuses) {
    VerboseLog verbose;
    auto ct = volume([](double) { return 1.0; });
    struct Case {
        char const* name;
        std::function<void(Algorithm_&)> setUp;
        int status;
        char const* message;
        int level;
    };
    // The row for mode -1 sets no line and still expects status 2 instead of 3, which fixes the
    // order of the checks: mode first, then line. The last row ends with status 0, since a
    // constant 1 does not fall below the default threshold of -950.
    Case const cases[] = {
        {"mode 2",
         [](Algorithm_& a) {
             Properties p{{"thresholdingMode", 2}};
             a.configure(&p);
             a.setLineInPixelCoordinates(Geometry::LineSegment({1, 1, 1}, {5, 1, 1}));
         },
         2, "Invalid thresholding mode!", Log::Error},
        {"mode -1",
         [](Algorithm_& a) {
             Properties p{{"thresholdingMode", -1}};
             a.configure(&p);
         },
         2, "Invalid thresholding mode!", Log::Error},
        {"no line", [](Algorithm_&) {}, 3, "No line was not set", Log::Error},
        {"degenerate",
         [](Algorithm_& a) {
             a.setLineInPixelCoordinates(Geometry::LineSegment({2, 2, 1}, {2, 2, 1}));
         },
         2, "Degenerate line: start and end coincide", Log::Error},
        {"shorter than a pixel",
         [](Algorithm_& a) {
             a.setLineInPixelCoordinates(Geometry::LineSegment({2, 2, 1}, {2.5, 2, 1}));
         },
         2, "Line does not intersect with volume, but was supposed to", Log::Debug},
        {"missing the volume",
         [](Algorithm_& a) {
             a.setLineInPixelCoordinates(Geometry::LineSegment({-5, 20, 1}, {30, 20, 1}));
         },
         2, "Cannot move: Line does not intersect with volume", Log::Trace},
        {"infinite line missing the volume",
         [](Algorithm_& a) {
             a.setLineInPixelCoordinates(Geometry::Line({-5, -5, -5}, {1, -1, 0}));
         },
         2, "Cannot move: Line does not intersect with volume", Log::Trace},
        {"nothing found",
         [](Algorithm_& a) {
             a.setLineInPixelCoordinates(Geometry::LineSegment({1, 1, 1}, {5, 1, 1}));
         },
         0, "No intersection found: range of values on path: [1:1]", Log::Debug},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh algorithm per row, since a line and a result stay in the object between runs.
        // The capture starts after setUp and so counts messages of compute alone.
        Algorithm_ search(*ct);
        c.setUp(search);
        Log::ScopedCapture capture;
        search.compute();
        EXPECT_EQ(search.status(), c.status);
        EXPECT_EQ(capture.count(c.message, c.level), 1);
        EXPECT_FALSE(search.getIntersectionInPixelCoordinates());
        EXPECT_FALSE(search.getIntersectionInWorldCoordinates());
        EXPECT_FALSE(search.getIntersectionCylindricalCoordinates());
    }
}

TEST(LineToIsosurfaceIntersectionAlgorithm, NoIntersectionMessageShowsTheSampledRange) {
    VerboseLog verbose;
    // x = 1 gives -1024 + 7.3 = -1016.7 and x = 5 gives -1024 + 36.5 = -987.5. Both lie below the
    // default threshold of -950, so a search for a value above it finds nothing.
    auto ct = volume([](double x) { return -1024.0 + 7.3 * x; });
    Algorithm_ search(*ct);
    search.thresholdingMode.setValue(Algorithm_::BelowThenAbove);
    search.setLineInPixelCoordinates(Geometry::LineSegment({1, 3, 1}, {5, 3, 1}));
    Log::ScopedCapture capture;
    search.compute();
    EXPECT_EQ(search.status(), 0);
    EXPECT_EQ(capture.count("No intersection found: range of values on path: [-1016.7:-987.5]", Log::Debug),
              1);
}

TEST(LineToIsosurfaceIntersectionAlgorithm, StartOutsideMovesToTheEntryAndTheWalkStaysInside) {
    VerboseLog verbose;
    // Every sample inside is already on the far side: the crossing lies 0.999 steps before the entry.
    auto below = volume([](double) { return -2000.0; });
    Algorithm_ search(*below);
    // The first sample is taken at x = 0.001, just inside the entry at 0, and the result is one
    // step back from it: 0.001 - 1 = -0.999, a position outside the image.
    search.setLineInPixelCoordinates(Geometry::LineSegment({-4, 5, 1}, {10, 5, 1}));
    Log::ScopedCapture capture;
    search.compute();
    EXPECT_EQ(capture.count("Start lies outside of volume: move to first position within volume", Log::Trace),
              1);
    ASSERT_TRUE(search.getIntersectionInPixelCoordinates());
    EXPECT_TRUE(search.getIntersectionInPixelCoordinates()->isApprox(Eigen::Vector3d(-0.999, 5, 1), 1e-12));

    // An infinite line from beyond the far end walks back through the last half pixel (x in
    // (W - 1, W]) without reading outside the image.
    auto ramp = volume([](double x) { return x >= 11 ? -2000.0 : 100.0; });
    Algorithm_ backwards(*ramp);
    // The direction has length 2, yet a step is one pixel: the first sample lies at x = 11.999,
    // and one step back against the direction gives 12.999.
    backwards.setLineInPixelCoordinates(Geometry::Line({30, 5, 1}, {-2, 0, 0}));
    backwards.compute();
    EXPECT_EQ(backwards.status(), 0);
    ASSERT_TRUE(backwards.getIntersectionInPixelCoordinates());
    EXPECT_TRUE(
        backwards.getIntersectionInPixelCoordinates()->isApprox(Eigen::Vector3d(12.999, 5, 1), 1e-12));
}

TEST(LineToIsosurfaceIntersectionAlgorithm, WorldLinesAndResultsFollowTheImagePose) {
    auto ct = volume(farAt({4, 5, 6, 7, 8, 9, 10, 11}));
    ct->setMatrix(Testing::nonIdentityMatrix(0));
    SharedImage const& image = *ct->get(0);
    Algorithm_ search(*ct);
    Properties settings{{"threshold", 0.0}};
    search.configure(&settings);
    search.setLineInWorldCoordinates(
        Geometry::LineSegment(image.pixelToWorld({1, 5, 1}), image.pixelToWorld({9, 5, 1})));
    search.compute();
    ASSERT_TRUE(search.getIntersectionInPixelCoordinates());
    EXPECT_TRUE(search.getIntersectionInPixelCoordinates()->isApprox(Eigen::Vector3d(3, 5, 1), 1e-9));
    EXPECT_TRUE(search.getIntersectionInWorldCoordinates()->isApprox(image.pixelToWorld({3, 5, 1}), 1e-9));

    // A world line with a direction becomes a pixel line through the converted points.
    Eigen::Vector3d const start = image.pixelToWorld({1, 2, 2});
    // The direction is the difference of two converted points. Converting (1, 0, 0) by itself
    // would mix the translation of the pose into it.
    search.setLineInWorldCoordinates(Geometry::Line(start, image.pixelToWorld({2, 2, 2}) - start));
    search.compute();
    EXPECT_TRUE(search.getIntersectionInPixelCoordinates()->isApprox(Eigen::Vector3d(3, 2, 2), 1e-9));
}

TEST(LineToIsosurfaceIntersectionAlgorithm, CylindricalCoordinatesAboutTheWorldZAxis) {
    auto ct = volume(farAt({4}));
    // Place pixel (3, 5, 0) at world (1, 1, 5).
    SharedImage& image = *ct->get(0);
    Eigen::Matrix4d toWorld = Eigen::Matrix4d::Identity();
    // Without a rotation, the translation is simply the wanted world point minus the image
    // position of the pixel.
    toWorld.topRightCorner<3, 1>() = Eigen::Vector3d(1, 1, 5) - image.descriptor().pixelToImage({3, 5, 0});
    image.setMatrixToWorld(toWorld);
    Algorithm_ search(*ct);
    Properties settings{{"threshold", 0.0}};
    search.configure(&settings);
    search.setLineInPixelCoordinates(Geometry::LineSegment({1, 5, 0}, {9, 5, 0}));
    search.compute();
    ASSERT_TRUE(search.getIntersectionInWorldCoordinates());
    EXPECT_TRUE(search.getIntersectionInWorldCoordinates()->isApprox(Eigen::Vector3d(1, 1, 5), 1e-12));
    std::optional<Eigen::Vector2d> const cylindrical = search.getIntersectionCylindricalCoordinates();
    ASSERT_TRUE(cylindrical);
    // The pair holds the height along z and then the angle in radians: (1, 1, 5) gives 5 and
    // atan2(1, 1) = 0.785398. The distance from the axis is not part of it.
    EXPECT_NEAR(cylindrical->x(), 5.0, 1e-12);
    EXPECT_NEAR(cylindrical->y(), 0.785398, 1e-6);
}

TEST(LineToIsosurfaceIntersectionAlgorithm, OtherLineKindsKeepThePreviousLine) {
    struct Ray : Geometry::LineBase {
        Ray() : LineBase(Eigen::Vector3d::Zero()) {}
        Eigen::Vector3d direction() const override { return Eigen::Vector3d::UnitX(); }
        double length(double bound) const override { return bound; }
        std::unique_ptr<LineBase> clone() const override { return std::make_unique<Ray>(*this); }
    };
    auto ct = volume(farAt({4}));
    Algorithm_ search(*ct);
    Properties settings{{"threshold", 0.0}};
    search.configure(&settings);
    search.setLineInPixelCoordinates(Geometry::LineSegment({1, 5, 0}, {9, 5, 0}));
    // A ray accepted here would run along y = 0, so the 5 in the expected result shows that the
    // segment is still in use. An empty optional compares unequal to a vector and would fail too.
    search.setLineInPixelCoordinates(Ray());
    search.setLineInWorldCoordinates(Ray());
    search.compute();
    EXPECT_EQ(search.getIntersectionInPixelCoordinates(), Eigen::Vector3d(3, 5, 0));
    // A new line does not clear the result of the last run.
    search.setLineInPixelCoordinates(Geometry::LineSegment({1, 1, 0}, {2, 1, 0}));
    EXPECT_EQ(search.getIntersectionInPixelCoordinates(), Eigen::Vector3d(3, 5, 0));
}
