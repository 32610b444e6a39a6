/*
 * Checks the Hessian filter against values worked out independently: eigenvalue formulas, a
 * quadratic field, Gaussian tubes and a brute-force Hessian. Synthetic fields are written into
 * float volumes by volume(), run through compute(), and read back with values(). compute()
 * normalises intensities onto [0, 1], takes central differences scaled by 1 / (2 s) per axis, and
 * passes the magnitude-ordered eigenvalues to combineEigenvalues, which subclasses define. The
 * HessianAnalysisAlgorithm tests cover the wrapper around it: input selection, settings, status
 * codes and the one-time handover of the result.
 */
#include <gtest/gtest.h>
#include <omp.h>

#include <Eigen/Eigenvalues>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>

#include "detection/HessianAnalysis.h"
#include "detection/HessianAnalysisAlgorithm.h"
#include "host/core/log/Log.h"
#include "host/core/properties/Properties.h"
#include "host/core/threading/ParallelTeam.h"
#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/testing/ImageBuilders.h"

using namespace Kalvenor;

namespace {

/// A float volume whose value at voxel (x, y, z) is `field(x, y, z)`.
template <typename Field>
std::unique_ptr<SharedImageSet> volume(Eigen::Vector3i const& dims, Eigen::Vector3d const& spacing,
                                       Field field) {
    Testing::ImageSetOptions options;
    options.dims = dims;
    options.spacing = spacing;
    auto set = Testing::makeImageSet(options);
    auto& image = static_cast<TypedImage<float>&>(*set->mem(0));
    for (int z = 0; z < dims.z(); ++z)
        for (int y = 0; y < dims.y(); ++y)
            for (int x = 0; x < dims.x(); ++x) image.setValue(float(field(x, y, z)), x, y, z);
    // The voxels were written straight into the memory copy, so it has to be marked as changed
    // once the loop is done.
    set->get(0)->setDirtyMem();
    return set;
}

// The result refers to memory held by the image, so the image must outlive it. The cast is
// unchecked and holds because the images passed in are float.
TypedImage<float> const& values(SharedImage& image) {
    return static_cast<TypedImage<float> const&>(*image.mem());
}

}  // namespace

TEST(HessianTubularityMeasure, CombinesEigenvalueRatios) {
    HessianTubularityMeasure measure;
    // With beta and gamma at 1 the factors are exp(-0.01) = 0.99005, 0.5 and 1 - exp(-5.01) =
    // 0.99333, whose product is 0.49172. Here 5.01 is the sum of the squared eigenvalues, 0.01 + 1
    // + 4.
    EXPECT_NEAR(measure.combineEigenvalues(-0.1, -1, -2), 0.4917227, 1e-7);
    // (-1, -1, -0.1) in any order sorts to l1 = -0.1 and Ra = 1.
    std::array<double, 3> e{-1, -1, -0.1};
    // next_permutation visits every arrangement only when it starts from the sorted one. With two
    // equal values there are three distinct orders.
    std::sort(e.begin(), e.end());
    do {
        std::array<double, 3> l = e;
        // combineEigenvalues expects its arguments ordered by growing magnitude, so each
        // permutation is brought back to (-0.1, -1, -1) first.
        std::stable_sort(l.begin(), l.end(), [](double a, double b) { return std::abs(a) < std::abs(b); });
        EXPECT_EQ(measure.combineEigenvalues(l[0], l[1], l[2]), 0.0);
    } while (std::next_permutation(e.begin(), e.end()));
    EXPECT_EQ(measure.combineEigenvalues(-0.1, -1, 2), 0.0) << "positive largest eigenvalue";
    EXPECT_EQ(measure.combineEigenvalues(0, 0, 0), 0.0) << "flat voxel";
    EXPECT_EQ(measure.combineEigenvalues(0, 0, -1), 0.0) << "l2 = 0";

    measure.beta = 2.0;
    measure.gamma = 0.5;
    double const expected = std::exp(-4.0 * 0.01) * 0.5 * (1.0 - std::exp(-0.25 * 5.01));
    EXPECT_NEAR(measure.combineEigenvalues(-0.1, -1, -2), expected, 1e-12) << "beta and gamma square";
}

