#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "host/core/log/Log.h"
#include "host/core/properties/Properties.h"
#include "host/core/threading/ParallelTeam.h"
#include "host/core/util/MemoryBudget.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/imageproc/ItkSetup.h"
#include "host/testing/AllocationProbe.h"
#include "host/testing/ImageBuilders.h"
#include "host/testing/ProcessThreads.h"
#include "labelmaps/LabelsToNarrowBandAlgorithm.h"

using namespace Kalvenor;

namespace {

TypedImage<unsigned char>& bytes(SharedImageSet& set, int frame = 0) {
    return static_cast<TypedImage<unsigned char>&>(*set.mem(frame));
}

/// A 2D label map of `size` x `size` pixels at unit spacing with `value` inside a disc.
std::unique_ptr<SharedImageSet> disc(int size, double radius, unsigned char value, int frames = 1) {
    Testing::ImageSetOptions options;
    options.pixelType = UnsignedByte;
    options.dims = {size, size, 1};
    options.frames = frames;
    options.modality = Data::LABEL;
    options.spacing = {1.0, 1.0, 1.0};
    auto set = Testing::makeImageSet(options);
    double const centre = (size - 1) / 2.0;
    for (int f = 0; f < frames; ++f)
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                if (std::hypot(x - centre, y - centre) <= radius)
                    bytes(*set, f).pointer()[y * size + x] = value;
    return set;
}

std::unique_ptr<SharedImageSet> run(SharedImageSet& input, double width) {
    LabelsToNarrowBandAlgorithm algorithm(&input);
    algorithm.setBandWidth(width);
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), 0);
    return algorithm.takeOutput().extractFirstImage();
}

}  // namespace

TEST(LabelsToNarrowBandAlgorithm, RadiusIsHalfTheWidthInPixelsAtLeastTwoAndAtMostAcrossTheFrame) {
    struct Case {
        double width;
        Eigen::Vector3d spacing;
        Eigen::Vector3i dimensions;
        int radius;
    };
    Eigen::Vector3i const frame(64, 64, 1), small(16, 16, 8);  // across: 90 and 23 pixels
    Case const cases[] = {
        {3.0, {0.5, 0.5, 0.5}, frame, 3},
        {0.5, {1, 1, 1}, frame, 2},
        {10.0, {1, 1, 1}, frame, 5},
        {9.0, {1, 1, 1}, frame, 5},
        {12.0, {0.5, 1.0, 1.5}, frame, 6},
        {-4.0, {1, 1, 1}, frame, 2},
        {std::nan(""), {1, 1, 1}, frame, 2},
        {1e300, {1, 1, 1}, frame, 90},
        {200.0, {1, 1, 1}, small, 23},
        {3.0, {1e-300, 1e-300, 1e-300}, small, 23},
        {3.0, {1e300, 1e300, 1e300}, small, 2},
        {10.0, {1, 1, 1}, {1, 1, 1}, 2},
    };
    for (Case const& c : cases)
        EXPECT_EQ(LabelsToNarrowBandAlgorithm::radius(c.width, c.spacing, c.dimensions), c.radius)
            << c.width << " over " << c.dimensions.transpose();
}

// A band wider than a 16 x 16 x 8 label map, or a spacing so fine that any band is, costs no more
// than the band across the map, and is that band.
TEST(LabelsToNarrowBandAlgorithm, BandsWiderThanTheFrameAreTheBandAcrossIt) {
    Testing::ImageSetOptions options;
    options.pixelType = UnsignedByte;
    options.dims = {16, 16, 8};
    options.modality = Data::LABEL;
    options.spacing = {1.0, 1.0, 1.0};
    auto labels = Testing::makeImageSet(options);
    for (int z = 0; z < 8; ++z)
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                if (std::hypot(x - 7.5, y - 7.5) < 3.0 + z / 4.0) bytes(*labels).setValue(1, x, y, z);
    auto across = run(*labels, 46.0);  // radius 23
    auto wide = run(*labels, 200.0);
    labels->mem(0)->setSpacing({1e-300, 1e-300, 1e-300}, true);
    auto fine = run(*labels, 3.0);
    ASSERT_TRUE(across && wide && fine);
    std::size_t const count = bytes(*labels).elementCount();
    for (auto const* band : {&wide, &fine})
        EXPECT_TRUE(
            std::equal(bytes(**band).pointer(), bytes(**band).pointer() + count, bytes(*across).pointer()));
    // Across the map nothing erodes: every labelled voxel stays in the band.
    EXPECT_TRUE(
        std::equal(bytes(*across).pointer(), bytes(*across).pointer() + count, bytes(*labels).pointer()));
}

