/*
 * Tests a dose computation that sorts CT voxels into five tissue classes, convolves the source
 * with the kernel of each class and gives each voxel the result of its own class. Most tests write
 * small kernels of one constant weight into a temporary folder, run the algorithm on generated
 * volumes and compare the dose with values worked out by hand. Others check which kernel files are
 * picked, and that missing, unusable or oversized kernels and exhausted memory end a run with the
 * right status, message and output. The folder must be filled before `compute`, which looks the
 * kernels up there.
 */
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "fiducials/DoseComputationAlgorithm.h"
#include "host/core/log/Log.h"
#include "host/core/util/WorkBound.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/io/MetaImage.h"
#include "host/testing/AllocationProbe.h"
#include "host/testing/GlTest.h"
#include "host/testing/ImageBuilders.h"
#include "host/testing/TemporaryFolder.h"

using namespace Kalvenor;

namespace {

// The modality given to the sources here, and expected again on the computed dose.
constexpr int kDose = 6;
// The order matters: a class's index here is also its place in `kernelPaths` and `convolutions`,
// and the tests derive kernel weights from it.
char const* const kClasses[] = {"air", "lung", "fat", "tissue", "bone"};

/// A volume of pixel type T and modality `modality` whose value at (x, y, z) is `value(x, y, z)`,
/// placed with a non-identity matrix and spacing (0.5, 0.75, 1.25).
template <typename T, typename F>
std::unique_ptr<SharedImageSet> volume(Eigen::Vector3i const& dims, int modality, F value) {
    auto image = std::make_unique<TypedImage<T>>(dims);
    for (int z = 0; z < dims.z(); ++z)
        for (int y = 0; y < dims.y(); ++y)
            for (int x = 0; x < dims.x(); ++x) image->setValue(T(value(x, y, z)), x, y, z);
    image->setSpacing(Eigen::Vector3d(0.5, 0.75, 1.25), true);
    auto set = std::make_unique<SharedImageSet>(std::shared_ptr<Image>(std::move(image)));
    set->setModality(modality);
    // With a non-identity pose, a dose left at the identity matrix fails the comparison with the
    // source's matrix.
    set->setMatrix(Testing::nonIdentityMatrix(1));
    return set;
}

/// Writes a float kernel of these sizes, every weight `weight`, as "<name>.mhd" in `folder`.
void writeKernel(Testing::TemporaryFolder const& folder, std::string const& name, Eigen::Vector3i const& dims,
                 float weight, int channels = 1) {
    auto kernel = std::make_unique<TypedImage<float>>(dims, channels);
    // With one constant weight the dose is that weight times the sum of the source values under
    // the kernel, so expected values can be counted by hand.
    kernel->fill(weight);
    SharedImageSet set(std::shared_ptr<Image>(std::move(kernel)));
    // A failed assertion leaves this helper but not the calling test, which goes on without the
    // file.
    ASSERT_TRUE(MetaImage::save(set, folder.path(name + ".mhd")));
}

/// CT, source and kernel folder of one run.
class DoseComputation : public GlTest {
protected:
    // Files stay for the length of one test, so later cases in a test see the kernels that earlier
    // ones wrote.
    Testing::TemporaryFolder kernels{"dose-kernels"};

    /// A run on these inputs with the kernel folder; the status and the log of `compute` are kept.
    std::unique_ptr<SharedImageSet> run(SharedImageSet& ct, SharedImageSet& source,
                                        std::string const& directory) {
        DoseComputationAlgorithm algorithm(&ct, &source);
        Properties settings{{"kernelsDirectory", directory}};
        algorithm.configure(&settings);
        // The capture starts after `configure`, so the entry counts in the tests cover `compute`
        // alone.
        Log::ScopedCapture capture;
        algorithm.compute();
        status = algorithm.status();
        entries = capture.entries();
        // The set is moved out of the output list, so it stays valid after the local algorithm is
        // destroyed.
        return algorithm.takeOutput().extractFirstImage();
    }

    bool logged(std::string const& text) const {
        // The whole text has to match, with error level and an empty category; a message that
        // merely contains the text does not count.
        for (auto const& entry : entries)
            if (entry.level == Log::Error && entry.category.empty() && entry.text == text) return true;
        return false;
    }

