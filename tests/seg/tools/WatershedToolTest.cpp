/*
 * Runs the watershed tool end to end on small synthetic images and checks its outcomes, its result
 * and what it writes into the label map. A scene supplies an image with one intensity step and an
 * empty label map; tests put seeds into that map, start the tool and block on the outcome
 * recorder, because floodings finish on a worker thread. The result stays apart from the label map
 * until it is applied, so many tests check first the one, then the other. Tests that must act
 * during a flooding hold the worker inside its first progress report and release it afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

#include "WatershedTestSupport.h"
#include "host/core/log/Log.h"
#include "host/core/progress/Progress.h"
#include "host/data/component/DisplayOptions2d.h"
#include "host/data/component/DisplayOptions3d.h"
#include "host/data/component/LabelDataComponent.h"
#include "host/data/image/PixelType.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/mask/ExplicitMask.h"
#include "host/imageproc/Filters.h"
#include "host/testing/ImageBuilders.h"
#include "seg/tools/Watershed.h"
#include "seg/tools/WatershedOverlay.h"
#include "seg/tools/WatershedTool.h"

using namespace Kalvenor;
using Kalvenor::Testing::ImageSetOptions;
using Kalvenor::Testing::makeImageSet;
using Tool = Seg::WatershedTool;
using Bytes = TypedImage<unsigned char>;

namespace {

using SegTesting::kDeadlockGuard;
using SegTesting::Outcomes;
// Label value that marks background seeds in the label map. It takes part in the flooding like a
// label, but the tool's result holds 0 where it spread.
constexpr unsigned char kBackground = 253;

/// An image of `size` whose columns [0, split) hold 20 and the others 220, and an empty label map.
struct Scene {
    // Image and label map come from the same options, so size, frames and spacing agree; only
    // pixel type and modality differ. The label map starts without seeds.
    explicit Scene(Eigen::Vector3i const& size = {12, 9, 1}, int split = 5, int frames = 1) {
        ImageSetOptions o;
        o.pixelType = Float;
        o.dims = size;
        o.frames = frames;
        o.spacing = {1.0, 1.0, 1.0};
        image = makeImageSet(o);
        o.pixelType = UnsignedByte;
        o.modality = Data::LABEL;
        labelMap = makeImageSet(o);
        setStep(split);
    }
    // Overwrites the pixels of every frame in place and tells the tool nothing, which the rebuild
    // test depends on.
    void setStep(int split) {
        for (int f = 0; f < image->size(); ++f) {
            MemImage& frame = *image->mem(f);
            Eigen::Vector3i const size = frame.dimensions();
            // Pixels lie row by row, so the index modulo the width is the column: with width 12
            // and split 5, index 16 is column 4 and gets 20, index 17 is column 5 and gets 220.
            for (std::size_t i = 0; i < frame.elementCount(); ++i)
                frame.setElement(i, int(i % std::size_t(size.x())) < split ? 20.0 : 220.0);
        }
    }
    // The default of -1 follows the label map's focus: after setFocus(1), seeds land in frame 1.
    Bytes& labels(int frame = -1) { return static_cast<Bytes&>(*labelMap->mem(frame)); }
    /// Label `value` in a small square around (x, y) of slice z.
    void seed(unsigned char value, int x, int y, int z = 0) { labels().setValue(value, x, y, z); }

    std::unique_ptr<SharedImageSet> image;
    std::unique_ptr<SharedImageSet> labelMap;
};

/// Runs one computation and takes its result over.
Tool::StopReason compute(Tool& tool, Outcomes& outcomes, std::size_t count) {
    // `count` is the running number of computations on this recorder, not a number of runs to
    // make. Passing a number already reached would return that older outcome at once instead of
    // waiting for this run.
    tool.startComputation();
    return outcomes.wait(count);
}

/// The column where label `value` first appears in row y (width when it never does).
int firstColumn(Bytes const& labels, unsigned char value, int y = 4, int z = 0) {
    // Returning the width for an absent label keeps the result comparable with real columns, as no
    // column has that number.
    for (int x = 0; x < labels.width(); ++x)
        if (labels.value(x, y, z) == value) return x;
    return labels.width();
}

/// Holds the tool's next computation inside its flooding (at its first progress report) until
/// released, so that a test can act while it runs.
class HeldFlooding {
public:
    // Connect it before startComputation, or the first report may already have passed. The once
    // flag makes only the first report block; later ones go through, and a second set_value on the
    // promise would throw.
    explicit HeldFlooding(Tool& tool) {
        tool.progressChanged.connect(nullptr, [this](int, int) {
            std::call_once(m_once, [this] {
                // Announces the arrival before blocking. The other way round, the test would wait
                // for the worker and the worker for the test.
                m_arrived.set_value();
                m_released.wait();
            });
        });
    }
    /// Waits until the computation is held; false on a deadlock.
    bool held() { return m_arrived.get_future().wait_for(kDeadlockGuard) == std::future_status::ready; }
    // Works once per object, as a promise takes its value only once; the same holds for held(),
    // since get_future may be called only once.
    void release() { m_release.set_value(); }

private:
    // Must be declared before m_released, whose initializer takes the future from m_release;
    // members are initialized in declaration order.
    std::promise<void> m_arrived, m_release;
    std::shared_future<void> m_released = m_release.get_future().share();
    std::once_flag m_once;
};

/// The default scene with a tool on it and its outcome recorder.
class WatershedToolTest : public ::testing::Test {
protected:
    // The order matters: the tool is built on the scene's two image sets, and the recorder
    // connects to the tool's signal.
    Scene scene;
    Tool tool{*scene.image, *scene.labelMap, {}};
    Outcomes outcomes{tool};
};

// Needs a finished computation whose result has been neither applied nor discarded; without a
// result, resultImage() is null and must not be dereferenced.
Bytes const& resultOf(Tool& tool) {
    return static_cast<Bytes const&>(*tool.resultImage()->mem());
}

}  // namespace

TEST_F(WatershedToolTest, SeedChecksGiveTheirOutcomes) {
    // With both kinds of seeds absent, the foreground is what gets reported, so that check takes
    // precedence.
    EXPECT_EQ(compute(tool, outcomes, 1), Tool::NoForegroundSeeds);  // no seeds at all
    scene.seed(1, 2, 4);
    scene.seed(2, 9, 4);
    EXPECT_EQ(compute(tool, outcomes, 2), Tool::NoBackgroundSeeds);
    // Removes labels 1 and 2, so that the background seed stands alone in the third run.
    scene.labels().fill(0);
    scene.seed(kBackground, 9, 4);
    EXPECT_EQ(compute(tool, outcomes, 3), Tool::NoForegroundSeeds);
    EXPECT_EQ(tool.resultImage(), nullptr);
}

TEST_F(WatershedToolTest, BackgroundSeedsFloodTheBackgroundAndComeBackAsZero) {
    std::vector<std::string> events;  // worker thread, read after the stop
    tool.computationStarted.connect(nullptr, [&] { events.push_back("started"); });
    scene.seed(4, 2, 4);
    // A separate label map of the scene's size; its nonzero pixels mark where background seeds go,
    // whatever label the scene holds there.
    auto background = makeImageSet([] {
        ImageSetOptions o;
        o.pixelType = UnsignedByte;
        o.dims = {12, 9, 1};
        o.spacing = {1.0, 1.0, 1.0};
        o.modality = Data::LABEL;
        return o;
    }());
    static_cast<Bytes&>(*background->mem(0)).setValue(1, 9, 4);
    static_cast<Bytes&>(*background->mem(0)).setValue(1, 10, 6);  // over a label: background wins
    // Placed before the transfer, so that the background seed at the same pixel has a label to
    // overwrite.
    scene.seed(4, 10, 6);
    ASSERT_TRUE(tool.setBackgroundSeeds(*background, nullptr));
    EXPECT_EQ(scene.labels().value(9, 4), kBackground);
    EXPECT_EQ(scene.labels().value(10, 6), kBackground);
    EXPECT_EQ(scene.labels().value(2, 4), 4);

    EXPECT_EQ(compute(tool, outcomes, 1), Tool::Finished);
    Bytes const& result = resultOf(tool);
    // The two regions meet exactly at the step: columns 0 to 4 carry label 4, columns 5 to 11
    // carry 0 rather than 253.
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 12; ++x) EXPECT_EQ(result.value(x, y), x < 5 ? 4 : 0) << x << "," << y;
    // The vector needs no lock of its own: the start was emitted before the outcome, and wait()
    // saw that outcome under the recorder's mutex.
    EXPECT_EQ(events, std::vector<std::string>{"started"});

    EXPECT_TRUE(tool.removeSeedsFromLabelMap(0));
    EXPECT_EQ(scene.labels().value(9, 4), 0);
    // Taken after the first removal. The second call finds no background seeds, so it returns
    // false and must leave this flag as it is.
    bool const dirty = scene.labelMap->get(0)->isMemNewer();
    EXPECT_FALSE(tool.removeSeedsFromLabelMap(0));
    EXPECT_EQ(scene.labelMap->get(0)->isMemNewer(), dirty);
    EXPECT_FALSE(tool.removeSeedsFromLabelMap(3));
}

TEST_F(WatershedToolTest, ApplyWritesTheResultOnceAndDiscardDropsIt) {
    scene.seed(1, 2, 4);
    scene.seed(kBackground, 9, 4);
    ASSERT_EQ(compute(tool, outcomes, 1), Tool::Finished);
    EXPECT_TRUE(tool.resultImage());
    EXPECT_EQ(tool.previewSet().size(), 1);
    EXPECT_EQ(tool.previewSet().modality(), Data::LABEL);
    EXPECT_TRUE(tool.previewSet().matrix().isApprox(scene.labelMap->matrix()));

    tool.discardResult();
    EXPECT_EQ(tool.resultImage(), nullptr);
    EXPECT_EQ(tool.previewSet().size(), 0);
    EXPECT_FALSE(tool.applyResult());
    EXPECT_EQ(scene.labels().value(7, 4), 0);

    // Discarding left the seeds in the label map, so the same computation can run again without
    // placing them anew.
    ASSERT_EQ(compute(tool, outcomes, 2), Tool::Finished);
    EXPECT_TRUE(tool.applyResult());
    // Applying also clears the background seed at column 9, since the result holds 0 there.
    for (int x = 0; x < 12; ++x) EXPECT_EQ(scene.labels().value(x, 4), x < 5 ? 1 : 0) << x;
    EXPECT_TRUE(scene.labelMap->get(0)->isMemNewer());
    // Applying uses the result up, so a second call has nothing to write and the preview is empty.
    EXPECT_FALSE(tool.applyResult());
    EXPECT_EQ(tool.previewSet().size(), 0);
}

TEST_F(WatershedToolTest, LockedLabelsNeitherSeedNorChange) {
    scene.seed(1, 2, 4);
    scene.seed(kBackground, 10, 4);
    scene.seed(6, 8, 2);  // locked: floods like unlabelled pixels, and keeps its pixel
    tool.setLocking(6, true);
    EXPECT_TRUE(tool.isLocked(6));
    ASSERT_EQ(compute(tool, outcomes, 1), Tool::Finished);
    // Label 6 lies in the bright half and does not seed, so the background floods across its pixel
    // in the result; only applying spares it.
    EXPECT_EQ(resultOf(tool).value(8, 2), 0);
    ASSERT_TRUE(tool.applyResult());
    EXPECT_EQ(scene.labels().value(8, 2), 6);
    EXPECT_EQ(scene.labels().value(2, 2), 1);
}

// Locking 0 locks 253 too: background seeds are dropped, and unlabelled pixels keep their value.
TEST_F(WatershedToolTest, LockingZeroAlsoLocksBackgroundSeeds) {
    scene.seed(1, 2, 4);
    scene.seed(kBackground, 10, 4);
    tool.setLocking(0, true);
    EXPECT_TRUE(tool.isLocked(kBackground));
    // The map still holds a 253, but a locked one does not count as a seed.
    EXPECT_EQ(compute(tool, outcomes, 1), Tool::NoBackgroundSeeds);

    tool.setLocking(0, false);
    ASSERT_EQ(compute(tool, outcomes, 2), Tool::Finished);
    tool.setLocking(0, true);  // locks at apply time decide
    ASSERT_TRUE(tool.applyResult());
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 12; ++x) {
            // With 0 and 253 both locked, no pixel changes on applying: unlabelled ones stay 0,
            // the background seed stays 253, and the one unlocked pixel gets its own label 1
            // again.
            int const expected = (x == 2 && y == 4) ? 1 : (x == 10 && y == 4) ? kBackground : 0;
            EXPECT_EQ(scene.labels().value(x, y), expected) << x << "," << y;
        }
}

TEST_F(WatershedToolTest, MaskKeepsSeedsAndLabelsOutsideIt) {
    auto maskPixels = std::make_unique<Bytes>(Eigen::Vector3i(12, 9, 1));
    maskPixels->fill(1);
    for (int x = 0; x < 12; ++x) maskPixels->setValue(0, x, 0);  // row 0 outside
    // A single hole inside the dark half, surrounded by pixels that label 1 floods, so keeping
    // label 7 there is due to the mask alone.
    maskPixels->setValue(0, 3, 6);
    ExplicitMask mask(std::move(maskPixels));
    tool.setMask(&mask);
    ASSERT_EQ(tool.mask(), &mask);

    scene.seed(1, 2, 4);
    scene.seed(kBackground, 10, 4);
    scene.seed(2, 8, 0);  // outside the mask: not a seed, and kept
    scene.seed(7, 3, 6);  // outside the mask: kept
    ASSERT_EQ(compute(tool, outcomes, 1), Tool::Finished);
    // This pixel touches the label at (8, 0) diagonally; had that label seeded, it could have
    // spread here.
    EXPECT_EQ(resultOf(tool).value(9, 1), 0) << "label 2 seeded nothing";
    ASSERT_TRUE(tool.applyResult());
    EXPECT_EQ(scene.labels().value(8, 0), 2);
    EXPECT_EQ(scene.labels().value(3, 6), 7);
    // Row 0 is outside and stays unlabelled, while row 1 directly below it takes label 1.
    EXPECT_EQ(scene.labels().value(2, 0), 0);
    EXPECT_EQ(scene.labels().value(2, 1), 1);

    // A mask that does not fit the frame is refused and also replaces the earlier one: the tool
    // ends up with no mask, not with the old one.
    ExplicitMask wrongSize(std::make_unique<Bytes>(Eigen::Vector3i(5, 5, 1)));
    tool.setMask(&wrongSize);
    EXPECT_EQ(tool.mask(), nullptr);
}

// A crop region works on its block only and pads the result back; applying it never writes the
// padding over labels outside the block.
TEST_F(WatershedToolTest, CroppedRunAppliesOnlyItsBlock) {
    scene.seed(1, 3, 4);
    scene.seed(kBackground, 8, 4);
    scene.seed(9, 0, 0);   // outside the block
    scene.seed(9, 11, 8);  // outside the block
    // Extent first, then offset: the block covers columns 2 to 9 and rows 1 to 7. The checks below
    // use its corners (2, 1) and (9, 7).
    tool.setCropRegion({8, 7, 1}, {2, 1, 0});
    ASSERT_EQ(compute(tool, outcomes, 1), Tool::Finished);
    Bytes const& result = resultOf(tool);
    EXPECT_EQ(result.dimensions(), Eigen::Vector3i(12, 9, 1));
    EXPECT_EQ(result.value(0, 0), 0);  // padding
    EXPECT_EQ(result.value(2, 1), 1);
    EXPECT_EQ(result.value(9, 7), 0);

    ASSERT_TRUE(tool.applyResult());
    // The result is 0 at both of these corners of the frame, so copying it whole would have erased
    // the two labels 9.
    EXPECT_EQ(scene.labels().value(0, 0), 9);
    EXPECT_EQ(scene.labels().value(11, 8), 9);
    EXPECT_EQ(scene.labels().value(2, 1), 1);
    EXPECT_EQ(scene.labels().value(4, 7), 1);
    EXPECT_EQ(scene.labels().value(8, 4), 0);
}

TEST_F(WatershedToolTest, CropRegionOutsideTheFrameFailsWithoutPadding) {
    scene.seed(1, 3, 4);
    scene.seed(kBackground, 8, 4);
    struct Case {
        Eigen::Vector3i extent, offset;
    };
    // In turn: columns 6 to 13 exceed the width of 12, a negative offset, an empty extent, and two
    // slices in a frame that has one.
    Case const cases[] = {
        {{8, 7, 1}, {6, 1, 0}}, {{8, 7, 1}, {-1, 1, 0}}, {{0, 7, 1}, {0, 0, 0}}, {{12, 9, 2}, {0, 0, 0}}};
    std::size_t count = 0;
    for (Case const& c : cases) {
        // Each case has its own capture, so an error logged by an earlier case cannot satisfy the
        // check.
        Log::ScopedCapture log;
        tool.setCropRegion(c.extent, c.offset);
        EXPECT_EQ(compute(tool, outcomes, ++count), Tool::Failed) << c.offset.transpose();
        EXPECT_TRUE(log.contains("does not lie inside the image frame", Log::Error));
        EXPECT_EQ(tool.resultImage(), nullptr);
    }
    // A block equal to the whole frame is allowed, and earlier failures do not keep the tool from
    // finishing.
    tool.setCropRegion({12, 9, 1}, {0, 0, 0});
    EXPECT_EQ(compute(tool, outcomes, ++count), Tool::Finished);
}

// The source image is built once; only changes of its inputs rebuild it. The image's pixels are
// changed in place between runs, so an unchanged source still shows the old step.
TEST_F(WatershedToolTest, SourceIsRebuiltOnlyWhenItsInputsChange) {
    scene.seed(1, 1, 4);
    scene.seed(kBackground, 10, 4);
    std::size_t count = 0;
    // Gives the first background column in row 4. The seeds sit in columns 1 and 10, so steps at
    // 3, 5 and 8 all lie between them and the returned column tells which step the source was
    // built from.
    auto boundaryAfterRun = [&] {
        EXPECT_EQ(compute(tool, outcomes, ++count), Tool::Finished);
        return firstColumn(resultOf(tool), 0);
    };
    EXPECT_EQ(boundaryAfterRun(), 5);

    // The pixels now have their step at 3, but the calls below leave the source's inputs as they
    // were, so the run must still find 5.
    scene.setStep(3);
    tool.setCropRegion({12, 9, 1}, {0, 0, 0});
    tool.setInputSmoothing(0);
    tool.setUseWindowLevel(true);
    tool.setROI({0, 0, 0}, {0, 0, 0});
    tool.setLocking(5, true);
    EXPECT_EQ(boundaryAfterRun(), 5) << "nothing the source depends on changed";

    auto* display = scene.image->components().get<DisplayOptions2d>();
    ASSERT_NE(display, nullptr) << "the tool adds display options to the image";
    // Adding 1 makes this a real change of the window, so the source is rebuilt and the step at 3
    // shows up at last.
    display->setWindowLevel(display->window() + 1.0, display->level());
    EXPECT_EQ(boundaryAfterRun(), 3);

    // Window 1 and level 0.5 make every value 255: the seeds meet as on a flat image.
    Bytes const flatSource(Eigen::Vector3i(12, 9, 1));
    // A copy of the seeds, because the flooding writes its labels into the image it is given. Run
    // directly, it keeps 253 in the background, hence the search for that value below.
    Bytes flatResult(scene.labels());
    ASSERT_TRUE(Watershed::run(flatSource, flatResult, nullptr, {0, 0, 0}, {0, 0, 0}));
    int const flat = firstColumn(flatResult, kBackground);
    // If the flat image also split at column 8, the next run could not show whether the step at 8
    // had been ignored.
    ASSERT_NE(flat, 8);
    scene.setStep(8);
    tool.setUseWindowLevel(false);
    EXPECT_EQ(boundaryAfterRun(), flat);
    scene.setStep(5);
    display->setWindowLevel(display->window() + 1.0, display->level());  // ignored without window and level
    tool.setInputSmoothing(0);
    EXPECT_EQ(boundaryAfterRun(), flat);
    // Turning window and level back on rebuilds the source from the current pixels, whose step is
    // at 5.
    tool.setUseWindowLevel(true);
    EXPECT_EQ(boundaryAfterRun(), 5);

    scene.setStep(8);
    scene.image->setFocus(0);  // no change of focus: no rebuild
    EXPECT_EQ(boundaryAfterRun(), 5);
}

// Smoothing box sizes follow the strength and the spacing: (mean spacing / axis spacing) x strength,
// made odd and at least 3.
TEST(WatershedTool, SmoothingMatchesTheBoxFilterOfItsSizes) {
    struct Case {
        Eigen::Vector3i size;
        Eigen::Vector3d spacing;
        int strength;
        Eigen::Vector3i box;
    };
    // In the last case the mean spacing is 4/3: in the plane 4/3 x 4 = 5.33 gives 5, along z 2/3 x
    // 4 = 2.67 gives 3. The z size of the flat images goes unused, as they take the 2D filter.
    Case const cases[] = {
        {{14, 11, 1}, {1.0, 1.0, 1.0}, 1, {3, 3, 1}},
        {{14, 11, 1}, {1.0, 1.0, 1.0}, 4, {5, 5, 1}},
        {{14, 11, 1}, {0.5, 1.0, 1.0}, 4, {7, 3, 1}},
        {{10, 9, 7}, {1.0, 1.0, 2.0}, 4, {5, 5, 3}},
    };
    for (Case const& c : cases) {
        ImageSetOptions o;
        o.pixelType = UnsignedByte;
        o.dims = c.size;
        o.spacing = c.spacing;
        auto image = makeImageSet(o);
        o.modality = Data::LABEL;
        auto labelMap = makeImageSet(o);
        auto& pixels = static_cast<Bytes&>(*image->mem(0));
        // A repeatable, uneven pattern, so that another box size would alter the flooded source.
        // Pixel 7, for example, gets (259 + 11) % 251 = 19.
        for (std::size_t i = 0; i < pixels.elementCount(); ++i)
            pixels.pointer()[i] = (i * 37 + (i / 5) * 11) % 251;
        auto& seeds = static_cast<Bytes&>(*labelMap->mem(0));
        seeds.setValue(1, 2, 2, c.size.z() / 2);
        seeds.setValue(kBackground, c.size.x() - 3, c.size.y() - 3, c.size.z() / 2);

        // Set before the tool is built, since the tool adds display options to an image without
        // any. Window 256 around level 128 spans 0 to 256, so no byte value is clipped.
        image->components().add(std::make_unique<DisplayOptions2d>())->setWindowLevel(256.0, 128.0);
        Tool tool(*image, *labelMap, {});
        Outcomes outcomes(tool);
        tool.setInputSmoothing(c.strength);
        ASSERT_EQ(compute(tool, outcomes, 1), Tool::Finished);

        // Repeats the tool's steps by hand in the same order: window and level first, then
        // smoothing, then flooding.
        auto source = Watershed::quantizeAndBakeWindowLevel(pixels, 256.0, 128.0);
        // The filter reads from this copy and writes into `source`, which the flooding then uses.
        auto unsmoothed = source->cloneTyped();
        if (c.size.z() > 1)
            Filters::boxFilter3d(*unsmoothed, *source, c.box.x(), c.box.y(), c.box.z());
        else
            Filters::boxFilter2d(*unsmoothed, *source, c.box.x(), c.box.y());
        Bytes expected(seeds);
        ASSERT_TRUE(Watershed::run(*source, expected, nullptr, {0, 0, 0}, {0, 0, 0}));
        // The direct flooding leaves 253 in the background, whereas the tool's result has 0 there.
        std::replace(expected.pointer(), expected.pointer() + expected.elementCount(), kBackground,
                     static_cast<unsigned char>(0));
        Bytes const& result = resultOf(tool);
        EXPECT_TRUE(
            std::equal(result.pointer(), result.pointer() + result.elementCount(), expected.pointer()))
            << "strength " << c.strength << ", spacing " << c.spacing.transpose();
    }
}

// A result belongs to the frame it was computed for: a focus change before applying still writes
// there, and a frame that was replaced by one of another size is left alone.
TEST(WatershedTool, ResultGoesToItsOwnFrameOrNowhere) {
    Scene scene({12, 9, 1}, 5, 2);
    Tool tool(*scene.image, *scene.labelMap, {});
    Outcomes outcomes(tool);
    scene.seed(1, 2, 4);
    scene.seed(kBackground, 10, 4);
    ASSERT_EQ(compute(tool, outcomes, 1), Tool::Finished);
    // Both focuses move between computing and applying, so a tool that looked up the focused frame
    // only now would write to frame 1.
    scene.image->setFocus(1);
    scene.labelMap->setFocus(1);
    ASSERT_TRUE(tool.applyResult());
    EXPECT_EQ(scene.labels(0).value(4, 4), 1);
    EXPECT_EQ(scene.labels(1).value(4, 4), 0);

    // These seeds go into frame 1, which now has the focus, so the second result belongs to that
    // frame.
    scene.seed(1, 2, 4);
    scene.seed(kBackground, 10, 4);
    ASSERT_EQ(compute(tool, outcomes, 2), Tool::Finished);
    ImageSetOptions o;
    o.pixelType = UnsignedByte;
    o.dims = {6, 9, 1};
    // The new frame is 6 pixels wide while the waiting result is 12 wide, so applying must fail
    // and log why.
    scene.labelMap->replace(1, makeImageSet(o)->getShared(0));
    Log::ScopedCapture log;
    EXPECT_FALSE(tool.applyResult());
    EXPECT_TRUE(log.contains("no longer fits", Log::Error));
    EXPECT_EQ(scene.labels(1).value(4, 4), 0);
}

TEST(WatershedTool, BackgroundSeedsNeedAFittingLabelMapAndAnIdleTool) {
    Scene scene({40, 40, 1}, 20);
    Tool tool(*scene.image, *scene.labelMap, {});
    Outcomes outcomes(tool);
    ImageSetOptions o;
    o.pixelType = UnsignedByte;
    o.dims = {40, 40, 1};
    o.spacing = {1.0, 1.0, 1.0};
    o.modality = Data::LABEL;
    auto fitting = makeImageSet(o);
    static_cast<Bytes&>(*fitting->mem(0)).setValue(1, 30, 20);
    // One row fewer than the scene is enough to make the map incompatible.
    o.dims = {40, 39, 1};
    auto smaller = makeImageSet(o);
    {
        Log::ScopedCapture log;
        EXPECT_FALSE(tool.setBackgroundSeeds(*smaller, nullptr));
        EXPECT_TRUE(log.contains("Cannot set background seeds from incompatible label map", Log::Error));
    }

    // Hold the worker inside a flooding, then try.
    HeldFlooding hold(tool);
    scene.seed(1, 5, 20);
    scene.seed(kBackground, 35, 20);
    tool.startComputation();
    ASSERT_TRUE(hold.held());
    EXPECT_FALSE(tool.isIdle());
    {
        // Unlike a wrong size, a running computation is refused silently: the call returns false
        // and logs nothing.
        Log::ScopedCapture log;
        EXPECT_FALSE(tool.setBackgroundSeeds(*fitting, nullptr));
        EXPECT_TRUE(log.entries().empty());
    }
    // Must come before the wait; a worker still held would never report its outcome, and the wait
    // would run into the deadlock guard.
    hold.release();
    EXPECT_EQ(outcomes.wait(1), Tool::Finished);

    // Notes each task's text as it is added, because the task is gone from the list by the time
    // the call returns.
    struct Busy : Progress {
        std::vector<std::string> texts;
        void addTask(Task* task) override {
            Progress::addTask(task);
            texts.push_back(task->text());
        }
    } progress;
    EXPECT_TRUE(tool.setBackgroundSeeds(*fitting, &progress));
    EXPECT_EQ(progress.texts, std::vector<std::string>{"Converting Background Seeds..."});
    EXPECT_TRUE(progress.tasks().empty());
    EXPECT_EQ(scene.labels().value(30, 20), kBackground);
}

TEST(WatershedTool, NewStartCancelsARunningComputation) {
    Scene scene({60, 60, 1}, 30);
    Tool tool(*scene.image, *scene.labelMap, {});
    Outcomes outcomes(tool);
    // Hold the first computation inside its flooding until the second has been started.
    HeldFlooding hold(tool);
    scene.seed(1, 5, 30);
    scene.seed(kBackground, 55, 30);
    tool.startComputation();
    ASSERT_TRUE(hold.held());
    // Turns seed 1 into label 2 at the same pixel, so the label in the result tells which
    // computation's seeds it came from.
    scene.labels().setValue(2, 5, 30);  // the label map may be edited during a computation
    tool.startComputation();
    // Only after the second start; released earlier, the first computation could finish before it
    // was cancelled. This also means startComputation must return while the worker is still held.
    hold.release();
    EXPECT_EQ(outcomes.wait(1), Tool::Canceled);
    EXPECT_EQ(outcomes.wait(2), Tool::Finished);
    // Column 10 is in the dark half, left of the step at 30, and so is flooded from the seed at
    // column 5.
    EXPECT_EQ(resultOf(tool).value(10, 30), 2) << "the newest seeds won";
}

TEST(WatershedTool, PreviewColoursAreTheLabelColoursLightened) {
    Scene scene;
    auto& labels = scene.labelMap->components().getOrCreate<LabelDataComponent>();
    LabelDataComponent::LabelConfig red = LabelDataComponent::defaultLabelConfig(1);
    red.name = "Liver";
    red.color = {1.0, 0.0, 0.0, 0.75};
    labels.setLabelConfig(1, red);
    LabelDataComponent::LabelConfig grey = LabelDataComponent::defaultLabelConfig(2);
    grey.color = {0.5, 0.5, 0.5, 1.0};
    labels.setLabelConfig(2, grey);

    Tool tool(*scene.image, *scene.labelMap, {});
    auto const* preview = tool.previewSet().components().get<LabelDataComponent>();
    ASSERT_NE(preview, nullptr);
    // Reads the configuration anew on each call, so later changes show. Lightening by 0.3 moves
    // red from lightness 0.5 to 0.8, where full saturation leaves a spread of 0.4 between the
    // channels: 1.0 down to 0.6. Grey has no saturation, so its channels all become 0.8. Alpha is
    // kept.
    auto colour = [&](int value) { return preview->labelConfig(value)->color; };
    // Red: lightness 0.5 becomes 0.8 at saturation 1, that is (1, 0.6, 0.6); grey 0.5 becomes 0.8.
    EXPECT_TRUE(colour(1).isApprox(Eigen::Vector4d(1.0, 0.6, 0.6, 0.75), 1e-6)) << colour(1).transpose();
    EXPECT_EQ(preview->labelConfig(1)->name, "Liver");
    EXPECT_TRUE(colour(2).isApprox(Eigen::Vector4d(0.8, 0.8, 0.8, 1.0), 1e-6)) << colour(2).transpose();

    tool.setPreviewLightnessShift(0.5f);  // lightness 1: white
    EXPECT_TRUE(colour(1).isApprox(Eigen::Vector4d(1.0, 1.0, 1.0, 0.75), 1e-6)) << colour(1).transpose();

    // Without a shift, the preview shows the label colours themselves, so the change below can be
    // compared directly.
    tool.setPreviewLightnessShift(0.0f);
    labels.setLabelColor(2, {0.0, 0.0, 1.0, 1.0});  // followed through the label map's signal
    EXPECT_TRUE(colour(2).isApprox(Eigen::Vector4d(0.0, 0.0, 1.0, 1.0), 1e-6)) << colour(2).transpose();

    tool.setPreviewOpacity(0.25f);
    EXPECT_DOUBLE_EQ(tool.previewSet().components().get<DisplayOptions3d>()->alpha(), 0.25);
    EXPECT_FLOAT_EQ(tool.previewOpacity(), 0.25f);
}

TEST(WatershedTool, ConstructionAddsItsComponentsAndNoOverlayWithoutViews) {
    Scene scene;
    // Neither component exists beforehand, so finding them later shows that the constructor added
    // them.
    EXPECT_EQ(scene.labelMap->components().get<LabelDataComponent>(), nullptr);
    EXPECT_EQ(scene.image->components().get<DisplayOptions2d>(), nullptr);
    Tool tool(*scene.image, *scene.labelMap, {});
    EXPECT_NE(scene.labelMap->components().get<LabelDataComponent>(), nullptr);
    EXPECT_NE(scene.image->components().get<DisplayOptions2d>(), nullptr);
    EXPECT_DOUBLE_EQ(tool.previewSet().components().get<DisplayOptions3d>()->alpha(), 0.5);
    EXPECT_FLOAT_EQ(tool.previewLightnessShift(), 0.3f);
    EXPECT_EQ(tool.overlay(), nullptr);
    EXPECT_TRUE(tool.isIdle());
    EXPECT_FALSE(tool.isEnabled());
    tool.enable();
    EXPECT_TRUE(tool.isEnabled());
    tool.setShow3DPreview(true);
    EXPECT_TRUE(tool.show3DPreview());
    tool.disable();
    EXPECT_FALSE(tool.isEnabled());
    // With no computation running there is nothing to abort, which the return value reports.
    EXPECT_FALSE(tool.abortComputation(true));
}

TEST(WatershedTool, DestroyingDuringAComputationIsSafe) {
    // How far the worker gets before the tool is destroyed varies from run to run, so several
    // rounds reach different moments.
    for (int i = 0; i < 5; ++i) {
        Scene scene({80, 80, 1}, 40);
        // Held by pointer so that the tool goes first, while the images it works on still exist.
        auto tool = std::make_unique<Tool>(*scene.image, *scene.labelMap, DisplayWidgetMultiAdapter());
        scene.seed(1, 5, 40);
        scene.seed(kBackground, 75, 40);
        tool->startComputation();
        // Nobody waits for an outcome here. The test passes when destruction returns without a
        // crash or a hang, whatever the worker is doing.
        tool.reset();
    }
}
