#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "host/core/log/Log.h"
#include "host/core/properties/Properties.h"
#include "host/core/threading/ThreadStacks.h"
#include "host/core/util/MemoryBudget.h"
#include "host/data/component/DisplayOptions2d.h"
#include "host/data/geometry/Mesh.h"
#include "host/data/image/PixelType.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/testing/AllocationProbe.h"
#include "host/testing/ImageBuilders.h"
#include "host/testing/ThreadRoomLimit.h"
#include "seg/tools/Watershed.h"
#include "seg/tools/WatershedSegmentationAlgorithm.h"

using namespace Kalvenor;
using Kalvenor::Testing::ImageSetOptions;
using Kalvenor::Testing::makeImageSet;

namespace {

using Bytes = TypedImage<unsigned char>;
Eigen::Vector3i const kSize(7, 5, 1);

ImageSetOptions imageOptions(int frames = 2) {
    ImageSetOptions o;
    o.pixelType = Float;
    o.dims = kSize;
    o.frames = frames;
    return o;
}

ImageSetOptions labelOptions(int frames = 2) {
    ImageSetOptions o = imageOptions(frames);
    o.pixelType = UnsignedByte;
    o.modality = Data::LABEL;
    return o;
}

/// Every frame of the image gets value(x) in each column.
void fillColumns(SharedImageSet& image, std::function<double(int)> const& value) {
    for (int f = 0; f < image.size(); ++f) {
        MemImage& frame = *image.mem(f);
        for (int y = 0; y < kSize.y(); ++y)
            for (int x = 0; x < kSize.x(); ++x) frame.setElement(std::size_t(y * kSize.x() + x), value(x));
    }
}

Bytes& labels(SharedImageSet& set, int frame) {
    return static_cast<Bytes&>(*set.mem(frame));
}

/// Seed 1 at (1, 2) and seed 2 at (5, 2) in every frame.
void seedBothSides(SharedImageSet& labelMap) {
    for (int f = 0; f < labelMap.size(); ++f) {
        labels(labelMap, f).setValue(1, 1, 2);
        labels(labelMap, f).setValue(2, 5, 2);
    }
}

/// The column where label 2 starts in row `y` of a frame (kSize.x() when it never does).
int boundary(Bytes const& frame, int y = 2) {
    for (int x = 0; x < frame.width(); ++x)
        if (frame.value(x, y) == 2) return x;
    return frame.width();
}

std::vector<unsigned char> values(Bytes const& frame) {
    return {frame.pointer(), frame.pointer() + frame.elementCount()};
}

struct Fixture {
    std::unique_ptr<SharedImageSet> image = makeImageSet(imageOptions());
    std::unique_ptr<SharedImageSet> labelMap = makeImageSet(labelOptions());
    Fixture() {
        // A step between columns 3 and 4; frame 1 is the focused one.
        fillColumns(*image, [](int x) { return x < 4 ? 100.0 : 300.0; });
        seedBothSides(*labelMap);
        image->setFocus(1);
        labelMap->setFocus(1);
    }
};

}  // namespace

TEST(WatershedSegmentationAlgorithm, CreateCompatibleNeedsAnImageAndAnEightBitLabelMap) {
    Fixture f;
    auto threeFrames = makeImageSet(imageOptions(3));
    auto sixteenBit = makeImageSet([] {
        ImageSetOptions o = labelOptions();
        o.pixelType = UnsignedShort;
        return o;
    }());
    auto otherSize = makeImageSet([] {
        ImageSetOptions o = labelOptions();
        o.dims = {6, 5, 1};
        return o;
    }());
    auto otherSpacingAndType = makeImageSet([] {
        ImageSetOptions o = labelOptions();
        o.spacing = {3.0, 3.0, 3.0};
        o.modality = 0;
        return o;
    }());
    Mesh mesh;
    struct Case {
        char const* what;
        std::vector<Data*> items;
        bool compatible;
    };
    Case const cases[] = {
        {"image and label map", {f.image.get(), f.labelMap.get()}, true},
        {"spacing and modality are not looked at", {f.image.get(), otherSpacingAndType.get()}, true},
        {"one set", {f.image.get()}, false},
        {"three sets", {f.image.get(), f.labelMap.get(), f.labelMap.get()}, false},
        {"two sets and a mesh", {f.image.get(), f.labelMap.get(), &mesh}, false},
        {"set and mesh", {f.image.get(), &mesh}, false},
        {"frame counts differ", {threeFrames.get(), f.labelMap.get()}, false},
        {"16-bit labels", {f.image.get(), sixteenBit.get()}, false},
        {"sizes differ", {f.image.get(), otherSize.get()}, false},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(WatershedSegmentationAlgorithm::createCompatible(DataList(c.items), nullptr), c.compatible)
            << c.what;
        Algorithm* created = nullptr;
        EXPECT_EQ(WatershedSegmentationAlgorithm::createCompatible(DataList(c.items), &created),
                  c.compatible);
        std::unique_ptr<Algorithm> owned(created);
        EXPECT_EQ(created != nullptr, c.compatible) << c.what;
    }
}