    int status = -1;
    std::vector<Log::Entry> entries;
};

float doseAt(SharedImageSet const& dose, int x, int y, int z) {
    // The cast is unchecked, so this holds only for a dose of float pixels, the type
    // `EachTissueClassTakesItsOwnKernel` checks.
    return static_cast<TypedImage<float> const*>(dose.mem(0))->value(x, y, z);
}

}  // namespace

TEST_F(DoseComputation, KernelFilesAreFoundByCaseInsensitivePrefixAndCaseSensitiveSuffix) {
    // Empty files will do, since only names are looked at. air.MHD fails on its suffix and
    // bone.raw is no header, while Air_kernel.mhd and LUNG.mhd match in spite of their capitals.
    // Two files fit bone, and bone.mhd is the one expected.
    for (char const* name : {"air.MHD", "Air_kernel.mhd", "LUNG.mhd", "fat-2mm.mhd", "tissue.mhd",
                             "bone_old.mhd", "bone.mhd", "bone.raw"})
        std::ofstream(kernels.path(name)) << "";
    auto ct = volume<short>({3, 3, 3}, Data::CT, [](int, int, int) { return 0; });
    auto source = volume<unsigned short>({3, 3, 3}, kDose, [](int, int, int) { return 1; });
    DoseComputationAlgorithm algorithm(ct.get(), source.get());
    Properties settings{{"kernelsDirectory", kernels.folder().string()}};
    algorithm.configure(&settings);
    std::string const dir = kernels.folder().string() + "/";
    // The paths come in class order, air to bone, not in the order of the file names.
    EXPECT_EQ(algorithm.kernelPaths(),
              (std::vector<std::string>{dir + "Air_kernel.mhd", dir + "LUNG.mhd", dir + "fat-2mm.mhd",
                                        dir + "tissue.mhd", dir + "bone.mhd"}));
}

TEST_F(DoseComputation, AMissingKernelStopsTheRunBeforeAnyWork) {
    auto ct = volume<short>({3, 3, 3}, Data::CT, [](int, int, int) { return 0; });
    auto source = volume<unsigned short>({3, 3, 3}, kDose, [](int, int, int) { return 1; });

    EXPECT_EQ(run(*ct, *source, kernels.path("missing")), nullptr);
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(logged("Could not find kernel file for air"));

    EXPECT_EQ(run(*ct, *source, ""), nullptr) << "an empty setting names no folder";
    EXPECT_TRUE(logged("Could not find kernel file for air"));

    std::ofstream(kernels.path("air.MHD")) << "";
    EXPECT_EQ(run(*ct, *source, kernels.folder().string()), nullptr) << "the suffix is case-sensitive";
    EXPECT_TRUE(logged("Could not find kernel file for air"));
    std::filesystem::remove(kernels.path("air.MHD"));

    // Four usable kernels are present now, so the lookup gets past air and stops at the last
    // class.
    for (char const* name : {"air", "lung", "fat", "tissue"}) writeKernel(kernels, name, {1, 1, 1}, 1.0f);
    EXPECT_EQ(run(*ct, *source, kernels.folder().string()), nullptr);
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(logged("Could not find kernel file for bone"));
    EXPECT_EQ(entries.size(), 1u) << "the four classes found are not processed";
}