TEST(HessianAnalysis, QuadraticFieldHasTheHandComputedMeasureInsideAndZeroOnTheBorder) {
    // f = -x^2 - 3 y^2 (voxel indices): its maximum 0 at x = y = 0, its minimum at the far corner.
    Eigen::Vector3i const dims(9, 7, 5);
    Eigen::Vector3d const spacing(0.5, 0.75, 1.25);
    auto set = volume(dims, spacing, [](int x, int y, int) { return -1.0 * x * x - 3.0 * y * y; });
    // The field falls from 0 at the origin to -(64 + 108) = -172 at the far corner in x and y, so
    // the range is 172.
    double const range = 1.0 * 8 * 8 + 3.0 * 6 * 6;
    // Normalised onto [0, 1], the second differences are -2 / range and -6 / range; the diagonal
    // carries the factor (1 / (2 s))^2.
    double const hxx = -2.0 / range / (4 * 0.25), hyy = -6.0 / range / (4 * 0.5625);
    // The spacing decides which axis gives which eigenvalue and how far apart they are: hxx = -2 /
    // 172 / 1 = -0.01163 and hyy = -6 / 172 / 2.25 = -0.01550. Both are negative, hence the factor
    // -1 after comparing magnitudes. The field is constant along z, so the smallest eigenvalue is
    // 0.
    double const l2 = std::min(std::abs(hxx), std::abs(hyy)) * -1,
                 l3 = std::max(std::abs(hxx), std::abs(hyy)) * -1;
    HessianTubularityMeasure measure;
    double const expected = measure.combineEigenvalues(0.0, l2, l3);
    // An expected value of 0 could not be told apart from the zero border, and the comparison
    // below would prove nothing.
    ASSERT_GT(expected, 0.0);

    // compute() returns a raw pointer that the caller owns.
    std::unique_ptr<SharedImage> result(measure.compute(*set->get(0)));
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->matrix(), set->get(0)->matrix());
    EXPECT_EQ(result->descriptor().dimensions(), dims);
    EXPECT_EQ(result->descriptor().channels, 1);
    EXPECT_EQ(result->descriptor().shift, 0.0);
    EXPECT_EQ(result->descriptor().scale, 1.0);
    TypedImage<float> const& r = values(*result);
    for (int z = 0; z < dims.z(); ++z)
        for (int y = 0; y < dims.y(); ++y)
            for (int x = 0; x < dims.x(); ++x) {
                // A central difference needs a neighbour on both sides, so the outermost layer of
                // voxels has no Hessian and stays 0. Inside, the second differences of a quadratic
                // are constant, so one expected value fits every voxel.
                bool const border =
                    x == 0 || y == 0 || z == 0 || x == dims.x() - 1 || y == dims.y() - 1 || z == dims.z() - 1;
                if (border)
                    EXPECT_EQ(r.value(x, y, z), 0.0f) << x << " " << y << " " << z;
                else
                    EXPECT_NEAR(r.value(x, y, z), expected, 1e-6) << x << " " << y << " " << z;
            }
}

TEST(HessianAnalysis, RoundBrightTubeScoresAboutZeroOnItsAxisAndADarkOneNowhere) {
    Eigen::Vector3i const dims(15, 15, 6);
    auto tube = [](int x, int y, int) {
        // A Gaussian centred on (7, 7) with a variance of 4, so its curvature changes sign at a
        // radius of 2 voxels. It doesn't depend on z, which makes the tube run along that axis.
        return 1000.0 * std::exp(-((x - 7) * (x - 7) + (y - 7) * (y - 7)) / 8.0);
    };
    auto bright = volume(dims, {1, 1, 2}, tube);
    HessianTubularityMeasure measure;
    std::unique_ptr<SharedImage> result(measure.compute(*bright->get(0)));
    ASSERT_NE(result, nullptr);
    TypedImage<float> const& r = values(*result);
    // Slices 0 and 5 are border and would be 0 whatever the measure does.
    for (int z = 1; z < 5; ++z) {
        EXPECT_NEAR(r.value(7, 7, z), 0.0f, 1e-6) << "Ra = 1 on the axis";
        EXPECT_GT(r.value(8, 7, z), 1e-3f) << "off the axis the cross-section is no longer round";
    }

    auto dark = volume(dims, {1, 1, 2}, [&](int x, int y, int z) { return -tube(x, y, z); });
    std::unique_ptr<SharedImage> darkResult(measure.compute(*dark->get(0)));
    TypedImage<float> const& d = values(*darkResult);
    // Inside the inflection radius (2 voxels) the curvature across a dark tube is positive.
    for (int y = 6; y <= 8; ++y) EXPECT_EQ(d.value(7, y, 2), 0.0f) << y;
}