TEST(LabelsToNarrowBandAlgorithm, ADiscBecomesARingThatKeepsItsLabels) {
    auto input = disc(41, 12.0, 2);
    auto output = run(*input, 6.0);  // radius 3
    ASSERT_TRUE(output);
    unsigned char const* in = bytes(*input).pointer();
    unsigned char const* out = bytes(*output).pointer();
    int inside = 0;
    for (int y = 0; y < 41; ++y)
        for (int x = 0; x < 41; ++x) {
            double const d = std::hypot(x - 20, y - 20);
            unsigned char const value = out[y * 41 + x];
            EXPECT_TRUE(value == 0 || value == in[y * 41 + x]) << x << "," << y;
            if (d < 12.0 - 4.0) {
                EXPECT_EQ(value, 0) << "the core is cleared at " << x << "," << y;
            }
            if (d > 12.0 - 2.0 && d <= 12.0) {
                EXPECT_EQ(value, 2) << "the rim stays at " << x << "," << y;
            }
            if (d > 12.0 + 1.0) {
                EXPECT_EQ(value, 0) << "outside stays empty at " << x << "," << y;
            }
            inside += value != 0;
        }
    EXPECT_GT(inside, 0);
    EXPECT_EQ(bytes(*input).pointer()[20 * 41 + 20], 2) << "the input is not changed";
}

TEST(LabelsToNarrowBandAlgorithm, EveryLabelledPixelBelongsToTheRegion) {
    // Two labels: the band follows the outline of both together, not of the highest label alone.
    auto input = disc(31, 9.0, 1);
    unsigned char* values = bytes(*input).pointer();
    for (int x = 15; x < 31; ++x)
        for (int y = 0; y < 31; ++y)
            if (values[y * 31 + x]) values[y * 31 + x] = 2;
    auto output = run(*input, 4.0);
    unsigned char const* out = bytes(*output).pointer();
    EXPECT_EQ(out[15 * 31 + 15], 0) << "the centre, where the labels meet, is not boundary";
    EXPECT_EQ(out[15 * 31 + 6], 1) << "left rim";
    EXPECT_EQ(out[15 * 31 + 24], 2) << "right rim";
}

TEST(LabelsToNarrowBandAlgorithm, SingleValuedAndOtherTypedFramesAreCopied) {
    auto input = disc(21, 6.0, 1, 3);
    bytes(*input, 1).fill(4);
    Log::ScopedCapture capture;
    auto output = run(*input, 3.0);
    EXPECT_EQ(capture.count("Only one value in the labels map", Log::Warning), 1);
    for (std::size_t k = 0; k < 21 * 21; ++k) ASSERT_EQ(bytes(*output, 1).pointer()[k], 4);
    EXPECT_NE(bytes(*output, 2).pointer()[10 * 21 + 10], bytes(*input, 2).pointer()[10 * 21 + 10])
        << "other frames are banded";

    auto floats = Testing::makeImageSet(Float, {5, 5, 1});
    static_cast<TypedImage<float>&>(*floats->mem(0)).fill(3.0f);
    auto copy = run(*floats, 3.0);
    EXPECT_EQ(static_cast<TypedImage<float>&>(*copy->mem(0)).pointer()[12], 3.0f);
}

TEST(LabelsToNarrowBandAlgorithm, SettingsAndInput) {
    auto labels = disc(5, 1.0, 1);
    auto image = Testing::makeImageSet(Float, {5, 5, 1});
    EXPECT_TRUE(LabelsToNarrowBandAlgorithm::createCompatible(DataList({labels.get()}), nullptr));
    EXPECT_TRUE(LabelsToNarrowBandAlgorithm::createCompatible(DataList({image.get()}), nullptr));
    EXPECT_FALSE(
        LabelsToNarrowBandAlgorithm::createCompatible(DataList({labels.get(), image.get()}), nullptr));
    EXPECT_FALSE(LabelsToNarrowBandAlgorithm::createCompatible(DataList(), nullptr));

    LabelsToNarrowBandAlgorithm algorithm(labels.get());
    Properties written;
    algorithm.configuration(&written);
    double width = 0.0;
    EXPECT_TRUE(written.param("Narrow Band Width", width));
    EXPECT_EQ(width, 3.0);
    Properties settings;
    settings.setParam("Narrow Band Width", 7.5);
    algorithm.configure(&settings);
    EXPECT_EQ(algorithm.bandWidth(), 7.5);
    algorithm.configure(&written);
    EXPECT_EQ(algorithm.bandWidth(), 3.0);

    LabelsToNarrowBandAlgorithm nothing(nullptr);
    Log::ScopedCapture capture;
    nothing.compute();
    EXPECT_EQ(nothing.status(), 3);
    EXPECT_EQ(capture.count("", Log::Error), 1);
}

namespace {

/// A label map of `size` voxels at unit spacing with label 1 inside a ball filling half its extent.
std::unique_ptr<SharedImageSet> ball(Eigen::Vector3i const& size) {
    Testing::ImageSetOptions options;
    options.pixelType = UnsignedByte;
    options.dims = size;
    options.modality = Data::LABEL;
    options.spacing = {1.0, 1.0, 1.0};
    auto set = Testing::makeImageSet(options);
    Eigen::Vector3d const centre = (size.cast<double>() - Eigen::Vector3d::Ones()) / 2.0;
    double const radius = size.minCoeff() / 4.0;
    unsigned char* values = bytes(*set).pointer();
    for (int z = 0; z < size.z(); ++z)
        for (int y = 0; y < size.y(); ++y)
            for (int x = 0; x < size.x(); ++x)
                if ((Eigen::Vector3d(x, y, z) - centre).norm() <= radius)
                    values[(std::size_t(z) * size.y() + y) * size.x() + x] = 1;
    return set;
}

}  // namespace