// Kernels whose convolutions of the source would take more multiplications in all than the bound
// refuse the run before any work, with status 2 and a line naming the kernels, their sizes, the work
// and the bound, and a refusal counted for the host; so do kernels each within the bound that sum
// beyond it. Only the kernels' headers are read (their pixels are sparse files).
TEST_F(DoseComputation, KernelsBeyondTheWorkBoundTogetherRefuseTheRunBeforeAnyWork) {
    // 2^18 source values: kernels of more than 2^18 weights in all are beyond the bound of 2^36.
    auto ct = volume<short>({64, 64, 64}, Data::CT, [](int, int, int) { return 50; });
    auto source = volume<unsigned short>({64, 64, 64}, kDose, [](int, int, int) { return 100; });
    // The refusal text below spells the bound out as 68719476736, which is 2^36; a changed bound
    // stops the build here instead of failing on the text.
    static_assert(DoseComputationAlgorithm::kMaxConvolutionWork == std::uint64_t(1) << 36);
    struct Case {
        std::vector<Eigen::Vector3i> sizes;  // air, lung, fat, tissue, bone
        std::uint64_t work;
    };
    Case const cases[] = {
        // One kernel of 65 x 65 x 63 = 266175 weights, beyond 2^18 = 262144 alone.
        {{{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {65, 65, 63}}, 262144ull * (4 + 266175)},
        // Five kernels of 41^3 = 68921 weights: each a quarter of the bound, 1.3 times it together.
        {{{41, 41, 41}, {41, 41, 41}, {41, 41, 41}, {41, 41, 41}, {41, 41, 41}}, 262144ull * 5 * 68921},
    };
    // Both cases use the same five file names, so the second replaces the headers and data sizes
    // of the first.
    for (Case const& c : cases) {
        std::string sizes;
        for (std::size_t k = 0; k < 5; ++k) {
            Eigen::Vector3i const& d = c.sizes[k];
            std::string const name = kClasses[k];
            std::ofstream(kernels.path(name + ".mhd"))
                << "ObjectType = Image\nNDims = 3\nDimSize = " << d.x() << " " << d.y() << " " << d.z()
                << "\nElementType = MET_FLOAT\nElementDataFile = " << name << ".raw\n";
            // `resize_file` needs an existing file, so an empty one is created first and then
            // stretched to the size the header promises: 65 x 65 x 63 floats take 1064700 bytes.
            std::ofstream(kernels.path(name + ".raw")).close();
            std::filesystem::resize_file(kernels.path(name + ".raw"),
                                         std::uintmax_t(d.prod()) * sizeof(float));
            // Builds the list exactly as the message prints it: path and sizes for each kernel in
            // class order, separated by commas.
            sizes += (k ? ", " : "") + kernels.path(name + ".mhd") + " " + std::to_string(d.x()) + " x " +
                     std::to_string(d.y()) + " x " + std::to_string(d.z());
        }
        // The counter is shared by the whole process and may already be above zero, so only its
        // increase is compared.
        std::uint64_t const before = WorkBound::refusals();

        EXPECT_EQ(run(*ct, *source, kernels.folder().string()), nullptr);
        EXPECT_EQ(status, 2);
        EXPECT_EQ(WorkBound::refusals(), before + 1);
        ASSERT_EQ(entries.size(), 1u) << "nothing was computed before the refusal";
        EXPECT_TRUE(logged("The kernels would take " + std::to_string(c.work) +
                           " multiplications in all over the source's 262144 values, one per value and "
                           "kernel weight (" +
                           sizes +
                           " weights); at most 68719476736 are accepted: use smaller kernels or a "
                           "smaller source"))
            << entries.front().text;
    }
}

// Memory that runs out during a run passes to the caller as the exception, with the status still 1
// and no output held; the host's runner reports it as it does for every algorithm.
TEST_F(DoseComputation, MemoryRunningOutPassesToTheCallerWithStatusOne) {
    for (char const* name : kClasses) writeKernel(kernels, name, {1, 1, 1}, 1.0f);
    // 64 x 32 x 16 gives 32768 values: 65536 bytes in 16-bit pixels but 131072 as floats. The
    // limit of 102400 bytes lies between the two, so a float volume of this size exceeds it and a
    // 16-bit one does not.
    auto ct = volume<short>({64, 32, 16}, Data::CT, [](int, int, int) { return 50; });
    auto source = volume<unsigned short>({64, 32, 16}, kDose, [](int, int, int) { return 100; });
    DoseComputationAlgorithm algorithm(ct.get(), source.get());
    Properties settings{{"kernelsDirectory", kernels.folder().string()}};
    algorithm.configure(&settings);
    {
        // The accumulator, 128 kB of floats, is the run's first block of more than 100 kB.
        Testing::AllocationProbe const full(100 * 1024);
        // The probe's scope ends with this block, before the status and the output are read.
        EXPECT_THROW(algorithm.compute(), std::bad_alloc);
    }
    EXPECT_EQ(algorithm.status(), 1);
    EXPECT_EQ(algorithm.takeOutput().size(), 0);
}

TEST_F(DoseComputation, UnusableKernelsEndTheRunWithTheirMessage) {
    auto ct = volume<short>({4, 4, 3}, Data::CT, [](int, int, int) { return 50; });
    auto source = volume<unsigned short>({4, 4, 3}, kDose, [](int, int, int) { return 100; });
    // All five kernels start out usable and the cases replace fat alone, so any complaint has to
    // be about that file.
    for (char const* name : kClasses) writeKernel(kernels, name, {1, 1, 1}, 1.0f);
    std::string const fat = kernels.path("fat.mhd");

    struct Case {
        char const* what;
        std::function<void()> prepare;
        std::string message;
    } const cases[] = {
        {"even sizes",
         [&] {
             // One even axis out of three is enough for a refusal.
             writeKernel(kernels, "fat", {2, 3, 3}, 1.0f);
         },
         "Invalid filter " + fat + "; make sure it's a one-channel image with odd dimensions"},
        {"two channels",
         [&] {
             // The sizes are odd here, which leaves the channel count as the only reason to
             // refuse.
             writeKernel(kernels, "fat", {3, 3, 3}, 1.0f, 2);
         },
         "Invalid filter " + fat + "; make sure it's a one-channel image with odd dimensions"},
        {"a NaN weight",
         [&] {
             writeKernel(kernels, "fat", {3, 3, 3}, std::numeric_limits<float>::quiet_NaN());
         },
         "Invalid filter " + fat + "; make sure it's a one-channel image with odd dimensions"},
        {"an infinite weight",
         [&] {
             // A single negative infinity: the check has to catch both signs, and kernels of one
             // weight too.
             writeKernel(kernels, "fat", {1, 1, 1}, -std::numeric_limits<float>::infinity());
         },
         "Invalid filter " + fat + "; make sure it's a one-channel image with odd dimensions"},
        {"data outside the folder",
         [&] {
             // From here on the header is well formed but its data cannot be had, so the message
             // speaks of reading and not of an invalid filter.
             std::ofstream(kernels.path("fat.mhd"))
                 << "ObjectType = Image\nNDims = 3\nDimSize = 1 1 1\nElementType = MET_FLOAT\n"
                    "ElementDataFile = ../x.raw\n";
         },
         "Could not read kernel file " + fat},
        {"no data file",
         [&] {
             std::ofstream(kernels.path("fat.mhd"))
                 << "ObjectType = Image\nNDims = 3\nDimSize = 1 1 1\nElementType = MET_FLOAT\n"
                    "ElementDataFile = absent.raw\n";
         },
         "Could not read kernel file " + fat},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // Has to come before the run, as it overwrites the fat kernel left by the previous case.
        c.prepare();
        EXPECT_EQ(run(*ct, *source, kernels.folder().string()), nullptr);
        EXPECT_EQ(status, 1);
        EXPECT_TRUE(logged(c.message));
    }
}

TEST_F(DoseComputation, EachTissueClassTakesItsOwnKernel) {
    // Five blocks of two columns, one per class, under a constant source of 100; kernel k weighs k.
    double const blockValues[] = {-900, -500, -100, 50, 500};
    // Integer division pairs the columns: x = 0 and 1 give -900 (air), x = 8 and 9 give 500
    // (bone).
    auto ct = volume<short>({10, 3, 2}, Data::CT, [&](int x, int, int) { return blockValues[x / 2]; });
    auto source = volume<unsigned short>({10, 3, 2}, kDose, [](int, int, int) { return 100; });
    // Weights run from 1 to 5, so no two classes give the same dose. Column 7 lies in block 3,
    // tissue, whose weight 4 turns the source's 100 into 400.
    for (int k = 0; k < 5; ++k) writeKernel(kernels, kClasses[k], {1, 1, 1}, float(k + 1));

    std::unique_ptr<SharedImageSet> dose = run(*ct, *source, kernels.folder().string());
    ASSERT_NE(dose, nullptr);
    EXPECT_EQ(status, 0);
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 10; ++x) EXPECT_EQ(doseAt(*dose, x, y, z), 100.0f * float(x / 2 + 1)) << x;
    EXPECT_EQ(dose->modality(), kDose);
    // Pose, spacing and size are expected to be the source's; only the pixel type changes, from
    // unsigned 16-bit to float.
    EXPECT_EQ(dose->matrix(), source->matrix());
    EXPECT_EQ(dose->img(0)->pixelType(), Float);
    EXPECT_EQ(dose->img(0)->dimensions(), Eigen::Vector3i(10, 3, 2));
    EXPECT_EQ(dose->img(0)->spacing(), source->img(0)->spacing());
}