TEST(HessianAnalysis, ValuesDoNotDependOnTheThreadCount) {
    // Each thread normalises and replaces one block of slices in place, keeping copies of the
    // slices beside its block; more threads than slices leave some without a block.
    Eigen::Vector3i const dims(13, 11, 9);
    // The ridge shifts in y with z and in z with x, and a ramp is added along x, so neighbouring
    // slices differ and a block that read an already replaced slice would give other values.
    auto set = volume(dims, {0.8, 1, 1.5}, [](int x, int y, int z) {
        double const dy = y - 5 - 0.2 * z, dz = z - 4 + 0.1 * x;
        return 700.0 * std::exp(-(dy * dy + dz * dz) / 4.0) + 3.0 * x - 40.0;
    });
    // With both limits at 0 the image's own range is used for normalisation; 500 sets an explicit
    // window from 0 to 500.
    for (double window : {0.0, 500.0}) {
        HessianTubularityMeasure measure;
        measure.maximumIntensity = window;  // 500: values below 0 and above 500 clamp
        std::unique_ptr<SharedImage> reference;
        {
            Threading::ParallelTeam::Fixed const team(1);
            reference.reset(measure.compute(*set->get(0)));
        }
        ASSERT_NE(reference, nullptr);
        auto const* expected = values(*reference).pointer();
        // Two all-zero images would also agree, so the reference must hold a real response.
        EXPECT_GT(values(*reference).valueRange().second, 1e-3) << window;
        // With 9 slices, none of these counts divides the volume evenly, and 16 leaves threads
        // without a slice.
        for (int count : {2, 4, 7, 16}) {
            Threading::ParallelTeam::Fixed const team(count);
            std::unique_ptr<SharedImage> result(measure.compute(*set->get(0)));
            ASSERT_NE(result, nullptr);
            auto const* actual = values(*result).pointer();
            int differing = 0;
            for (int i = 0; i < dims.prod(); ++i)
                differing += std::memcmp(actual + i, expected + i, sizeof(float)) != 0;
            EXPECT_EQ(differing, 0) << count << " threads, window " << window;
        }
    }
}

TEST(HessianAnalysis, IntensityWindowFlattensTheClampedRangeAndThinVolumesGiveZeros) {
    auto set = volume({9, 9, 5}, {1, 1, 1}, [](int x, int y, int) { return -1.0 * x * x - 3.0 * y * y; });
    HessianTubularityMeasure measure;
    measure.minimumIntensity = -1e6;
    // The field lies between -256 and 0, far above this window, so each voxel becomes the upper
    // limit and the differences vanish.
    measure.maximumIntensity = -1e5;  // everything is above: clamped to one value
    std::unique_ptr<SharedImage> flat(measure.compute(*set->get(0)));
    EXPECT_EQ(values(*flat).valueRange(), std::make_pair(0.0, 0.0));

    // With two slices every voxel lies on the z border, so there is no interior to compute and the
    // result must still be a valid image of zeros.
    auto thin = volume({9, 9, 2}, {1, 1, 1}, [](int x, int y, int) { return -1.0 * x * x - 3.0 * y * y; });
    std::unique_ptr<SharedImage> zeros(HessianTubularityMeasure().compute(*thin->get(0)));
    EXPECT_EQ(values(*zeros).valueRange(), std::make_pair(0.0, 0.0));
}

TEST(HessianAnalysisAlgorithm, AcceptsOneVolumeOnly) {
    auto vol = Testing::makeImageSet(Float, {5, 5, 5});
    auto flat = Testing::makeImageSet(Float, {5, 5, 1});
    // A null second argument asks whether the data fits without creating anything. With a pointer,
    // the new algorithm is handed to the caller, who has to delete it.
    EXPECT_TRUE(HessianAnalysisAlgorithm::createCompatible(DataList({vol.get()}), nullptr));
    EXPECT_FALSE(HessianAnalysisAlgorithm::createCompatible(DataList({flat.get()}), nullptr));
    EXPECT_FALSE(HessianAnalysisAlgorithm::createCompatible(DataList({vol.get(), vol.get()}), nullptr));
    EXPECT_FALSE(HessianAnalysisAlgorithm::createCompatible(DataList(), nullptr));
    Algorithm* created = nullptr;
    ASSERT_TRUE(HessianAnalysisAlgorithm::createCompatible(DataList({vol.get()}), &created));
    std::unique_ptr<Algorithm> owned(created);
    EXPECT_NE(dynamic_cast<HessianAnalysisAlgorithm*>(created), nullptr);
}