// The need a run states covers what it takes at its peak, and is not far above it: at most half as
// much again (see the random walker's command-line test for the choice), on two sizes, a wider
// band, whose structuring element costs memory of its own, and a frame of three slices, where the
// toolkit's maps of the region, which reach a pixel beyond each face, take two slices more than
// the frame has (a sixth of the need, more than it holds beyond the peak).
TEST(LabelsToNarrowBandAlgorithm, StatedNeedCoversThePeakAndIsNotFarAboveIt) {
    struct Case {
        Eigen::Vector3i size;
        double width;
    };
    Case const cases[] = {
        {{64, 64, 32}, 3.0}, {{128, 128, 48}, 3.0}, {{64, 64, 32}, 24.0}, {{512, 512, 3}, 3.0}};
    for (Case const& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.size.transpose() << ", width " << c.width);
        auto const input = ball(c.size);
        std::uint64_t const need = LabelsToNarrowBandAlgorithm::memoryNeed(*input, c.width).bytes();
        LabelsToNarrowBandAlgorithm algorithm(input.get());
        algorithm.setBandWidth(c.width);
        std::size_t peak = 0;
        {
            Testing::AllocationProbe const probe;
            algorithm.compute();
            peak = probe.peakBytes();
        }
        EXPECT_EQ(algorithm.status(), 0);
        EXPECT_LE(peak, need);
        EXPECT_LE(double(need), 1.5 * double(peak));
    }
}

// A run that cannot fit is refused before it copies the label map: status 2, a line for the user
// with what it needs and what there is, no result.
TEST(LabelsToNarrowBandAlgorithm, ARunThatCannotFitIsRefusedBeforeItCopiesAnything) {
    auto const input = ball({64, 64, 32});
    std::uint64_t const need = LabelsToNarrowBandAlgorithm::memoryNeed(*input, 3.0).bytes();
    LabelsToNarrowBandAlgorithm algorithm(input.get());
    MemoryBudget::ScopedCap const limit(need / 2);
    Log::ScopedCapture log;
    std::size_t peak = 0;
    {
        Testing::AllocationProbe const probe;
        algorithm.compute();
        peak = probe.peakBytes();
    }
    EXPECT_EQ(algorithm.status(), 2);
    EXPECT_EQ(log.count("The narrow band needs " + MemoryBudget::describe(need) +
                            " of memory but the process can have " + MemoryBudget::describe(need / 2),
                        Log::Error),
              1);
    EXPECT_EQ(algorithm.takeOutput().extractFirstImage(), nullptr);
    EXPECT_LT(peak, need / 4) << "the refused run allocated its buffers first";
}

namespace {

/// Four processors, two of them free at the first count and all four at every later one: a load
/// that ends while a run goes on. Nothing limits the address space.
class LoadThatEnds final : public Threading::ParallelTeam::System {
public:
    int processors() override { return 4; }
    int runnableThreads() override { return m_counts++ == 0 ? 3 : 1; }
    bool lookUpWorkers(int) override { return false; }
    int runnableWorkers() override { return 0; }
    std::optional<std::uint64_t> mappable() override { return std::nullopt; }

private:
    int m_counts = 0;
};

}  // namespace

// Every thread that the run's OpenMP regions start maps its stack before the memory check measures
// what the process can still have: the team is sized and started before the check, and no later
// region starts more workers, whatever the load does meanwhile. Each run goes on a thread of its own,
// whose team starts afresh, under a load that leaves two of four processors free when the run starts
// and all of them after: a run that the check refuses already holds the one worker of its team of
// two, and a run that passes the check holds no more than that one at its end.
TEST(LabelsToNarrowBandAlgorithm, EveryWorkerOfTheRunStartsBeforeItsMemoryCheck) {
    ItkSetup::prepare();  // the toolkit's thread pool, started once for the process, is not the run's
    auto const input = ball({64, 64, 32});
    std::uint64_t const need = LabelsToNarrowBandAlgorithm::memoryNeed(*input, 3.0).bytes();
    for (bool const refused : {true, false}) {
        SCOPED_TRACE(refused ? "refused by the check" : "past the check");
        int status = -1;
        std::size_t workers = 0;
        std::thread([&] {
            LoadThatEnds load;
            Threading::ParallelTeam::Observed const observed(load);
            omp_set_num_threads(4);
            std::set<std::string> const before = Testing::threadIds();
            {
                std::optional<MemoryBudget::ScopedCap> limit;
                if (refused) limit.emplace(need / 2);
                LabelsToNarrowBandAlgorithm algorithm(input.get());
                algorithm.compute();
                status = algorithm.status();
            }
            for (std::string const& id : Testing::threadIds()) workers += before.count(id) == 0 ? 1 : 0;
        }).join();
        EXPECT_EQ(status, refused ? 2 : 0);
        EXPECT_EQ(workers, 1u) << "threads the run started and holds";
    }
}