TEST(WatershedSegmentationAlgorithm, InPlaceFloodsOnlyTheFocusedFrame) {
    Fixture f;
    std::vector<unsigned char> const frame0 = values(labels(*f.labelMap, 0));
    WatershedSegmentationAlgorithm algorithm(*f.image, *f.labelMap);
    int changes = 0;
    algorithm.outputChanged.connect(nullptr, [&] { ++changes; });
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), 0);
    EXPECT_EQ(changes, 1);
    Bytes const& flooded = labels(*f.labelMap, 1);
    for (int y = 0; y < kSize.y(); ++y)
        for (int x = 0; x < kSize.x(); ++x) EXPECT_EQ(flooded.value(x, y), x < 4 ? 1 : 2) << x << "," << y;
    EXPECT_EQ(values(labels(*f.labelMap, 0)), frame0);
    EXPECT_TRUE(algorithm.takeOutput().empty());
}

TEST(WatershedSegmentationAlgorithm, CreateNewLabelsLeavesTheLabelMapAlone) {
    Fixture f;
    std::vector<unsigned char> const before = values(labels(*f.labelMap, 1));
    WatershedSegmentationAlgorithm algorithm(*f.image, *f.labelMap);
    Properties settings;
    settings.setParam("Create New Labels", true);
    algorithm.configure(&settings);
    EXPECT_TRUE(algorithm.createNewLabels());

    algorithm.compute();
    algorithm.compute();  // the second copy replaces the first
    EXPECT_EQ(algorithm.status(), 0);
    EXPECT_EQ(values(labels(*f.labelMap, 1)), before);

    OwningDataList output = algorithm.takeOutput();
    ASSERT_EQ(output.size(), 1);
    std::unique_ptr<SharedImageSet> copy = output.extractFirstImage();
    ASSERT_TRUE(copy);
    ASSERT_EQ(copy->size(), 2);
    EXPECT_EQ(copy->modality(), Data::LABEL);
    EXPECT_EQ(boundary(labels(*copy, 1)), 4);
    EXPECT_EQ(values(labels(*copy, 0)), values(labels(*f.labelMap, 0)));
    EXPECT_TRUE(copy->matrix(1).isApprox(f.labelMap->matrix(1)));
    EXPECT_TRUE(algorithm.takeOutput().empty());
}

TEST(WatershedSegmentationAlgorithm, SettingIsReadAndWrittenAsProperties) {
    Fixture f;
    WatershedSegmentationAlgorithm algorithm(*f.image, *f.labelMap);
    Properties written;
    algorithm.configuration(&written);
    bool value = true, fallback = true;
    ASSERT_TRUE(written.param("Create New Labels", value));
    ASSERT_TRUE(written.paramDefault("Create New Labels", fallback));
    EXPECT_FALSE(value);
    EXPECT_FALSE(fallback);

    Properties empty;
    algorithm.setCreateNewLabels(true);
    algorithm.configure(&empty);  // a missing key leaves the flag alone
    algorithm.configure(nullptr);
    EXPECT_TRUE(algorithm.createNewLabels());
}

// With a display window of 0 the source has two values, split at the level, and the regions meet
// there rather than at the largest intensity step.
TEST(WatershedSegmentationAlgorithm, DisplayWindowAndLevelShapeTheSource) {
    Fixture f;
    fillColumns(*f.image, [](int x) { return x < 4 ? 10.0 * x : 200.0 + x; });
    auto* display = f.image->components().add(std::make_unique<DisplayOptions2d>());
    display->setWindowLevel(0.0, 204.5);  // columns 0-4 below the level, 5-6 above it
    WatershedSegmentationAlgorithm algorithm(*f.image, *f.labelMap);
    algorithm.compute();
    ASSERT_EQ(algorithm.status(), 0);
    EXPECT_EQ(boundary(labels(*f.labelMap, 1)), 5);
}