TEST(HessianAnalysisAlgorithm, SettingsRoundTripAndReachTheMeasure) {
    auto set =
        volume({9, 7, 5}, {0.5, 0.75, 1.25}, [](int x, int y, int) { return -1.0 * x * x - 3.0 * y * y; });
    HessianAnalysisAlgorithm algorithm(set->get(0));
    Properties defaults;
    algorithm.configuration(&defaults);
    // -1 is none of the expected defaults, so a value that was not written would show.
    double value = -1;
    for (auto [key, expected] : {std::pair{"MinIntensity", 0.0},
                                 {"MaxIntensity", 0.0},
                                 {"Alpha", 1.0},
                                 {"Beta", 1.0},
                                 {"Gamma", 1.0}}) {
        ASSERT_TRUE(defaults.param(key, value)) << key;
        EXPECT_EQ(value, expected) << key;
    }
    Properties changed;
    changed.setParam("Beta", 2.0);
    changed.setParam("Gamma", 0.5);
    algorithm.configure(&changed);
    // A null configuration must be accepted and leave the values set just before as they are.
    algorithm.configure(nullptr);
    EXPECT_EQ(algorithm.beta, 2.0);
    EXPECT_EQ(algorithm.gamma, 0.5);
    EXPECT_EQ(algorithm.alpha, 1.0) << "absent keys leave the member";

    EXPECT_EQ(algorithm.takeOutput().size(), 0) << "nothing before a run";
    int announced = 0;
    algorithm.outputChanged.connect(nullptr, [&announced] { ++announced; });
    algorithm.compute();
    // The second run replaces the first result instead of adding to it: two announcements, but one
    // item in the output.
    algorithm.compute();
    // A successful run of this algorithm ends with status -1, not 0; the failures tested below use
    // 2 and 3.
    EXPECT_EQ(algorithm.status(), -1);
    EXPECT_EQ(announced, 2);
    OwningDataList output = algorithm.takeOutput();
    ASSERT_EQ(output.size(), 1);
    std::unique_ptr<SharedImageSet> result = output.extractFirstImage(0, 0);
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(result->size(), 1);
    EXPECT_EQ(result->get(0)->matrix(), set->get(0)->matrix());
    HessianTubularityMeasure measure;
    measure.beta = 2.0;
    measure.gamma = 0.5;
    std::unique_ptr<SharedImage> direct(measure.compute(*set->get(0)));
    // (4, 3, 2) is the centre of the 9 x 7 x 5 volume, away from the zero border, so beta and
    // gamma influence the value compared.
    EXPECT_EQ(values(*result->get(0)).value(4, 3, 2), values(*direct).value(4, 3, 2));
    EXPECT_EQ(algorithm.takeOutput().size(), 0) << "handed over once";
}

TEST(HessianAnalysisAlgorithm, FailuresSetTheirStatusWithAnErrorLineAndASuccessResetsIt) {
    HessianAnalysisAlgorithm missing(nullptr);
    {
        Log::ScopedCapture capture;
        missing.compute();
        EXPECT_EQ(missing.status(), 3);
        EXPECT_EQ(capture.count("The Hessian analysis has no image", Log::Error), 1);
    }
    // The last argument asks for three channels, which the filter rejects with status 2.
    auto colour = Testing::makeImageSet(Float, {5, 5, 5}, 1, 0, 3);
    HessianAnalysisAlgorithm multi(colour->get(0));
    {
        Log::ScopedCapture capture;
        multi.compute();
        EXPECT_EQ(multi.status(), 2);
        EXPECT_EQ(capture.count("The Hessian analysis needs a single-channel image", Log::Error), 1);
    }
    EXPECT_EQ(multi.takeOutput().size(), 0);

    auto vol = Testing::makeImageSet(Float, {5, 5, 5});
    HessianAnalysisAlgorithm algorithm(vol->get(0));
    // Stands for a failure left by an earlier run; a later success has to clear it.
    algorithm.setStatus(2);
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), -1);
}

namespace {

/// Hands out the eigenvalues themselves, each at its own weight, so that a wrong Hessian shows.
struct EigenvalueSum : HessianAnalysis {
    double combineEigenvalues(double l1, double l2, double l3) const override {
        // The weights expose swapped eigenvalues: (1, 2, 3) gives 1 + 6 + 27 = 34, while (2, 1, 3)
        // gives 32. Signs survive as well, whereas the tubularity measure returns 0 for a positive
        // largest eigenvalue.
        return l1 + 3.0 * l2 + 9.0 * l3;
    }
};

}  // namespace