TEST_F(DoseComputation, EveryVoxelOnAClassBoundGetsTheDoseOfOneClass) {
    // Kernel k weighs 2^k, so the dose under a source of 100 tells which classes a voxel counted in.
    int const values[] = {-1001, -1000, -801, -800, -301, -300, -1, 0, 99, 100, 5999, 6000, 6001};
    // The class index expected for each value above, -1 for none. A bound shared by two classes
    // belongs to the upper one: -801 is air and -800 lung. The outermost bounds, -1000 and 6000,
    // both count as inside.
    int const classes[] = {-1, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 4, -1};
    int const count = int(std::size(values));
    auto ct = volume<short>({count, 1, 1}, Data::CT, [&](int x, int, int) { return values[x]; });
    auto source = volume<unsigned short>({count, 1, 1}, kDose, [](int, int, int) { return 100; });
    // Powers of two make each set of classes give a different sum. A voxel of -800 counted in both
    // air and lung would get 100 + 200 = 300 instead of 200.
    for (int k = 0; k < 5; ++k) writeKernel(kernels, kClasses[k], {1, 1, 1}, float(1 << k));

    std::unique_ptr<SharedImageSet> dose = run(*ct, *source, kernels.folder().string());
    ASSERT_NE(dose, nullptr);
    for (int x = 0; x < count; ++x)
        EXPECT_EQ(doseAt(*dose, x, 0, 0), classes[x] < 0 ? 0.0f : 100.0f * float(1 << classes[x]))
            << values[x] << " HU";
}