// Without display options the window spans the focused frame's values in intensity units.
TEST(WatershedSegmentationAlgorithm, WithoutDisplayOptionsTheWindowSpansTheValues) {
    Fixture f;
    for (int frame = 0; frame < 2; ++frame) {
        f.image->mem(frame)->setScale(2.0);
        f.image->mem(frame)->setShift(-500.0);
    }
    // Stored values; intensities are stored / 2 + 500: 505, 510 and 560.
    fillColumns(*f.image, [](int x) { return x < 3 ? 10.0 : (x < 5 ? 20.0 : 120.0); });
    auto source = Watershed::quantizeAndBakeWindowLevel(*f.image->mem(1), 55.0, 532.5);
    Bytes expected(labels(*f.labelMap, 1));
    ASSERT_TRUE(Watershed::run(*source, expected, nullptr, {0, 0, 0}, {0, 0, 0}));
    ASSERT_EQ(boundary(expected), 5);

    WatershedSegmentationAlgorithm algorithm(*f.image, *f.labelMap);
    algorithm.compute();
    ASSERT_EQ(algorithm.status(), 0);
    EXPECT_EQ(values(labels(*f.labelMap, 1)), values(expected));
}

TEST(WatershedSegmentationAlgorithm, SeedCountsBelowTwoStillFlood) {
    Fixture f;
    Bytes& seeds = labels(*f.labelMap, 1);
    seeds.setValue(0, 5, 2);
    WatershedSegmentationAlgorithm oneLabel(*f.image, *f.labelMap);
    oneLabel.compute();
    EXPECT_EQ(oneLabel.status(), 0);
    EXPECT_EQ(values(labels(*f.labelMap, 1)), std::vector<unsigned char>(35, 1));

    labels(*f.labelMap, 1).fill(0);
    WatershedSegmentationAlgorithm noLabel(*f.image, *f.labelMap);
    noLabel.compute();
    EXPECT_EQ(noLabel.status(), 0);
    EXPECT_EQ(values(labels(*f.labelMap, 1)), std::vector<unsigned char>(35, 0));
}

// Runs that produce no flooded labels fail and write nothing, whatever the reason.
TEST(WatershedSegmentationAlgorithm, NothingProducedIsAFailure) {
    struct Case {
        char const* what;
        ImageSetOptions image;
        ImageSetOptions labelMap;
        int status;
        char const* log;
    };
    ImageSetOptions halfFloat = imageOptions();
    halfFloat.pixelType = HalfFloat;
    ImageSetOptions shortLabels = labelOptions();
    shortLabels.pixelType = Short;
    ImageSetOptions wrongSize = labelOptions();
    wrongSize.dims = {7, 4, 1};
    ImageSetOptions oneFrame = labelOptions(1);
    Case const cases[] = {
        {"unsupported pixel type", halfFloat, labelOptions(), 2, "cannot be segmented"},
        {"16-bit label frame", imageOptions(), shortLabels, 2, "no unsigned 8-bit frame"},
        {"label map without the focused frame", imageOptions(), oneFrame, 2, "no unsigned 8-bit frame"},
        {"frames that no longer fit", imageOptions(), wrongSize, 2, "does not fit"},
    };
    for (Case const& c : cases) {
        auto image = makeImageSet(c.image);
        auto labelMap = makeImageSet(c.labelMap);
        image->setFocus(1);
        labelMap->setFocus(1);
        MemImage& seeds = *labelMap->mem(-1);
        seeds.setElement(8, 1.0);
        seeds.setElement(12, 2.0);
        std::vector<double> before;
        for (std::size_t i = 0; i < seeds.elementCount(); ++i) before.push_back(seeds.element(i));

        Log::ScopedCapture log;
        WatershedSegmentationAlgorithm algorithm(*image, *labelMap);
        algorithm.setCreateNewLabels(true);
        algorithm.compute();
        EXPECT_EQ(algorithm.status(), c.status) << c.what;
        EXPECT_TRUE(log.contains(c.log, Log::Error)) << c.what;
        EXPECT_TRUE(algorithm.takeOutput().empty()) << c.what;
        for (std::size_t i = 0; i < seeds.elementCount(); ++i)
            EXPECT_EQ(seeds.element(i), before[i]) << c.what;
    }
}