TEST(HessianAnalysis, AnObliqueFieldVaryingAlongZGivesTheHessianOfItsCentralDifferences) {
    // Every second derivative of this field is non-zero, the mixed ones of either sign, and the
    // Hessian changes from slice to slice; the spacing differs along each axis.
    Eigen::Vector3i const dims(7, 6, 6);
    Eigen::Vector3d const spacing(0.5, 0.8, 1.3);
    auto field = [](int x, int y, int z) {
        return 0.3 * x * x - 0.5 * y * y + 0.2 * z * z + 0.7 * x * y - 0.9 * x * z + 0.4 * y * z +
               0.05 * x * z * z - 0.03 * y * y * z;
    };
    auto set = volume(dims, spacing, field);

    // The direct computation: values mapped from [min, max] onto [0, 1] (as floats), central
    // differences with the half-step factor 1 / (2 s) per axis, eigenvalues ordered by magnitude.
    double low = 1e300, high = -1e300;
    for (int z = 0; z < dims.z(); ++z)
        for (int y = 0; y < dims.y(); ++y)
            for (int x = 0; x < dims.x(); ++x) {
                // The volume stores floats, so the extremes are taken after the same rounding;
                // using the double values would shift the normalisation slightly.
                low = std::min(low, double(float(field(x, y, z))));
                high = std::max(high, double(float(field(x, y, z))));
            }
    // Maps low to low * gain - low * gain = 0 and high to (high - low) * gain = 1.
    double const gain = 1.0 / (high - low), offset = -low * gain;
    auto n = [&](int x, int y, int z) {
        return double(float(double(float(field(x, y, z))) * gain + offset));
    };
    std::unique_ptr<SharedImage> result(EigenvalueSum().compute(*set->get(0)));
    ASSERT_NE(result, nullptr);
    TypedImage<float> const& r = values(*result);
    // For these spacings the factors are 1, 0.625 and about 0.385. The diagonal entries use them
    // squared, just as the mixed ones use their products; with 1 / s^2 on the diagonal those
    // entries would be four times larger and the comparison would fail.
    Eigen::Vector3d const f = (2.0 * spacing).cwiseInverse();
    for (int z = 1; z < dims.z() - 1; ++z)
        for (int y = 1; y < dims.y() - 1; ++y)
            for (int x = 1; x < dims.x() - 1; ++x) {
                Eigen::Matrix3d h;
                h(0, 0) = (n(x + 1, y, z) - 2 * n(x, y, z) + n(x - 1, y, z)) * f.x() * f.x();
                h(1, 1) = (n(x, y + 1, z) - 2 * n(x, y, z) + n(x, y - 1, z)) * f.y() * f.y();
                h(2, 2) = (n(x, y, z + 1) - 2 * n(x, y, z) + n(x, y, z - 1)) * f.z() * f.z();
                h(0, 1) = h(1, 0) =
                    (n(x + 1, y + 1, z) - n(x + 1, y - 1, z) - n(x - 1, y + 1, z) + n(x - 1, y - 1, z)) *
                    f.x() * f.y();
                h(0, 2) = h(2, 0) =
                    (n(x + 1, y, z + 1) - n(x + 1, y, z - 1) - n(x - 1, y, z + 1) + n(x - 1, y, z - 1)) *
                    f.x() * f.z();
                h(1, 2) = h(2, 1) =
                    (n(x, y + 1, z + 1) - n(x, y + 1, z - 1) - n(x, y - 1, z + 1) + n(x, y - 1, z - 1)) *
                    f.y() * f.z();
                Eigen::Vector3d l = Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d>(h).eigenvalues();
                // The solver returns eigenvalues in ascending order of value, but the filter
                // orders them by magnitude: (-3, 0.5, 2) has to become (0.5, 2, -3).
                std::sort(l.data(), l.data() + 3,
                          [](double a, double b) { return std::abs(a) < std::abs(b); });
                double const expected = l[0] + 3.0 * l[1] + 9.0 * l[2];
                // The relative part follows the size of the sum, and the absolute part covers
                // voxels where the weighted eigenvalues nearly cancel.
                ASSERT_NEAR(r.value(x, y, z), expected, 1e-5 * std::abs(expected) + 1e-7)
                    << x << " " << y << " " << z;
            }
}
