/*
 * Runs centreline extraction on synthetic tube volumes whose axis is known in closed form, so a
 * result can be measured against the true axis instead of a stored reference. Each run follows the
 * same order: configure, set the initial points, compute, then read the status, the centreline and
 * the speed and action images. The fixture supplies one algorithm set up for success; tests that
 * need other volumes or untouched settings build their own. Settings persist between configure
 * calls on one algorithm, so the tests that compute repeatedly depend on what they set earlier.
 * Two tests derive the expected speed image independently and compare it voxel by voxel.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "detection/CenterlineExtractionAlgorithm.h"
#include "host/core/log/Log.h"
#include "host/core/properties/Properties.h"
#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/imageproc/LevelSet.h"
#include "host/testing/GlTest.h"
#include "host/testing/ImageBuilders.h"
#include "tests/detection/TubePhantom.h"

using namespace Kalvenor;

namespace {

// Holds an algorithm that is ready to compute: image, settings and three points are in place once
// SetUp ends, so a test only states what it changes.
class CenterlineExtraction : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        algorithm = std::make_unique<CenterlineExtractionAlgorithm>(phantom.image());
        // Counts the announcements of the fixture's algorithm only; algorithms built inside a test
        // are not connected to it.
        algorithm->outputChanged.connect(nullptr, [this] { ++announced; });
        // 1 mm is the phantom's own spacing, and 5000 lies above its highest value of 1100, so
        // neither resampling nor the window's upper end alters the data.
        configure({{"Working Resolution", 1.0}, {"Maximum LUT", 5000.0f}});
        // Three points make two pairs to connect, 0.1 to 0.5 and 0.5 to 0.9, so the default run
        // also covers joining two paths.
        algorithm->setInitPoints({phantom.axisWorld(0.1), phantom.axisWorld(0.5), phantom.axisWorld(0.9)});
    }

    // Passes on just the listed keys. Keys left out keep their earlier value in the algorithm, so
    // successive calls add up: a computeMode set once stays until another call replaces it.
    void configure(std::vector<std::pair<char const*, PropertiesDetail::Value>> const& settings) {
        Properties properties;
        for (auto const& [key, value] : settings) properties.setParamValue(key, value);
        algorithm->configure(&properties);
    }

    // Takes ownership of the raw pointer that the algorithm hands over. It gives null when there
    // is no speed image or when it was already fetched, so call it once per compute and keep the
    // result.
    std::unique_ptr<SharedImage> probability() {
        return std::unique_ptr<SharedImage>(algorithm->retrieveProbability());
    }

    // Declared before the algorithm, which is built from its image: members are destroyed in
    // reverse order, so the phantom outlives the algorithm.
    Testing::TubePhantom phantom;
    std::unique_ptr<CenterlineExtractionAlgorithm> algorithm;
    int announced = 0;
};

// Copies the voxels out, so the result stays valid after the image is gone. The cast is unchecked:
// pass float images only. Values come with x running fastest, then y, then z, the order that the
// index arithmetic in later tests relies on.
std::vector<float> valuesOf(SharedImage& image) {
    MemImage const* mem = image.mem();
    auto const* data = static_cast<float const*>(mem->data());
    return std::vector<float>(data, data + mem->elementCount());
}

}  // namespace

TEST_F(CenterlineExtraction, FollowsACurvedTubeFromTheLastPointToTheFirst) {
    algorithm->compute();
    EXPECT_EQ(algorithm->status(), -1);
    EXPECT_EQ(announced, 1);
    std::vector<Eigen::Vector3d> const& line = algorithm->centerline();
    // 20 is the default of "Centerline Samples". The check is fatal because front() and back()
    // below need a line that is not empty.
    ASSERT_EQ(line.size(), 20u);
    // The path visits voxel centres (up to 0.87 voxels off the axis) and the spline smooths its
    // steps: a voxel and a quarter is the tolerance.
    for (Eigen::Vector3d const& point : line)
        EXPECT_LE(phantom.distanceToAxisWorld(point), 1.25) << point.transpose();
    // The line runs backwards: the front starts at the first point, where the action map is zero,
    // so the expected ends are swapped against the order in which the points were given.
    Eigen::Vector3d const first = phantom.axisWorld(0.1), last = phantom.axisWorld(0.9);
    EXPECT_LE((line.front() - last).norm(), 2.0) << "starts next to the last point";
    EXPECT_LE((line.back() - first).norm(), 1.0) << "ends at the first point";

    std::unique_ptr<SharedImage> speed = probability();
    ASSERT_NE(speed, nullptr);
    std::vector<float> const p = valuesOf(*speed);
    // The lower bound 0.05 is the default "Isotropic Constant", which acts as a floor. The maximum
    // is exactly 1 because the normalisation maps the lowest Laplacian there.
    auto const [low, high] = std::minmax_element(p.begin(), p.end());
    EXPECT_GE(*low, 0.05f);
    EXPECT_LE(*high, 1.0f);
    EXPECT_EQ(*high, 1.0f);
    EXPECT_EQ(algorithm->retrieveProbability(), nullptr) << "handed over once";
    std::unique_ptr<SharedImage> action(algorithm->retrieveActionMap());
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->descriptor().dimensions(), speed->descriptor().dimensions());
    EXPECT_EQ(action->matrix(), speed->matrix());
    // The action map belongs to the first pair: zero at the first point.
    Eigen::Vector3d const seed = action->worldToPixel(first);
    // The map covers the crop, not the whole image, so the seed's indices come from the map's own
    // transform; the phantom's voxel indices would be off by the crop's origin.
    auto const& times = static_cast<TypedImage<float> const&>(*action->mem());
    EXPECT_EQ(times.value(int(std::lround(seed.x())), int(std::lround(seed.y())), int(std::lround(seed.z()))),
              0.0f);
    EXPECT_EQ(algorithm->retrieveActionMap(), nullptr);
}

TEST_F(CenterlineExtraction, PointsDrawnOnOneSliceStillGiveACentreline) {
    // All points in one slice: the crop keeps three slices around it for the 3x3x3 filter.
    Testing::TubePhantom flat(0.0);
    // Separate from the fixture's algorithm, so it starts from the defaults and needs its
    // resolution, window and points set here.
    CenterlineExtractionAlgorithm onSlice(flat.image());
    Properties settings;
    settings.setParam("Working Resolution", 1.0);
    settings.setParam("Maximum LUT", 5000.0f);
    onSlice.configure(&settings);
    onSlice.setInitPoints({flat.axisWorld(0.1), flat.axisWorld(0.5), flat.axisWorld(0.9)});
    onSlice.compute();
    EXPECT_EQ(onSlice.status(), -1);
    ASSERT_EQ(onSlice.centerline().size(), 20u);
    for (Eigen::Vector3d const& point : onSlice.centerline())
        EXPECT_LE(flat.distanceToAxisWorld(point), 1.25);
    std::unique_ptr<SharedImage> speed(onSlice.retrieveProbability());
    ASSERT_NE(speed, nullptr);
    // Holds at 1 mm only: at the default 0.5 mm, three slices of 1 mm would become six.
    EXPECT_EQ(speed->descriptor().slices, 3);
}

TEST_F(CenterlineExtraction, CropMarginZeroKeepsThePointsVoxelBoxAndMinusOneTheWholeImage) {
    configure({{"Cropping Margin", 0.0}, {"computeMode", 0}});
    algorithm->compute();
    std::unique_ptr<SharedImage> cropped = probability();
    ASSERT_NE(cropped, nullptr);
    // Starting values beyond either end of the 40 x 32 x 20 volume, so the first point replaces
    // both.
    Eigen::Vector3i lo = Eigen::Vector3i::Constant(1000), hi = Eigen::Vector3i::Constant(-1000);
    for (double t : {0.1, 0.5, 0.9}) {
        // Voxel centres lie on whole numbers, so adding 0.5 and flooring picks the nearest voxel:
        // 3.6 gives 4, 3.4 gives 3.
        Eigen::Vector3i const v = (Testing::TubePhantom::axisVoxel(t).array() + 0.5).floor().cast<int>();
        lo = lo.cwiseMin(v);
        hi = hi.cwiseMax(v);
    }
    // Both ends belong to the box, hence the added one: voxels 4 to 35 are 32 voxels.
    EXPECT_EQ(cropped->descriptor().dimensions(), hi - lo + Eigen::Vector3i::Ones());
    EXPECT_TRUE(algorithm->centerline().empty()) << "mode 0: the speed image only";
    EXPECT_EQ(algorithm->retrieveActionMap(), nullptr);
    EXPECT_EQ(announced, 1);

    // Changes the margin alone; mode 0 from the first configure is still in force.
    configure({{"Cropping Margin", -1.0}});
    algorithm->compute();
    std::unique_ptr<SharedImage> whole = probability();
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->descriptor().dimensions(), Eigen::Vector3i(40, 32, 20));
    EXPECT_TRUE(whole->matrix().isApprox(phantom.image()->matrix(), 1e-9));
}

TEST_F(CenterlineExtraction, ModeOneMarchesWithoutTracingAndUnreachedVoxelsGetMoreThanTheLatestTime) {
    // A constant of -1 lets the speed reach 0 where the Laplacian is highest: no front enters there.
    configure({{"computeMode", 1}, {"Isotropic Constant", -1.0f}});
    algorithm->compute();
    EXPECT_EQ(algorithm->status(), -1);
    EXPECT_TRUE(algorithm->centerline().empty());
    std::unique_ptr<SharedImage> action(algorithm->retrieveActionMap());
    ASSERT_NE(action, nullptr);
    std::vector<float> times = valuesOf(*action);
    std::sort(times.begin(), times.end());
    float const top = times.back();
    // In the sorted times, lower_bound finds the first of the voxels that share the top value, so
    // the entry before it is the latest time a front really reached. This needs at least one voxel
    // the front did not reach.
    float const reached = *std::prev(std::lower_bound(times.begin(), times.end(), top));
    // Unreached voxels hold a finite filler just past the latest arrival: if that is 200, they
    // hold 200.2.
    EXPECT_FLOAT_EQ(top, 1.001f * reached);
    EXPECT_TRUE(std::all_of(times.begin(), times.end(), [](float t) { return std::isfinite(t); }));
}

TEST_F(CenterlineExtraction, DarkVesselsAreClampedBeforeBeingNegated) {
    // Window [0, 500] of values in [100, 1100]: clamped then negated, the tube keeps its shape
    // (negated first, everything would clamp to 0).
    configure({{"Bright", false}, {"Minimum LUT", 0.0f}, {"Maximum LUT", 500.0f}, {"computeMode", 0}});
    algorithm->compute();
    std::unique_ptr<SharedImage> dark = probability();
    ASSERT_NE(dark, nullptr);

    Testing::TubePhantom mapped;
    auto& image = static_cast<TypedImage<float>&>(*mapped.set->mem(0));
    float* data = static_cast<float*>(image.data());
    // Does by hand what the dark setting should amount to, so that a bright run on these values
    // can serve as the reference.
    for (std::size_t i = 0; i < image.elementCount(); ++i) data[i] = -std::clamp(data[i], 0.0f, 500.0f);
    // The voxels were written straight through the pointer, so the image has to be told that its
    // memory copy changed.
    mapped.image()->setDirtyMem();
    CenterlineExtractionAlgorithm reference(mapped.image());
    Properties settings;
    settings.setParam("Working Resolution", 1.0);
    // The mapped values run from -500 to -100. The default minimum of 0 would clamp them all to 0,
    // so the reference window is opened wide to leave them as they are.
    settings.setParam("Minimum LUT", -1e9f);
    settings.setParam("Maximum LUT", 1e9f);
    settings.setParam("computeMode", 0);
    reference.configure(&settings);
    // The same points give the same crop, without which the two speed images could not be compared
    // voxel by voxel.
    reference.setInitPoints(algorithm->initPoints());
    reference.compute();
    std::unique_ptr<SharedImage> expected(reference.retrieveProbability());
    ASSERT_NE(expected, nullptr);
    std::vector<float> const a = valuesOf(*dark), b = valuesOf(*expected);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], 1e-5) << i;
}

TEST_F(CenterlineExtraction, MinimumLutAboveTheMaximumMakesTheImageConstant) {
    configure({{"Minimum LUT", 3000.0f}, {"Maximum LUT", 2000.0f}});
    // Must exist before compute() runs, since it counts what is logged during its lifetime.
    Log::ScopedCapture capture;
    algorithm->compute();
    // A constant image has the same Laplacian everywhere, so its range is zero and cannot be
    // stretched onto [0, 1]. The run is refused and nothing is announced.
    EXPECT_EQ(algorithm->status(), 2);
    EXPECT_EQ(capture.count("The filtered image is constant", Log::Error), 1);
    EXPECT_EQ(announced, 0);
    EXPECT_TRUE(algorithm->centerline().empty());
}

TEST_F(CenterlineExtraction, RefusalsSetTheirStatusAndAFollowingSuccessClearsIt) {
    // One refusal: the settings are laid over a working resolution of 1 mm, and message is a
    // fragment expected in exactly one logged error. Status 3 stands for absent input, 2 for input
    // or settings that cannot be used.
    struct Case {
        char const* what;
        std::vector<std::pair<char const*, PropertiesDetail::Value>> settings;
        std::vector<Eigen::Vector3d> points;
        int status;
        char const* message;
    };
    Eigen::Vector3d const a = phantom.axisWorld(0.1), b = phantom.axisWorld(0.9);
    Eigen::Vector3d const outside = phantom.image()->pixelToWorld({-3, 5, 5});
    // The limits in the messages follow from the phantom. 12480 is 8 times the crop's 40 x 3 x 13
    // = 1560 voxels, and 89 x 7 x 29 gives the 18067 that exceeds it. 25600 equals 40 x 32 x 20,
    // the voxel count of the whole image.
    std::vector<Case> const cases = {
        {"no points", {}, {}, 3, "no initial points"},
        {"one point", {}, {a}, 2, "at least two initial points"},
        {"outside", {}, {a, outside}, 2, "lies outside the image"},
        {"resolution 0", {{"Working Resolution", 0.0}}, {a, b}, 2, "'Working Resolution' 0 (must be above 0"},
        // The two points' crop at margin 1 is 40 x 3 x 13 voxels of 1 mm: 80 x 6 x 26 at 0.5 mm,
        // 89 x 7 x 29 at 0.45 mm.
        {"resolution too fine",
         {{"Working Resolution", 0.45}},
         {a, b},
         2,
         "'Working Resolution' 0.45: the working image would hold 18067 voxels, at most 12480"},
        {"resolution coarser than the image",
         {{"Working Resolution", 41.0}},
         {a, b},
         2,
         "at most 40, the image's largest extent"},
        {"one sample",
         {{"Centerline Samples", 1}},
         {a, b},
         2,
         "'Centerline Samples' 1 (must be from 2 to 25600"},
    };
    for (Case const& c : cases) {
        // A new algorithm for each case, so neither a status nor a setting carries over from the
        // case before.
        CenterlineExtractionAlgorithm refusing(phantom.image());
        Properties properties;
        properties.setParam("Working Resolution", 1.0);
        // Applied after the common resolution, so a case that names "Working Resolution" replaces
        // the 1.0.
        for (auto const& [key, value] : c.settings) properties.setParamValue(key, value);
        refusing.configure(&properties);
        refusing.setInitPoints(c.points);
        Log::ScopedCapture capture;
        refusing.compute();
        EXPECT_EQ(refusing.status(), c.status) << c.what;
        EXPECT_EQ(capture.count(c.message, Log::Error), 1) << c.what;
        EXPECT_EQ(refusing.retrieveProbability(), nullptr) << c.what;
    }
    // Without an image the status is 3, as without points, even though two points are given.
    CenterlineExtractionAlgorithm missing(nullptr);
    missing.setInitPoints({a, b});
    missing.compute();
    EXPECT_EQ(missing.status(), 3);

    // The same object now goes from refused to successful, which shows that status 2 does not
    // stick. Two points also give 20 samples: the count is for the whole line, not for each pair.
    algorithm->setInitPoints({a});
    algorithm->compute();
    EXPECT_EQ(algorithm->status(), 2);
    algorithm->setInitPoints({a, b});
    algorithm->compute();
    EXPECT_EQ(algorithm->status(), -1);
    EXPECT_EQ(algorithm->centerline().size(), 20u);
}

TEST_F(CenterlineExtraction, SettingsRoundTripUnderTheirKeys) {
    CenterlineExtractionAlgorithm fresh(phantom.image());
    Properties defaults;
    fresh.configuration(&defaults);
    bool bright = false;
    // Each variable starts at a value other than the expected default, so a key that is found but
    // not written cannot pass unnoticed.
    float minimum = -1, maximum = -1, constant = -1;
    int mode = 0, samples = 0;
    double resolution = 0, margin = 0;
    ASSERT_TRUE(defaults.param("Bright", bright));
    ASSERT_TRUE(defaults.param("Minimum LUT", minimum));
    ASSERT_TRUE(defaults.param("Maximum LUT", maximum));
    ASSERT_TRUE(defaults.param("computeMode", mode));
    ASSERT_TRUE(defaults.param("Isotropic Constant", constant));
    ASSERT_TRUE(defaults.param("Working Resolution", resolution));
    ASSERT_TRUE(defaults.param("Cropping Margin", margin));
    ASSERT_TRUE(defaults.param("Centerline Samples", samples));
    EXPECT_TRUE(bright);
    EXPECT_EQ(minimum, 0.0f);
    EXPECT_EQ(maximum, 2000.0f);
    EXPECT_EQ(mode, -1);
    EXPECT_EQ(constant, 0.05f);
    EXPECT_EQ(resolution, 0.5);
    EXPECT_EQ(margin, 1.0);
    EXPECT_EQ(samples, 20);
    EXPECT_EQ(fresh.computeMode(), -1);

    Properties changed;
    changed.setParam("computeMode", 2);
    changed.setParam("Centerline Samples", 7);
    fresh.configure(&changed);
    // A null Properties leaves everything as it was: the 7 samples and mode 2 set just before are
    // still there below.
    fresh.configure(nullptr);
    Properties after;
    fresh.configuration(&after);
    ASSERT_TRUE(after.param("Centerline Samples", samples));
    EXPECT_EQ(samples, 7);
    EXPECT_EQ(fresh.computeMode(), 2);
    ASSERT_TRUE(after.param("Cropping Margin", margin));
    EXPECT_EQ(margin, 1.0) << "absent keys stay";
    EXPECT_EQ(fresh.takeOutput().size(), 0) << "the results go through the panel";

    auto volume = Testing::makeImageSet(Float, {5, 5, 5});
    auto flat = Testing::makeImageSet(Float, {5, 5, 1});
    // With a null second argument the call only answers whether the data fit: exactly one image
    // with more than one slice. A single slice and a pair of volumes are both turned down.
    EXPECT_TRUE(CenterlineExtractionAlgorithm::createCompatible(DataList({volume.get()}), nullptr));
    EXPECT_FALSE(CenterlineExtractionAlgorithm::createCompatible(DataList({flat.get()}), nullptr));
    EXPECT_FALSE(
        CenterlineExtractionAlgorithm::createCompatible(DataList({volume.get(), volume.get()}), nullptr));
    Algorithm* created = nullptr;
    ASSERT_TRUE(CenterlineExtractionAlgorithm::createCompatible(DataList({volume.get()}), &created));
    // The created algorithm belongs to the caller; wrapping it at once frees it even if the check
    // below fails.
    std::unique_ptr<Algorithm> owned(created);
    EXPECT_NE(dynamic_cast<CenterlineExtractionAlgorithm*>(created), nullptr);
}

TEST_F(CenterlineExtraction, TheDefaultResolutionRunsOnCoarseImages) {
    // A 2 mm frame resampled to the default 0.5 mm: 64 times its voxels, which the bound admits.
    Testing::TubePhantom coarse(6.0, 2.0);
    // "Working Resolution" is deliberately left unset here, so the default of 0.5 mm applies: each
    // 2 mm voxel becomes 4 x 4 x 4 working voxels.
    CenterlineExtractionAlgorithm onCoarse(coarse.image());
    Properties settings;
    settings.setParam("Maximum LUT", 5000.0f);
    settings.setParam("Cropping Margin", 0.0);
    onCoarse.configure(&settings);
    onCoarse.setInitPoints({coarse.axisWorld(0.1), coarse.axisWorld(0.5), coarse.axisWorld(0.9)});
    Log::ScopedCapture capture;
    onCoarse.compute();
    EXPECT_EQ(onCoarse.status(), -1);
    EXPECT_EQ(capture.count("Working Resolution", Log::Error), 0);
    ASSERT_EQ(onCoarse.centerline().size(), 20u);
    for (Eigen::Vector3d const& point : onCoarse.centerline())
        EXPECT_LE(coarse.distanceToAxisWorld(point), 1.0) << "voxels of 2 mm";
    std::unique_ptr<SharedImage> speed(onCoarse.retrieveProbability());
    ASSERT_NE(speed, nullptr);
    EXPECT_EQ(speed->descriptor().spacing, Eigen::Vector3d::Constant(0.5));
}

TEST_F(CenterlineExtraction, TheFrontStopsAtTheTargetUnlessTheActionMapIsShown) {
    // Modes 1 and 2 show the action map and keep every time; mode -1 stops each front at its
    // target, which changes no path.
    configure({{"computeMode", 1}});
    algorithm->compute();
    std::unique_ptr<SharedImage> marchedMap(algorithm->retrieveActionMap());
    configure({{"computeMode", 2}});
    algorithm->compute();
    // A copy, because centerline() returns a reference into the algorithm and the next compute()
    // replaces what it refers to.
    std::vector<Eigen::Vector3d> const whole = algorithm->centerline();
    std::unique_ptr<SharedImage> wholeMap(algorithm->retrieveActionMap());
    configure({{"computeMode", -1}});
    algorithm->compute();
    std::unique_ptr<SharedImage> stoppedMap(algorithm->retrieveActionMap());
    ASSERT_NE(wholeMap, nullptr);
    ASSERT_NE(stoppedMap, nullptr);
    // Exact equality is intended: voxels up to the target's arrival keep identical times, so
    // stopping early must not move any sample.
    EXPECT_EQ(algorithm->centerline(), whole);

    // The first pair's front: from the first point to the middle one.
    std::vector<float> const all = valuesOf(*wholeMap), stopped = valuesOf(*stoppedMap);
    ASSERT_EQ(all.size(), stopped.size());
    ASSERT_NE(marchedMap, nullptr);
    EXPECT_EQ(valuesOf(*marchedMap), all) << "mode 1 hands over the whole action map";
    Eigen::Vector3d const target = stoppedMap->worldToPixel(phantom.axisWorld(0.5));
    Eigen::Vector3i const voxel = (target.array() + 0.5).floor().cast<int>();
    Eigen::Vector3i const size = stoppedMap->descriptor().dimensions();
    // Flattens the voxel in the order of valuesOf(). In a map 40 wide and 32 high, voxel (3, 2, 1)
    // would be at 3 + 40 * (2 + 32 * 1) = 1363.
    float const arrival = all[std::size_t(voxel.x() + size.x() * (voxel.y() + size.y() * voxel.z()))];
    // The filler for voxels beyond the stop, not an arrival time. With an arrival of 100 it is
    // 100.1, which the last check confirms.
    float const latest = *std::max_element(stopped.begin(), stopped.end());
    std::size_t reached = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        ASSERT_TRUE(std::isfinite(all[i])) << "the whole map reaches every voxel";
        if (all[i] <= arrival) {
            ++reached;
            ASSERT_EQ(stopped[i], all[i]) << i;
        } else {
            ASSERT_EQ(stopped[i], latest) << i;
        }
    }
    // Guards against a vacuous pass: if nearly every voxel were reached before the target, the two
    // maps would agree without any early stop.
    EXPECT_LT(reached, all.size() / 2) << "the target is met halfway through the volume or sooner";
    EXPECT_FLOAT_EQ(latest, 1.001f * arrival);
}

TEST_F(CenterlineExtraction, TheSpeedImageIsTheNormalisedLaplacianOfTheWindowedImage) {
    // Working at the image's own 1 mm over the whole image, the speed image is a direct function
    // of the phantom's values: clamped to [0, 500], filtered by the 3x3x3 Laplacian (1 for faces,
    // 0.5 for edges, 0.25 for corners, -14 for the centre; the border voxel repeated beyond the
    // edge), mapped linearly from [max, min] onto [0, 1] and raised to 0.05.
    configure({{"computeMode", 0}, {"Cropping Margin", -1.0}, {"Maximum LUT", 500.0f}});
    algorithm->compute();
    std::unique_ptr<SharedImage> speed = probability();
    ASSERT_NE(speed, nullptr);
    Eigen::Vector3i const size(Testing::TubePhantom::kWidth, Testing::TubePhantom::kHeight,
                               Testing::TubePhantom::kDepth);
    ASSERT_EQ(speed->descriptor().dimensions(), size);
    auto const& source = static_cast<TypedImage<float> const&>(*phantom.set->mem(0));
    // Clamping the coordinates repeats the border voxel, so x = -1 reads x = 0; clamping the value
    // applies the window. Both come before the filter, as the weights must see windowed values.
    auto windowed = [&](int x, int y, int z) {
        x = std::clamp(x, 0, size.x() - 1);
        y = std::clamp(y, 0, size.y() - 1);
        z = std::clamp(z, 0, size.z() - 1);
        return std::clamp(double(source.value(x, y, z)), 0.0, 500.0);
    };
    std::vector<double> laplacian;
    // z outermost and x innermost, so that laplacian[i] and p[i] describe the same voxel.
    for (int z = 0; z < size.z(); ++z)
        for (int y = 0; y < size.y(); ++y)
            for (int x = 0; x < size.x(); ++x) {
                double sum = -14.0 * windowed(x, y, z);
                for (int dz = -1; dz <= 1; ++dz)
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx) {
                            int const away = std::abs(dx) + std::abs(dy) + std::abs(dz);
                            if (away == 0) continue;
                            // 6 faces, 12 edges and 8 corners weigh 6 + 6 + 2 = 14, which cancels
                            // the centre's -14: flat regions give 0, and a bright voxel among
                            // darker ones gives a negative sum.
                            double const weight = away == 1 ? 1.0 : away == 2 ? 0.5 : 0.25;
                            sum += weight * windowed(x + dx, y + dy, z + dz);
                        }
                laplacian.push_back(sum);
            }
    auto const [low, high] = std::minmax_element(laplacian.begin(), laplacian.end());
    std::vector<float> const p = valuesOf(*speed);
    ASSERT_EQ(p.size(), laplacian.size());
    for (std::size_t i = 0; i < p.size(); ++i) {
        // The scale is reversed, so the lowest Laplacian, in the bright tube, is fastest. With
        // high 2000 and low -6000, a Laplacian of 0 gives 2000 / 8000 = 0.25, while 1900 gives
        // 0.0125 and is lifted to 0.05.
        double const expected = std::max(std::min((*high - laplacian[i]) / (*high - *low), 1.0), 0.05);
        ASSERT_NEAR(p[i], expected, 1e-4) << i;
    }
}