TEST_F(DoseComputation, KernelsSeeZeroBeyondTheBorder) {
    auto ct = volume<short>({5, 5, 5}, Data::CT, [](int, int, int) { return 50; });
    auto source = volume<unsigned short>({5, 5, 5}, kDose, [](int, int, int) { return 100; });
    // The weight 9 goes to the classes that should not be used: the CT is 50 throughout, which is
    // tissue, so a voxel put in another class would show 900.
    for (char const* name : kClasses) writeKernel(kernels, name, {1, 1, 1}, 9.0f);
    writeKernel(kernels, "tissue", {3, 3, 3}, 1.0f);

    std::unique_ptr<SharedImageSet> dose = run(*ct, *source, kernels.folder().string());
    ASSERT_NE(dose, nullptr);
    // Each kernel weight over the volume adds 100. At the centre all 27 do; on a face 2 x 3 x 3 =
    // 18 remain, on an edge 3 x 2 x 2 = 12 and in a corner 2 x 2 x 2 = 8. Repeating the border
    // values instead would give 2700 everywhere.
    EXPECT_EQ(doseAt(*dose, 2, 2, 2), 2700.0f);
    EXPECT_EQ(doseAt(*dose, 0, 2, 2), 1800.0f);
    EXPECT_EQ(doseAt(*dose, 2, 4, 0), 1200.0f);
    EXPECT_EQ(doseAt(*dose, 4, 0, 4), 800.0f);
}