// The need a run states covers what it takes at its peak, and is not far above it (at most half as
// much again): on volumes, which flood in the packed grid, in place and into new labels, on a slice
// and on a two-channel volume, which note their rows and the closing pass's changes instead. Seeds
// on every third diagonal (label 1 in the left half, 2 in the right) bring their neighbours, two
// thirds of the image, into the flooding's queue at once: about the most a queue holds, which the
// need counts for any image of the size. The image is noise, so that the regions meet along ragged
// lines.
TEST(WatershedSegmentationAlgorithm, StatedNeedCoversThePeakAndIsNotFarAboveIt) {
    struct Case {
        char const* what;
        Eigen::Vector3i size;
        int channels;
        bool createNew;
    };
    Case const cases[] = {
        {"volume", {128, 128, 96}, 1, false},
        {"volume into new labels", {128, 128, 96}, 1, true},
        {"slice", {1024, 768, 1}, 1, false},
        {"two-channel volume", {96, 96, 64}, 2, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        ImageSetOptions options;
        options.pixelType = UnsignedByte;
        options.dims = c.size;
        options.channels = c.channels;
        auto image = makeImageSet(options);
        options.channels = 1;
        options.modality = Data::LABEL;
        auto labelMap = makeImageSet(options);
        std::mt19937 noise(7);
        MemImage& pixels = *image->mem(0);
        for (std::size_t i = 0; i < pixels.elementCount(); ++i) pixels.setElement(i, double(noise() % 256));
        unsigned char* seed = labels(*labelMap, 0).pointer();
        for (int z = 0; z < c.size.z(); ++z)
            for (int y = 0; y < c.size.y(); ++y)
                for (int x = 0; x < c.size.x(); ++x, ++seed)
                    if ((x + y + z) % 3 == 0) *seed = x < c.size.x() / 2 ? 1 : 2;
        WatershedSegmentationAlgorithm algorithm(*image, *labelMap);
        algorithm.setCreateNewLabels(c.createNew);
        std::uint64_t const need = algorithm.memoryNeed().bytes();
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

// A run that cannot fit into the memory the process can have is refused before it quantises the
// image: status 2, a line for the user with what it needs and what there is, the label map as it
// was and no result. Within the limit the same run floods. (The command-line test of the memory need
// measures the need against what runs take.)
TEST(WatershedSegmentationAlgorithm, ARunThatCannotFitIsRefusedBeforeItAllocates) {
    ImageSetOptions options;
    options.pixelType = Float;
    options.dims = {48, 40, 24};
    auto image = makeImageSet(options);
    options.pixelType = UnsignedByte;
    options.modality = Data::LABEL;
    auto labelMap = makeImageSet(options);
    for (std::size_t i = 0; i < image->mem(0)->elementCount(); ++i)
        image->mem(0)->setElement(i, double(i % 48 < 24 ? 100 : 300));
    labels(*labelMap, 0).setValue(1, 2, 20, 12);
    labels(*labelMap, 0).setValue(2, 45, 20, 12);
    std::uint64_t const voxels = 48 * 40 * 24;
    for (bool createNew : {false, true}) {
        SCOPED_TRACE(createNew);
        std::vector<unsigned char> const before = values(labels(*labelMap, 0));
        WatershedSegmentationAlgorithm algorithm(*image, *labelMap);
        Properties settings;
        settings.setParam("Create New Labels", createNew);
        algorithm.configure(&settings);
        {
            // Less than the quantised image and the flooded copy of the seeds alone.
            MemoryBudget::ScopedCap const limit(voxels);
            Log::ScopedCapture log;
            Testing::AllocationProbe const probe;
            algorithm.compute();
            EXPECT_EQ(algorithm.status(), 2);
            EXPECT_EQ(log.count("The watershed segmentation needs", Log::Error), 1);
            EXPECT_EQ(
                log.count("of memory but the process can have " + MemoryBudget::describe(voxels), Log::Error),
                1);
            // The quantised image alone would take as many bytes as there are voxels.
            EXPECT_LT(probe.peakBytes(), voxels) << "the refused run allocated its buffers first";
            EXPECT_EQ(values(labels(*labelMap, 0)), before);
            EXPECT_TRUE(algorithm.takeOutput().empty());
        }
        // The flooding queue comes in blocks of 2 MiB.
        MemoryBudget::ScopedCap const limit(16 * voxels + (std::uint64_t(4) << 20));
        algorithm.compute();
        EXPECT_EQ(algorithm.status(), 0);
    }
}

namespace {

/// In a child process with room for `threads` threads' stacks beside what it maps and a few
/// megabytes for the buffers: floods the fixture into new labels. Ends with 0 when the run ended with
/// `status`, and, refused (2), said so once with its one refusal counted, the label map untouched.
[[noreturn]] void floodUnderALimit(double threads, int status) {
    Fixture f;
    std::vector<unsigned char> const before = values(labels(*f.labelMap, 1));
    WatershedSegmentationAlgorithm algorithm(*f.image, *f.labelMap);
    algorithm.setCreateNewLabels(true);
    if (!Testing::limitToThreadRoom(threads, std::uint64_t(8) << 20)) std::_Exit(2);
    std::uint64_t const refusals = MemoryBudget::refusals();
    Log::ScopedCapture log;
    algorithm.compute();
    int const refused = status == 2 ? 1 : 0;
    bool const said =
        log.count("The watershed segmentation with its flooding thread needs", Log::Error) == refused &&
        MemoryBudget::refusals() == refusals + std::uint64_t(refused);
    bool const kept = values(labels(*f.labelMap, 1)) == before;
    std::_Exit(algorithm.status() == status && said && kept ? 0 : 3);
}

}  // namespace

// The flooding runs on a thread of its own, whose stack takes its room when it starts (under a
// stack-size limit of a gigabyte, that much): where the process has no room for it beside the
// buffers, with the spare room every start of threads keeps, the run is refused (status 2) rather
// than failing past its check; with room, it floods.
TEST(WatershedSegmentationAlgorithm, TheCheckCountsTheFloodingsThread) {
    std::string const style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(floodUnderALimit(0.5, 2), ::testing::ExitedWithCode(0), "");
    // Room for the thread's stack but not for the spare room beside it.
    EXPECT_EXIT(floodUnderALimit(1.5, 2), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(floodUnderALimit(3.5, 0), ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

namespace {

/// In a child process whose further threads the system refuses (a limit on the user's processes
/// reached): floods the fixture in place, twice. Ends with 0 when each run was refused (status 2),
/// said so once and counted it, and left the label map as it was.
[[noreturn]] void floodWithoutThreads() {
    Fixture f;
    std::vector<unsigned char> const before = values(labels(*f.labelMap, 1));
    WatershedSegmentationAlgorithm algorithm(*f.image, *f.labelMap);
    if (!Testing::refuseFurtherThreads()) std::_Exit(2);
    std::uint64_t const refusals = Threading::ThreadStacks::refusals();
    Log::ScopedCapture log;
    bool refused = true;
    for (int run = 0; run < 2; ++run) {
        algorithm.compute();
        refused = refused && algorithm.status() == 2;
    }
    bool const said =
        log.count("Could not start the watershed's flooding thread: Resource temporarily unavailable",
                  Log::Error) == 2 &&
        log.count("", Log::Error) == 2 && Threading::ThreadStacks::refusals() == refusals + 2;
    bool const kept = values(labels(*f.labelMap, 1)) == before;
    std::_Exit(refused && said && kept ? 0 : 3);
}

}  // namespace

// Under a limit on the user's processes (`ulimit -u`) that leaves no thread to start, the flooding's
// thread is refused, and so is the run: it asks for other limits, not for other inputs.
TEST(WatershedSegmentationAlgorithm, AFloodingThreadTheSystemWouldNotStartRefusesTheRun) {
    std::string const style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(floodWithoutThreads(), ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

// A flooding thread that the system refuses to start after the check said it would (another
// program of the user took the room meanwhile) refuses the run as one the check refused: said,
// counted, status 2 and the label map as it was. With its start not refused, the run floods.
TEST(WatershedSegmentationAlgorithm, AFloodingThreadRefusedAfterTheCheckRefusesTheRun) {
    for (int nth = 1; nth <= 2; ++nth) {
        Fixture f;
        std::vector<unsigned char> const before = values(labels(*f.labelMap, 1));
        WatershedSegmentationAlgorithm algorithm(*f.image, *f.labelMap);
        std::uint64_t const refusals = Threading::ThreadStacks::refusals();
        Log::ScopedCapture log;
        {
            Threading::ThreadStacks::FailingStart const failing(nth);
            algorithm.compute();
        }
        bool const refused = nth == 1;
        EXPECT_EQ(algorithm.status(), refused ? 2 : 0) << "failing start " << nth;
        EXPECT_EQ(
            log.count("Could not start the watershed's flooding thread: Resource temporarily unavailable",
                      Log::Error),
            refused ? 1 : 0);
        EXPECT_EQ(Threading::ThreadStacks::refusals(), refusals + (refused ? 1 : 0));
        EXPECT_EQ(values(labels(*f.labelMap, 1)) == before, refused) << "failing start " << nth;
        if (!refused) {
            EXPECT_EQ(boundary(labels(*f.labelMap, 1)), 4);
        }
    }
}
