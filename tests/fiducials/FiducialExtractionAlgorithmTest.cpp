/*
 * Runs the fiducial extraction on synthetic volumes with spheres at known places and checks the
 * centres, radii, status codes, log messages and signals that come out. A scene or phantom owns
 * the image, a test writes the algorithm's public fields, calls compute() and compares the
 * resulting list with the phantom's spheres, both in world coordinates. Signal counters and log
 * captures only see what happens after they are constructed, so they come before the call they
 * observe. To stop or trace a run, a subclass overrides the hook in front of the abort checks,
 * which worker threads may call at the same time. Status 0 is a normal end even when nothing is
 * found, 1 an aborted run and 2 an unusable input or setting.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

#include "fiducials/FiducialExtractionAlgorithm.h"
#include "host/core/log/Log.h"
#include "host/core/properties/Properties.h"
#include "host/core/threading/ParallelTeam.h"
#include "host/data/image/ImageGpuBackend.h"
#include "host/testing/ImageBuilders.h"
#include "tests/fiducials/FiducialPhantom.h"

using namespace Kalvenor;
using namespace Kalvenor::FiducialTesting;
using Fiducial = FiducialExtractionAlgorithm::Fiducial;

namespace {

// Both an image of the wrong pixel type and a missing image are expected to log this one text, so
// it does not tell the two apart.
constexpr char const* kBadInput =
    "Cannot measure cube. Input volume does not exist or does not have required type";

/// Counts the emissions of an algorithm's two signals.
struct SignalCounts : SignalReceiver {
    // The lambdas write through this, so the object must stay where it was built: a copy would
    // keep its own counters while the connections still fed the first one.
    explicit SignalCounts(Algorithm& algorithm) {
        algorithm.parametersChanged.connect(this, [this] { ++parameters; });
        algorithm.outputChanged.connect(this, [this] { ++outputs; });
    }
    int parameters = 0;
    int outputs = 0;
};

/// Aborts when the detection reaches a given check, and records the scanned slices.
class AbortingExtraction : public FiducialExtractionAlgorithm {
public:
    using FiducialExtractionAlgorithm::FiducialExtractionAlgorithm;

    // Takes the slice number in the volume, not a count of scanned slices. With a step of 4 the
    // scan visits 0, 4, 8 and so on, so a value of 5 would never match and the run would not stop.
    void abortAtScannedSlice(int sliceIndex) { m_abortSlice = sliceIndex; }
    // Seeds count from 0 and -1 turns the stop off again, which lets one object run first with an
    // abort and then without.
    void abortAtSeed(int seedIndex) { m_abortSeed = seedIndex; }
    // Slices arrive in whatever order the threads reach them, so the record is copied under the
    // lock and sorted; callers can then compare it with an ascending list.
    std::vector<int> scannedSlices() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<int> sorted = m_scanned;
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }

protected:
    // Runs just ahead of an abort check, so a request made here is seen by the check that follows.
    // It records the slice first and aborts second, which means the slice that triggers the stop
    // is in the record too.
    void beforeAbortCheck(AbortCheck where, int index) override {
        if (where == AbortCheck::ScannedSlice) {
            // push_back from several threads at once would corrupt the vector. The lock ends with
            // this block, so abort() is called without holding it.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_scanned.push_back(index);
        }
        // The kind of check is compared along with the index because slices and seeds are both
        // numbered from 0: slice 1 must not set off a stop meant for seed 1.
        if ((where == AbortCheck::ScannedSlice && index == m_abortSlice) ||
            (where == AbortCheck::Seed && index == m_abortSeed))
            abort();
    }

private:
    // No slice or seed has the number -1, so a fresh object only records.
    int m_abortSlice = -1;
    int m_abortSeed = -1;
    // Mutable because the const reader has to lock it as well.
    mutable std::mutex m_mutex;
    std::vector<int> m_scanned;
};

/// The phantom of most tests: spacing 0.8 x 0.8 x 1.0, turned about z and moved, three markers of
/// 6 mm given by their voxel positions. The volume is just large enough for each marker's fit region
/// (17 x 17 x 15 voxels around a seed): every other scanned slice still has noise candidates, and
/// each of them inside the volume costs a full refinement.
struct Scene {
    // The order matters: pixelToWorld needs the matrix in the options, and the phantom needs both
    // the options and the finished sphere list.
    Scene() {
        options.dims = {40, 40, 28};
        options.matrix = turnedAboutZ(20.0, {3.0, -4.0, 5.0});
        // The fit region reaches 8 voxels to either side in x and y and 7 in z. Around the voxel
        // nearest the first marker (9, 10, 8) it spans 1 to 17, 2 to 18 and 1 to 15. Moving a
        // marker outwards or shrinking the volume can push its region over the edge, and the
        // marker would then not be found.
        for (Eigen::Vector3d const& voxel :
             {Eigen::Vector3d(9.3, 9.6, 7.6), Eigen::Vector3d(28.7, 12.2, 16.8),
              Eigen::Vector3d(17.1, 28.5, 8.2)})
            spheres.push_back({pixelToWorld(options, voxel), 3.0});
        set = phantom(spheres, options);
    }
    // The set keeps ownership, so the pointer is good only while the scene lives. The image behind
    // it can be changed even through a const scene, and one test replaces its matrix that way.
    SharedImage* frame() const { return set->get(0); }

    // Kept after construction because tests compare against the dimensions in it.
    PhantomOptions options;
    std::vector<Sphere> spheres;
    std::unique_ptr<SharedImageSet> set;
};

/// Whether every fiducial lies within `tolerance` of a sphere (in 3D) and every sphere has one.
/// Candidates of one marker that lie farther apart than the suppression distance may each find the
/// marker; the panel drops such overlapping neighbours.
void expectEverySphereFound(std::vector<Sphere> const& spheres, std::vector<Fiducial> const& fiducials,
                            double tolerance) {
    // One counter per sphere rather than a flag, as several fiducials may share a sphere; only a
    // count of 0 is a failure.
    std::vector<int> found(spheres.size(), 0);
    for (Fiducial const& f : fiducials) {
        // Index 0 is the first guess, so the sphere list must not be empty once there is a
        // fiducial. On equal distances the earlier sphere stays.
        std::size_t closest = 0;
        for (std::size_t i = 1; i < spheres.size(); ++i)
            if ((spheres[i].center - f.center).norm() < (spheres[closest].center - f.center).norm())
                closest = i;
        // A fiducial that is too far away fails here but is still counted for its closest sphere,
        // so a stray one shows up as a distance error and not as a missing sphere.
        EXPECT_LT((spheres[closest].center - f.center).norm(), tolerance) << f.center.transpose();
        ++found[closest];
    }
    for (std::size_t i = 0; i < spheres.size(); ++i) EXPECT_GT(found[i], 0) << "sphere " << i;
}

/// The sphere nearest to `centre`, and how far (in 3D) it lies.
std::pair<Sphere, double> nearest(std::vector<Sphere> const& spheres, Eigen::Vector3d const& centre) {
    // front() requires at least one sphere. The comparison is strict, so the first of two equally
    // near spheres is returned.
    Sphere best = spheres.front();
    for (Sphere const& s : spheres)
        if ((s.center - centre).norm() < (best.center - centre).norm()) best = s;
    return {best, (best.center - centre).norm()};
}

// The tests that use these tiny volumes look at acceptance, settings and refusals; none of them
// expects a marker to be found in one.
std::unique_ptr<SharedImageSet> volumeOfType(int pixelType, Eigen::Vector3i const& dims = {8, 8, 6}) {
    return Testing::makeImageSet(pixelType, dims);
}

/// An image that only has a GPU copy (no backend is registered here, so it never gets another).
class GpuOnlyImage : public GpuImageHandle {
public:
    using GpuImageHandle::GpuImageHandle;
};

}  // namespace

TEST(FiducialExtractionAlgorithm, CreatedOnOneUnsigned16BitVolumeWithAProcessorCopy) {
    auto const volume = volumeOfType(UnsignedShort);
    auto const other = volumeOfType(UnsignedShort);
    auto const signed16 = volumeOfType(Short);
    auto const floats = volumeOfType(Float);
    auto const flat = volumeOfType(UnsignedShort, {8, 8, 1});
    auto const gpuOnly = std::make_unique<SharedImageSet>(
        std::shared_ptr<Image>(std::make_shared<GpuOnlyImage>(ImageDescriptor(UnsignedShort, 8, 8, 6))));
    // Without this check the refusal below could pass for an image that did have a processor copy,
    // and the case would prove nothing.
    ASSERT_FALSE(gpuOnly->get(0)->hasMem());
    SharedImageSet empty;
    struct Case {
        char const* name;
        DataList data;
    } const refused[] = {
        {"two volumes", DataList({volume.get(), other.get()})}, {"a 2D image", DataList({flat.get()})},
        {"signed 16-bit", DataList({signed16.get()})},          {"float", DataList({floats.get()})},
        {"no processor copy", DataList({gpuOnly.get()})},       {"nothing", DataList()},
    };
    for (Case const& c : refused) {
        // Reset for each case, so that a pointer written despite the refusal would be noticed.
        Algorithm* created = nullptr;
        EXPECT_FALSE(FiducialExtractionAlgorithm::createCompatible(c.data, &created)) << c.name;
        EXPECT_EQ(created, nullptr) << c.name;
    }
    // A null second argument only asks whether the data fits; nothing is created and nothing has
    // to be freed.
    EXPECT_TRUE(FiducialExtractionAlgorithm::createCompatible(DataList({volume.get()}), nullptr));
    Algorithm* created = nullptr;
    ASSERT_TRUE(FiducialExtractionAlgorithm::createCompatible(DataList({volume.get()}), &created));
    // The caller owns what createCompatible hands out. Being declared after the volume, the
    // algorithm is also destroyed before the image it points to.
    std::unique_ptr<Algorithm> owned(created);
    auto* algorithm = dynamic_cast<FiducialExtractionAlgorithm*>(created);
    ASSERT_NE(algorithm, nullptr);
    EXPECT_EQ(algorithm->image, volume->get(0));
    EXPECT_EQ(algorithm->mode, FiducialExtractionAlgorithm::Mode3D);
    EXPECT_TRUE(algorithm->fiducials.empty());
}

TEST(FiducialExtractionAlgorithm, ParametersAndTheirKeys) {
    auto const volume = volumeOfType(UnsignedShort);
    FiducialExtractionAlgorithm algorithm(volume->get(0), FiducialExtractionAlgorithm::Mode2D);
    EXPECT_EQ(algorithm.mode, FiducialExtractionAlgorithm::Mode2D) << "the constructor's mode stays";
    // The loop below expects each value to equal its declared default, and for the mode that is
    // Mode3D; left at Mode2D the comparison would fail.
    algorithm.setMode(FiducialExtractionAlgorithm::Mode3D);

    Properties written;
    algorithm.configuration(&written);
    std::vector<std::string> keys;
    for (auto const& param : written.params()) keys.push_back(param.key);
    // The comparison covers the order of the keys as well as their names, so adding or moving a
    // parameter means editing this list. The key "contrast" belongs to the field minContrast.
    EXPECT_EQ(keys, (std::vector<std::string>{"mode", "slice", "sliceStep", "point", "contrast", "roiSize",
                                              "diameter", "fixedDiameter", "globalDetection", "minCoverage",
                                              "scoreThreshold", "sliceSphere"}));
    // Every value starts at its default.
    for (auto const& param : written.params()) {
        ASSERT_TRUE(param.defaultValue) << param.key;
        EXPECT_EQ(param.value, *param.defaultValue) << param.key;
    }
    // Starts away from the expected 0.1, as the point below starts at ones, so a call that reports
    // success without writing the value is caught.
    double contrast = 0.0;
    ASSERT_TRUE(written.paramDefault("contrast", contrast));
    EXPECT_EQ(contrast, 0.1);
    Eigen::Vector3d point(1, 1, 1);
    ASSERT_TRUE(written.paramDefault("point", point));
    EXPECT_EQ(point, Eigen::Vector3d::Zero());
    // The mode is declared as its two values, so that the settings checks refuse any other.
    Properties::Param const* mode = std::as_const(written).find("mode");
    ASSERT_TRUE(mode);
    EXPECT_EQ(mode->type, PropertiesDetail::ParamType::Enumeration);
    EXPECT_EQ(mode->attributes, (std::vector<PropertiesDetail::Attribute>{{"values", "Mode2D, Mode3D"}}));

    SignalCounts counts(algorithm);
    Properties none;
    algorithm.configure(&none);
    EXPECT_EQ(counts.parameters, 1) << "announced once even without keys";
    EXPECT_EQ(algorithm.diameter, 6.0);

    // The mode is given as a number: 0 is the first of the two declared values, Mode2D. The
    // algorithm stands at Mode3D here, so this key is a real change and emits its own signal.
    Properties given{{"mode", 0},
                     {"slice", 7},
                     {"sliceStep", 3},
                     {"point", Eigen::Vector3d(1, 2, 3)},
                     {"contrast", 1.5},
                     {"roiSize", 12.0},
                     {"diameter", 4.0},
                     {"fixedDiameter", false},
                     {"globalDetection", false},
                     {"minCoverage", 0.5},
                     {"scoreThreshold", 0.6},
                     {"sliceSphere", true}};
    algorithm.configure(&given);
    EXPECT_EQ(algorithm.mode, FiducialExtractionAlgorithm::Mode2D);
    EXPECT_EQ(algorithm.slice, 7);
    EXPECT_EQ(algorithm.sliceStep, 3);
    EXPECT_EQ(algorithm.point, Eigen::Vector3d(1, 2, 3));
    EXPECT_EQ(algorithm.minContrast, 1.5) << "read without the range test";
    EXPECT_EQ(algorithm.roiSize, 12.0);
    EXPECT_EQ(algorithm.diameter, 4.0);
    EXPECT_FALSE(algorithm.fixedDiameter);
    EXPECT_FALSE(algorithm.globalDetection);
    EXPECT_EQ(algorithm.minCoverage, 0.5);
    EXPECT_EQ(algorithm.scoreThreshold, 0.6);
    EXPECT_TRUE(algorithm.sliceSphere);
    // One emission is left over from the empty configure above, the other two come from this call.
    // The remaining eleven keys add none of their own.
    EXPECT_EQ(counts.parameters, 3) << "the mode's change and the end of configure";
}

TEST(FiducialExtractionAlgorithm, SettersRefuseOutOfRangeAndEqualValues) {
    auto const volume = volumeOfType(UnsignedShort);
    FiducialExtractionAlgorithm algorithm(volume->get(0), FiducialExtractionAlgorithm::Mode3D);
    SignalCounts counts(algorithm);
    // 1.5 and -0.1 lie outside the range of 0 to 1, NaN is no number in it, and 0.1 is the current
    // value. Each has to leave both the field and the signal count alone.
    for (double refused : {1.5, -0.1, std::numeric_limits<double>::quiet_NaN(), 0.1})
        algorithm.setMinContrast(refused);
    algorithm.setMode(FiducialExtractionAlgorithm::Mode3D);
    EXPECT_EQ(algorithm.minContrast, 0.1);
    EXPECT_EQ(counts.parameters, 0);
    // The upper end of the range belongs to it, so 1.0 is taken.
    algorithm.setMinContrast(1.0);
    algorithm.setMode(FiducialExtractionAlgorithm::Mode2D);
    EXPECT_EQ(algorithm.minContrast, 1.0);
    EXPECT_EQ(counts.parameters, 2);
}

TEST(FiducialExtractionAlgorithm, UnusableInputsEndWithStatus2AndKeepTheList) {
    auto const signed16 = volumeOfType(Short);
    std::vector<Fiducial> const before = {{{1, 2, 3}, 4}};
    // The casts give both entries the same type; a braced list mixing an image pointer with
    // nullptr would not compile in a range-based for.
    for (SharedImage const* frame :
         {static_cast<SharedImage const*>(signed16->get(0)), static_cast<SharedImage const*>(nullptr)}) {
        FiducialExtractionAlgorithm algorithm(frame, FiducialExtractionAlgorithm::Mode3D);
        algorithm.fiducials = before;
        SignalCounts counts(algorithm);
        Log::ScopedCapture capture;
        algorithm.compute();
        EXPECT_EQ(algorithm.status(), 2);
        EXPECT_EQ(capture.count(kBadInput, Log::Error), 1);
        EXPECT_FALSE(capture.contains("Fiducial extraction took"));
        // A refused run must leave the earlier result in place and emit no output signal, so
        // whoever shows the list keeps seeing the old one.
        EXPECT_EQ(algorithm.fiducials.size(), 1u);
        EXPECT_EQ(counts.outputs, 0);
    }
}

TEST(FiducialExtractionAlgorithm, SettingsThatCannotWorkAreRefusedNamingTheKey) {
    Scene const scene;
    double const nan = std::numeric_limits<double>::quiet_NaN();
    // The key holds the text expected right after "Invalid setting ", including the offending
    // value, as in "'diameter' 40". For the point only the name is compared.
    struct Case {
        char const* key;
        std::function<void(FiducialExtractionAlgorithm&)> set;
    } const cases[] = {
        {"'diameter' 0", [](auto& a) { a.diameter = 0.0; }},
        {"'diameter' -6", [](auto& a) { a.diameter = -6.0; }},
        {"'diameter' nan", [&](auto& a) { a.diameter = nan; }},
        // Larger than the volume (40 x 0.8 = 32 mm along x and y) no marker can be.
        {"'diameter' 40", [](auto& a) { a.diameter = 40.0; }},
        {"'roiSize' 0", [](auto& a) { a.roiSize = 0.0; }},
        {"'roiSize' inf", [](auto& a) { a.roiSize = std::numeric_limits<double>::infinity(); }},
        {"'sliceStep' 0", [](auto& a) { a.sliceStep = 0; }},
        {"'point'",
         [&](auto& a) {
             // The point is used as the seed only when global detection is off, so the case
             // switches that off before spoiling the coordinate.
             a.globalDetection = false;
             a.point = {nan, 0, 0};
         }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.key);
        FiducialExtractionAlgorithm algorithm(scene.frame(), FiducialExtractionAlgorithm::Mode3D);
        // Filled before the run, so that the size check at the end shows the refusal did not clear
        // the list.
        algorithm.fiducials = {{{1, 2, 3}, 4}};
        c.set(algorithm);
        Log::ScopedCapture capture;
        algorithm.compute();
        EXPECT_EQ(algorithm.status(), 2);
        EXPECT_EQ(capture.count(std::string("Invalid setting ") + c.key, Log::Error), 1);
        EXPECT_EQ(algorithm.fiducials.size(), 1u);
    }
    // The slice step only counts where the volume is scanned (a small blank volume: nothing to fit).
    PhantomOptions blank;
    blank.dims = {16, 16, 12};
    blank.noise = 0;
    auto const flat = phantom({}, blank);
    FiducialExtractionAlgorithm onOneSlice(flat->get(0), FiducialExtractionAlgorithm::Mode2D);
    onOneSlice.sliceStep = 0;
    onOneSlice.slice = 10;
    onOneSlice.compute();
    EXPECT_EQ(onOneSlice.status(), 0);
}

TEST(FiducialExtractionAlgorithm, SpheresAreFoundInTheVolume) {
    // Global detection, as the panel runs it: with the diameter held.
    Scene const scene;
    FiducialExtractionAlgorithm algorithm(scene.frame(), FiducialExtractionAlgorithm::Mode3D);
    SignalCounts counts(algorithm);
    Log::ScopedCapture capture;
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), 0);
    EXPECT_EQ(counts.outputs, 1);
    EXPECT_EQ(capture.count("Fiducial extraction took "), 1);
    // 0.3 mm is less than half of the 0.8 mm voxel spacing, so a centre merely rounded to the
    // wrong voxel does not pass.
    expectEverySphereFound(scene.spheres, algorithm.fiducials, 0.3);
    // With the diameter held at 6 the radius is not fitted but is half the diameter, hence the
    // exact comparison.
    for (Fiducial const& f : algorithm.fiducials) EXPECT_EQ(f.radius, 3.0);
    // Each centre and radius is logged.
    EXPECT_EQ(capture.count(": centre (", Log::Info), int(algorithm.fiducials.size()));
    // The log numbers the fiducials from 1, so the last number equals the size of the list: with
    // three fiducials the line "Fiducial 3: centre (" appears once.
    EXPECT_EQ(capture.count("Fiducial " + std::to_string(algorithm.fiducials.size()) + ": centre ("), 1);
}

TEST(FiducialExtractionAlgorithm, TheThreadCountDoesNotChangeTheFiducials) {
    // The slices and then the seeds go to whichever thread is free; candidates are joined in slice
    // order and markers kept in seed order, so every thread count finds the same fiducials in the
    // same order. Two markers in a volume just large enough for them.
    PhantomOptions options;
    // The second marker lies nearest to voxel 21 in x, and 21 + 8 = 29 is the last of the 30
    // columns; any narrower and its fit region would leave the volume.
    options.dims = {30, 26, 24};
    options.matrix = turnedAboutZ(20.0, {3.0, -4.0, 5.0});
    std::vector<Sphere> spheres;
    for (Eigen::Vector3d const& voxel : {Eigen::Vector3d(9.3, 8.6, 9.6), Eigen::Vector3d(20.7, 16.2, 14.8)})
        spheres.push_back({pixelToWorld(options, voxel), 3.0});
    auto const set = phantom(spheres, options);
    std::vector<Fiducial> reference;
    for (int threads : {1, 3, 4}) {
        // Never used by name: it has to stay alive until compute() returns for the thread count to
        // apply to the run.
        Threading::ParallelTeam::Fixed const team(threads);
        FiducialExtractionAlgorithm algorithm(set->get(0), FiducialExtractionAlgorithm::Mode3D);
        algorithm.compute();
        ASSERT_EQ(algorithm.status(), 0) << threads;
        // The run on one thread supplies the reference for the others, so 1 must stay first in the
        // list of thread counts.
        if (threads == 1) {
            reference = algorithm.fiducials;
            expectEverySphereFound(spheres, reference, 0.3);
            continue;
        }
        ASSERT_EQ(algorithm.fiducials.size(), reference.size()) << threads;
        for (std::size_t i = 0; i < reference.size(); ++i) {
            // Compared without a tolerance, since the same seeds must go through the same
            // arithmetic whichever thread takes them.
            EXPECT_EQ(algorithm.fiducials[i].center, reference[i].center) << threads << " fiducial " << i;
            EXPECT_EQ(algorithm.fiducials[i].radius, reference[i].radius) << threads << " fiducial " << i;
        }
    }
}

TEST(FiducialExtractionAlgorithm, AFreeDiameterIsMeasuredAroundAGivenPoint) {
    Scene const scene;
    for (Sphere const& sphere : scene.spheres) {
        FiducialExtractionAlgorithm algorithm(scene.frame(), FiducialExtractionAlgorithm::Mode3D);
        algorithm.fixedDiameter = false;
        algorithm.globalDetection = false;
        // The offset is about 0.88 mm long, well above the 0.3 mm allowed below, so returning the
        // given point unrefined would fail.
        algorithm.point = sphere.center + Eigen::Vector3d(0.6, -0.5, 0.4);
        algorithm.compute();
        ASSERT_EQ(algorithm.fiducials.size(), 1u);
        EXPECT_LT((algorithm.fiducials[0].center - sphere.center).norm(), 0.3);
        EXPECT_NEAR(algorithm.fiducials[0].radius, 3.0, 0.3);
    }
}

TEST(FiducialExtractionAlgorithm, CirclesAreFoundOnASlice) {
    Scene const scene;
    // Only the z of this point is used. The volume is turned about z alone, so all voxels of slice
    // 8 share it.
    Eigen::Vector3d const sliceWorld = scene.frame()->pixelToWorld({0, 0, 8});
    // A circle's centre lies on the slice and not at the sphere's centre, so x and y are compared
    // with the sphere while z is compared with the slice.
    auto expectCircleOf = [&](Fiducial const& f, bool fixed) {
        auto const [sphere, distance] = nearest(scene.spheres, f.center);
        EXPECT_LT((f.center.head<2>() - sphere.center.head<2>()).norm(), 0.3) << f.center.transpose();
        EXPECT_NEAR(f.center.z(), sliceWorld.z(), 1e-9);
        // The sphere of radius 3 is cut at this distance from its centre, which makes the circle a
        // little smaller. The first marker is cut 0.4 mm off, giving sqrt(9 - 0.16) = 2.97, and
        // the third 0.2 mm off, giving 2.99.
        double const height = sphere.center.z() - sliceWorld.z();
        if (fixed)
            EXPECT_EQ(f.radius, 3.0);
        else
            EXPECT_NEAR(f.radius, std::sqrt(9.0 - height * height), 0.3);
    };
    FiducialExtractionAlgorithm algorithm(scene.frame(), FiducialExtractionAlgorithm::Mode2D);
    algorithm.slice = 8;
    Log::ScopedCapture capture;
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), 0);
    // Slice 8 cuts the first marker (at z 7.6) and the third (at z 8.2), not the second.
    ASSERT_EQ(algorithm.fiducials.size(), 2u);
    EXPECT_EQ(capture.count("2 detection candidates", Log::Info), 1);
    for (Fiducial const& f : algorithm.fiducials) expectCircleOf(f, true);

    algorithm.fixedDiameter = false;
    algorithm.globalDetection = false;
    // The second marker is left out because slice 8 does not reach it.
    for (int marker : {0, 2}) {
        algorithm.point = scene.spheres[std::size_t(marker)].center + Eigen::Vector3d(-0.5, 0.7, 0.0);
        algorithm.compute();
        // The same object is run again for each marker, so a size of 1 also shows that a run
        // replaces the earlier list and does not add to it.
        ASSERT_EQ(algorithm.fiducials.size(), 1u);
        expectCircleOf(algorithm.fiducials[0], false);
    }
}

TEST(FiducialExtractionAlgorithm, AMarkerIsRefinedAroundAGivenPoint) {
    Scene const scene;
    for (auto mode : {FiducialExtractionAlgorithm::Mode3D, FiducialExtractionAlgorithm::Mode2D}) {
        FiducialExtractionAlgorithm algorithm(scene.frame(), mode);
        algorithm.globalDetection = false;
        // Needed for Mode2D: the second marker sits at z 16.8, so slice 17 passes 0.2 mm from its
        // centre, and the offset of 0.2 in the point lands on that slice.
        algorithm.slice = 17;
        algorithm.point = scene.spheres[1].center + Eigen::Vector3d(0.6, -0.5, 0.2);
        algorithm.compute();
        ASSERT_EQ(algorithm.fiducials.size(), 1u) << mode;
        EXPECT_LT((algorithm.fiducials[0].center.head<2>() - scene.spheres[1].center.head<2>()).norm(), 0.3);
        // A point whose box leaves the volume gives nothing.
        algorithm.point = scene.frame()->pixelToWorld({3, 17, 10});
        // Voxel 3 in x would need a region starting at 3 - 8 = -5.
        algorithm.compute();
        EXPECT_EQ(algorithm.status(), 0);
        EXPECT_TRUE(algorithm.fiducials.empty()) << mode;
    }
}

TEST(FiducialExtractionAlgorithm, TheFitRegionMayEndOnTheLastVoxelButNotBeyond) {
    // Spacing 1 and "roiSize" 10: a region of 15 voxels, 7 on either side of the seed. A marker 8
    // voxels from the far end of x is refined from a seed on its centre, whose region ends on the
    // last voxel; from the next voxel the region would need one past the end and gives nothing.
    PhantomOptions options;
    // Only x is tight: the region covers 4 to 18 of 22 voxels in y and 3 to 17 of 20 in z. In x it
    // ends at 16 + 7 = 23, the last index, and one voxel further it would need index 24.
    options.dims = {24, 22, 20};
    options.spacing = {1.0, 1.0, 1.0};
    Eigen::Vector3d const centre(16, 11, 10);
    std::unique_ptr<SharedImageSet> const set = phantom({{pixelToWorld(options, centre), 3.0}}, options);
    for (auto mode : {FiducialExtractionAlgorithm::Mode3D, FiducialExtractionAlgorithm::Mode2D}) {
        SCOPED_TRACE(mode);
        FiducialExtractionAlgorithm algorithm(set->get(0), mode);
        algorithm.globalDetection = false;
        algorithm.slice = 10;
        algorithm.point = pixelToWorld(options, centre);
        algorithm.compute();
        ASSERT_EQ(algorithm.fiducials.size(), 1u);
        // Measured in x and y only, because in Mode2D the centre takes its z from the slice.
        EXPECT_LT((algorithm.fiducials[0].center - pixelToWorld(options, centre)).head<2>().norm(), 0.3);
        algorithm.point = pixelToWorld(options, centre + Eigen::Vector3d(1, 0, 0));
        algorithm.compute();
        EXPECT_EQ(algorithm.status(), 0);
        EXPECT_TRUE(algorithm.fiducials.empty());
    }
}

TEST(FiducialExtractionAlgorithm, SpheresAreFoundInASidewaysVolume) {
    // y-planes of this volume are the planes of constant world z that the scan cuts.
    PhantomOptions options;
    options.dims = {40, 36, 44};
    options.spacing = {0.8, 1.0, 0.8};
    options.matrix = sideways({1.0, 2.0, -3.0});
    std::vector<Sphere> spheres;
    for (Eigen::Vector3d const& voxel :
         {Eigen::Vector3d(12.4, 11.2, 15.6), Eigen::Vector3d(26.1, 22.7, 28.3)})
        spheres.push_back({pixelToWorld(options, voxel), 3.0});
    auto const set = phantom(spheres, options);
    FiducialExtractionAlgorithm algorithm(set->get(0), FiducialExtractionAlgorithm::Mode3D);
    algorithm.compute();
    expectEverySphereFound(spheres, algorithm.fiducials, 0.3);
}

TEST(FiducialExtractionAlgorithm, SidewaysSlicesMapBackToTheirVoxels) {
    Eigen::Vector3i const dims(5, 4, 3);
    auto set = Testing::makeImageSet(UnsignedShort, dims);
    // The cut direction is worked out from this matrix, so it has to be set before a slice is
    // asked for.
    set->get(0)->setMatrix(sideways());
    auto& volume = static_cast<TypedImage<unsigned short>&>(*set->get(0)->mem());
    for (int z = 0; z < 3; ++z)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x)
                volume.setValue(static_cast<unsigned short>(x + 10 * y + 100 * z), x, y, z);
    // Each voxel holds its own address, as x stays below 10 and y too: the value 224 can only come
    // from x 4, y 2, z 2. A swapped or mirrored axis in the cut therefore changes the values.
    FiducialExtractionAlgorithm algorithm(set->get(0), FiducialExtractionAlgorithm::Mode3D);
    Eigen::Vector3i cutDims, axes;
    Eigen::Vector3d spacing;
    int const slice = 2;
    auto const cut = algorithm.getSliceImage(slice, cutDims, axes, spacing);
    ASSERT_TRUE(cut);
    // The cut runs along the volume's z (3 voxels) in its columns and along x (5 voxels) in its
    // rows.
    EXPECT_EQ(cut->dimensions(), Eigen::Vector3i(3, 5, 1));
    EXPECT_EQ(cutDims, dims);
    // Each entry names the volume axis behind the slice's column, row and normal; a minus sign
    // means it runs backwards. Here columns follow z reversed, rows follow x, and the normal is y
    // reversed.
    EXPECT_EQ(axes, Eigen::Vector3i(-2, 0, -1));
    Eigen::Vector3d const s = volume.spacing();
    // The spacing is reordered in the same way as the axes: columns, rows, then the distance
    // between slices.
    EXPECT_EQ(spacing, Eigen::Vector3d(s.z(), s.x(), s.y()));
    for (int v = 0; v < 5; ++v)
        for (int u = 0; u < 3; ++u) {
            Eigen::Vector3d voxel =
                FiducialExtractionAlgorithm::slice2vol({double(u), double(v), 0.0}, axes, dims);
            // The third slice coordinate of 0 maps to y = 4 - 1 - 0 = 3, since that axis is
            // reversed. The slice number passed to getSliceImage counts along y directly, so it
            // replaces that entry.
            voxel[1] = slice;
            EXPECT_EQ(voxel, Eigen::Vector3d(v, slice, 2 - u));
            EXPECT_EQ(cut->value(u, v), volume.value(v, slice, 2 - u));
            // Going to the volume and back must return the same point exactly, also for a position
            // between two slices such as 1.5.
            EXPECT_EQ(FiducialExtractionAlgorithm::vol2slice(
                          FiducialExtractionAlgorithm::slice2vol({double(u), double(v), 1.5}, axes, dims),
                          axes, dims),
                      Eigen::Vector3d(u, v, 1.5));
        }
}

TEST(FiducialExtractionAlgorithm, OtherOrientationsAreNotSupported) {
    Scene const scene;
    Eigen::Matrix4d tilted = Eigen::Matrix4d::Identity();
    tilted.topLeftCorner<3, 3>() = Eigen::AngleAxisd(0.5, Eigen::Vector3d::UnitX()).toRotationMatrix();
    scene.frame()->setMatrix(tilted);
    FiducialExtractionAlgorithm algorithm(scene.frame(), FiducialExtractionAlgorithm::Mode3D);
    // Values no call would return, so the checks below show which outputs are written although the
    // cut fails: the real dimensions, and the plain axis order.
    Eigen::Vector3i dims(-1, -1, -1), axes(9, 9, 9);
    Eigen::Vector3d spacing;
    Log::ScopedCapture capture;
    EXPECT_FALSE(algorithm.getSliceImage(3, dims, axes, spacing));
    EXPECT_EQ(capture.count("Image orientation not supported", Log::Error), 1);
    EXPECT_EQ(dims, scene.options.dims);
    EXPECT_EQ(axes, Eigen::Vector3i(0, 1, 2));
    // The volume scan finds nothing; the run still ends normally.
    algorithm.sliceStep = 12;
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), 0);
    EXPECT_TRUE(algorithm.fiducials.empty());
    // A step of 12 over 28 slices visits 0, 12 and 24. The first 1 in the sum is the direct call
    // above.
    EXPECT_EQ(capture.count("Image orientation not supported"), 1 + 1 + 3)
        << "the sizes, then 3 scanned slices";
}

TEST(FiducialExtractionAlgorithm, SlicesOutsideTheVolumeGiveNothing) {
    Scene const scene;
    // The slices run from 0 to 27, so these are one below the first, one past the last, and one
    // far outside.
    for (int slice : {-1, 28, 1000}) {
        // Both modes take their seeds from a single slice here: Mode2D fits circles on it, while
        // Mode3D with sliceSphere fits spheres around them.
        for (bool sliceSphere : {false, true}) {
            SCOPED_TRACE(slice);
            FiducialExtractionAlgorithm algorithm(scene.frame(), sliceSphere
                                                                     ? FiducialExtractionAlgorithm::Mode3D
                                                                     : FiducialExtractionAlgorithm::Mode2D);
            algorithm.slice = slice;
            algorithm.sliceSphere = sliceSphere;
            Log::ScopedCapture capture;
            algorithm.compute();
            EXPECT_EQ(algorithm.status(), 0);
            EXPECT_TRUE(algorithm.fiducials.empty());
            EXPECT_EQ(
                capture.count("Slice " + std::to_string(slice) + " lies outside the volume", Log::Warning),
                1);
        }
    }
    // A slice through markers gives their spheres: slice 8 cuts the first and the third.
    FiducialExtractionAlgorithm algorithm(scene.frame(), FiducialExtractionAlgorithm::Mode3D);
    algorithm.sliceSphere = true;
    algorithm.slice = 8;
    algorithm.compute();
    // The second marker is missing from the expected list on purpose of the check: if it were
    // found, its nearest listed sphere would be far beyond the tolerance.
    expectEverySphereFound({scene.spheres[0], scene.spheres[2]}, algorithm.fiducials, 0.3);
}

TEST(FiducialExtractionAlgorithm, SlicesWithoutGradientHaveNoCandidatesAndTheScanGoesOn) {
    // No noise and a black background: most slices are all 0.
    PhantomOptions options;
    options.background = 0;
    options.noise = 0;
    std::vector<Sphere> const spheres = {{pixelToWorld(options, {20.2, 21.7, 17.3}), 3.0}};
    auto const set = phantom(spheres, options);
    FiducialExtractionAlgorithm algorithm(set->get(0), FiducialExtractionAlgorithm::Mode3D);
    // Both lists start filled, so the test sees that a slice without candidates empties them and
    // does not just leave them untouched.
    std::vector<Eigen::Vector3d> centers = {{1, 2, 3}};
    std::vector<double> scores = {0.5};
    // The marker reaches from about z 14.3 to 20.3, so slice 2 is entirely black.
    algorithm.detectFiducials2D(2, centers, &scores);
    EXPECT_TRUE(centers.empty());
    EXPECT_TRUE(scores.empty());
    algorithm.compute();
    expectEverySphereFound(spheres, algorithm.fiducials, 0.3);
}

TEST(FiducialExtractionAlgorithm, TheScanVisitsEverySliceStepThSlice) {
    struct Case {
        // The last number is how many slices are visited, the extent along the cut axis divided by
        // the step and rounded up: 30 / 4 gives 8, namely 0 to 28.
        Eigen::Vector3i dims;
        Eigen::Matrix4d matrix;
        int step;
        int expected;
    } const cases[] = {
        {{16, 16, 100}, Eigen::Matrix4d::Identity(), 2, 50},
        {{16, 16, 101}, Eigen::Matrix4d::Identity(), 2, 51},
        {{16, 16, 7}, Eigen::Matrix4d::Identity(), 1, 7},
        {{16, 30, 12}, sideways(), 4, 8},  // slicing along y
    };
    for (Case const& c : cases) {
        PhantomOptions options;
        // With 16 voxels across x the 17-voxel fit region never fits, so candidates from the noise
        // are dropped without a costly refinement.
        options.dims = c.dims;
        options.matrix = c.matrix;
        auto const set = phantom({}, options);
        AbortingExtraction algorithm(set->get(0), FiducialExtractionAlgorithm::Mode3D);
        algorithm.sliceStep = c.step;
        algorithm.compute();
        std::vector<int> expected;
        for (int k = 0; k < c.expected; ++k) expected.push_back(k * c.step);
        // No stop was requested, so the subclass serves purely as a recorder here. The equality
        // also catches a slice scanned twice.
        EXPECT_EQ(algorithm.scannedSlices(), expected);
    }
}

TEST(FiducialExtractionAlgorithm, AbortsEndWithStatus1) {
    Scene const scene;
    {
        // Requested before the run: forgotten.
        FiducialExtractionAlgorithm algorithm(scene.frame(), FiducialExtractionAlgorithm::Mode3D);
        // compute() clears the request when it starts, so a stop has to be asked for while a run
        // is under way.
        algorithm.abort();
        EXPECT_EQ(algorithm.status(), -1) << "abort only asks";
        algorithm.compute();
        EXPECT_EQ(algorithm.status(), 0);
        expectEverySphereFound(scene.spheres, algorithm.fiducials, 0.3);
    }
    {
        // During the scan: no candidates, no fiducials.
        AbortingExtraction algorithm(scene.frame(), FiducialExtractionAlgorithm::Mode3D);
        // Has to be a slice the scan visits, or the request is never made and the run ends with
        // status 0.
        algorithm.abortAtScannedSlice(10);
        SignalCounts counts(algorithm);
        Log::ScopedCapture capture;
        algorithm.compute();
        EXPECT_EQ(algorithm.status(), 1);
        EXPECT_TRUE(algorithm.fiducials.empty());
        EXPECT_EQ(capture.count("Fiducial extraction took "), 1);
        // An aborted run still reports its duration and announces its output, unlike one refused
        // for its input or settings.
        EXPECT_EQ(counts.outputs, 1);
    }
    for (auto mode : {FiducialExtractionAlgorithm::Mode3D, FiducialExtractionAlgorithm::Mode2D}) {
        // During the refinement: the fiducials of the seeds before stay, the request is cleared.
        AbortingExtraction algorithm(scene.frame(), mode);
        algorithm.slice = 8;  // through the first and the third marker
        // The check comes before the seed is refined, so stopping at seed 1 leaves the marker of
        // seed 0 and nothing else.
        algorithm.abortAtSeed(1);
        algorithm.compute();
        EXPECT_EQ(algorithm.status(), 1) << mode;
        EXPECT_EQ(algorithm.fiducials.size(), 1u) << mode;
        // A request left standing would be mistaken for a new one by whoever reads the flag after
        // the run.
        EXPECT_FALSE(algorithm.aborted.load());
        // The next run starts afresh.
        algorithm.abortAtSeed(-1);
        algorithm.compute();
        EXPECT_EQ(algorithm.status(), 0);
    }
    {
        // The seeds are refined on several threads, yet a stop at the last seed keeps exactly the
        // markers of the seeds before it, as the run without a stop finds them (here every seed
        // gives a marker; one marker is found from two candidates).
        FiducialExtractionAlgorithm whole(scene.frame(), FiducialExtractionAlgorithm::Mode3D);
        whole.compute();
        std::size_t const seeds = whole.fiducials.size();
        ASSERT_GE(seeds, 3u);
        AbortingExtraction algorithm(scene.frame(), FiducialExtractionAlgorithm::Mode3D);
        // With four seeds the stop falls on index 3 and three markers remain. Seeds behind the
        // stop may already have been worked on by other threads, but none of them may enter the
        // list.
        algorithm.abortAtSeed(int(seeds) - 1);
        algorithm.compute();
        EXPECT_EQ(algorithm.status(), 1);
        ASSERT_EQ(algorithm.fiducials.size(), seeds - 1);
        for (std::size_t i = 0; i + 1 < seeds; ++i)
            EXPECT_EQ(algorithm.fiducials[i].center, whole.fiducials[i].center) << i;
    }
}

TEST(FiducialExtractionAlgorithm, MarkersNeedEnoughPointsAndAFitWithInliers) {
    Scene const scene;
    FiducialExtractionAlgorithm algorithm(scene.frame(), FiducialExtractionAlgorithm::Mode2D);
    // With no coverage required, only the number of points and the presence of inliers can turn a
    // marker down.
    algorithm.minCoverage = 0.0;
    auto onCircle = [](int n) {
        std::vector<Eigen::Vector2d> points;
        // Ten points at steps of 0.6 rad end at 5.4 rad, short of a full turn, so none of them
        // coincide.
        for (int i = 0; i < n; ++i) points.push_back({5 + 3 * std::cos(0.6 * i), -2 + 3 * std::sin(0.6 * i)});
        return points;
    };
    // The second argument becomes the marker's z and the third is the inlier tolerance. Nine
    // points are one too few.
    EXPECT_FALSE(algorithm.circleMarker(onCircle(9), 1.0, 0.5)) << "9 points";
    std::optional<Fiducial> const marker = algorithm.circleMarker(onCircle(10), 1.0, 0.5);
    ASSERT_TRUE(marker) << "10 points";
    EXPECT_LT((marker->center - Eigen::Vector3d(5, -2, 1)).norm(), 1e-6);
    // Without a single inlier (a tolerance of 0 admits none) there is no marker, even when no
    // coverage is asked for.
    EXPECT_FALSE(algorithm.circleMarker(onCircle(10), 1.0, 0.0));

    std::vector<Eigen::Vector3d> sphere;
    // The directions are normalized before scaling, so every point lies exactly 3 from (1, 2, 3),
    // which matches the held diameter of 6.
    for (int i = 0; i < 16; ++i)
        sphere.push_back(Eigen::Vector3d(1, 2, 3) +
                         3.0 * Eigen::Vector3d(std::cos(i), std::sin(i), 0.2 * (i - 8)).normalized());
    EXPECT_TRUE(algorithm.sphereMarker(sphere, 0.5));
    EXPECT_FALSE(algorithm.sphereMarker(sphere, 0.0));
    // Sixteen points were just accepted, so removing one tests the lower limit from below.
    sphere.pop_back();
    EXPECT_FALSE(algorithm.sphereMarker(sphere, 0.5)) << "15 points";
}

TEST(FiducialExtractionAlgorithm, CoverageDecidesWhetherASphereStays) {
    // Inliers in 102 of the reachable bins give 0.796875, below the default 0.8; 103 give 0.8046875.
    Scene const scene;
    FiducialExtractionAlgorithm algorithm(scene.frame(), FiducialExtractionAlgorithm::Mode3D);
    Eigen::Vector3d const centre(10, -4, 7);
    std::vector<Eigen::Vector3d> points;
    // Lists one point per bin, so the length of a prefix equals the number of bins it covers.
    for (int b = 0; b < 16; ++b)
        for (int a = 0; a < 16; ++a) {
            // A bin is a pair of 22.5-degree sectors, one for the angle in the x-y plane and one
            // for x-z. Both angles share the sign of x, so only pairs on the same side can occur:
            // 8 x 8 in front and 8 x 8 behind.
            bool const front = (a <= 3 || a >= 12) && (b <= 3 || b >= 12);
            bool const back = a >= 4 && a <= 11 && b >= 4 && b <= 11;
            if (!front && !back) continue;
            // Half a sector is added to hit the middle of the bin, 11.25 degrees from its edges,
            // so a tiny error in the fitted centre cannot move a point into the next bin.
            double const alpha = (a + 0.5) * 22.5 * M_PI / 180.0, beta = (b + 0.5) * 22.5 * M_PI / 180.0;
            double const dx = front ? 1.0 : -1.0;
            points.push_back(
                centre + 3.0 * Eigen::Vector3d(dx, dx * std::tan(alpha), dx * std::tan(beta)).normalized());
        }
    ASSERT_EQ(points.size(), 128u);
    std::vector<Eigen::Vector3d> const covered102(points.begin(), points.begin() + 102);
    // The covered bins count twice out of 256: 103 x 2 / 256 = 0.8046875, while one bin fewer
    // gives 0.796875.
    std::vector<Eigen::Vector3d> const covered103(points.begin(), points.begin() + 103);
    EXPECT_FALSE(algorithm.sphereMarker(covered102, 0.5));
    std::optional<Fiducial> const kept = algorithm.sphereMarker(covered103, 0.5);
    ASSERT_TRUE(kept);
    EXPECT_LT((kept->center - centre).norm(), 1e-6);
}