TEST_F(DoseComputation, AFailedRunKeepsThePreviousOutput) {
    auto ct = volume<short>({3, 3, 2}, Data::CT, [](int, int, int) { return 50; });
    auto source = volume<unsigned short>({3, 3, 2}, kDose, [](int, int, int) { return 10; });
    for (char const* name : kClasses) writeKernel(kernels, name, {1, 1, 1}, 2.0f);
    DoseComputationAlgorithm algorithm(ct.get(), source.get());
    Properties good{{"kernelsDirectory", kernels.folder().string()}};
    algorithm.configure(&good);
    algorithm.compute();
    ASSERT_EQ(algorithm.status(), 0);
    Properties missing{{"kernelsDirectory", kernels.path("missing")}};
    algorithm.configure(&missing);
    // The same algorithm runs again without its output having been taken, so the first dose is
    // still held when this run fails.
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), 1);
    std::unique_ptr<SharedImageSet> dose = algorithm.takeOutput().extractFirstImage();
    ASSERT_NE(dose, nullptr);
    // The source's 10 times the kernel weight 2, from the first run.
    EXPECT_EQ(doseAt(*dose, 1, 1, 1), 20.0f);
    EXPECT_EQ(algorithm.takeOutput().size(), 0) << "the output is handed out once";
}

// A plain test without the fixture: nothing is computed here, so no kernel files are needed.
TEST(DoseComputationSettings, CompatibilityAndTheKernelFolderSetting) {
    auto ct = volume<short>({3, 3, 2}, Data::CT, [](int, int, int) { return 0; });
    auto secondCt = volume<short>({3, 3, 2}, Data::CT, [](int, int, int) { return 0; });
    auto source = volume<unsigned short>({3, 3, 2}, kDose, [](int, int, int) { return 0; });
    auto floatSource = volume<float>({3, 3, 2}, kDose, [](int, int, int) { return 0; });
    // A single slice, which the compatibility check is expected to refuse.
    auto flat = volume<unsigned short>({3, 3, 1}, kDose, [](int, int, int) { return 0; });

    // The source comes first here and the CT first further down; both orders are accepted. The
    // null pointer asks for the answer without creating an algorithm.
    EXPECT_TRUE(DoseComputationAlgorithm::createCompatible(DataList({source.get(), ct.get()}), nullptr));
    EXPECT_FALSE(DoseComputationAlgorithm::createCompatible(
        DataList({ct.get(), secondCt.get(), source.get()}), nullptr));
    EXPECT_FALSE(DoseComputationAlgorithm::createCompatible(DataList({ct.get(), floatSource.get()}), nullptr))
        << "only unsigned 16-bit sources give meaningful doses";
    EXPECT_FALSE(DoseComputationAlgorithm::createCompatible(DataList({ct.get(), flat.get()}), nullptr));
    EXPECT_FALSE(DoseComputationAlgorithm::createCompatible(DataList({ct.get()}), nullptr));

    Algorithm* created = nullptr;
    ASSERT_TRUE(DoseComputationAlgorithm::createCompatible(DataList({ct.get(), source.get()}), &created));
    // `createCompatible` hands out a raw pointer, which is wrapped at once so that a failing
    // assertion below does not leak it.
    std::unique_ptr<Algorithm> algorithm(created);
    auto* dose = dynamic_cast<DoseComputationAlgorithm*>(algorithm.get());
    ASSERT_NE(dose, nullptr);
    EXPECT_EQ(dose->kernelsDirectory(), "");
    EXPECT_EQ(dose->doseScale(), 1.0);
    ASSERT_EQ(dose->convolutions().size(), 5u);
    EXPECT_EQ(dose->convolutions()[1].name, "lung");
    // The same bounds that `EveryVoxelOnAClassBoundGetsTheDoseOfOneClass` probes from both sides:
    // lung starts at -800 and bone ends at 6000.
    EXPECT_EQ(dose->convolutions()[1].lowerBound, -800.0);
    EXPECT_EQ(dose->convolutions()[4].upperBound, 6000.0);

    Properties settings{{"kernelsDirectory", std::string("/kernels")}};
    dose->configure(&settings);
    // Settings without the folder key must leave the folder set before as it is, which the value
    // written back below confirms.
    Properties other{{"unrelated", 1}};
    dose->configure(&other);
    Properties written;
    dose->configuration(&written);
    std::string directory;
    EXPECT_TRUE(written.param("kernelsDirectory", directory));
    EXPECT_EQ(directory, "/kernels");
}
