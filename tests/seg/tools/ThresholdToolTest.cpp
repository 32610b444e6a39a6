/*
 * Runs the threshold tool on small images whose values rise along x, so that a range of
 * intensities shows up as a range of columns in the label map. A test hands the tool an image and
 * its label map, sets range, active label and locks, applies them to a frame and reads the labels
 * back. Labels edited in memory have to be flagged with setDirtyMem before the tool's GPU pass
 * reads them. Further tests follow the preview overlay through the views of a display, through the
 * tool's destruction, and into an offscreen picture.
 */
#include "SegToolsTestSupport.h"
#include "host/core/log/Log.h"
#include "host/data/component/LabelDataComponent.h"
#include "host/data/mask/ExplicitMask.h"
#include "host/gl/image/GlImage.h"
#include "host/gl/program/Program.h"
#include "host/gui/views/ImageView2D.h"
#include "host/gui/widgets/DisplayWidgetMulti.h"
#include "host/gui/widgets/DisplayWidgetMultiAdapter.h"
#include "seg/tools/ThresholdOverlay.h"
#include "seg/tools/ThresholdTool.h"

using namespace Kalvenor;
using namespace Kalvenor::SegTesting;
using Seg::ThresholdOverlay;
using Seg::ThresholdTool;

namespace {

// With 24 columns the stored ramp of makeScene runs from 1104 to 1104 + 10 * 23 = 1334. Width and
// height differ, so swapped axes would not go unnoticed.
constexpr int kWidth = 24;
constexpr int kHeight = 16;

/// An unsigned 16-bit image stored with shift 1024 (original = stored - 1024) whose stored values
/// rise along x: 1104 + 10 x, so that x = 2 holds 1124 and x = 12 holds 1224. `frames` frames of
/// `slices` slices, turned in the world; a compatible label map.
ImageAndLabels makeScene(int frames = 1, int slices = 1) {
    ImageDescriptor descriptor(UnsignedShort, Eigen::Vector3i(kWidth, kHeight, slices), 1);
    descriptor.setSpacing(Eigen::Vector3d(1.0, 1.0, 1.0), true);
    // Stored 1124 therefore means 100 and stored 1224 means 200, which is why
    // setRangeOriginal(100, 200) selects columns 2 to 12.
    descriptor.shift = 1024.0;
    ImageAndLabels scene;
    scene.image = std::make_unique<SharedImageSet>();
    for (int frame = 0; frame < frames; ++frame) {
        auto values = TypedImage<unsigned short>::create(descriptor);
        for (int z = 0; z < slices; ++z)
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x)
                    values->setValue(static_cast<unsigned short>(1104 + 10 * x), x, y, z);
        scene.image->add(std::shared_ptr<Image>(std::move(values)), Testing::nonIdentityMatrix(frame));
    }
    // Made after the loop, because the label map needs as many frames as the image: the tool
    // writes nothing when the counts differ.
    scene.labels = Seg::createCompatibleLabelMap(*scene.image);
    return scene;
}

TypedImage<unsigned char>& labelFrame(SharedImageSet& labels, int frame) {
    // Asking for the memory copy brings back labels that the GPU has written, so this also serves
    // for reading after an apply. Whoever writes through the reference must call setDirtyMem on
    // the frame afterwards.
    return static_cast<TypedImage<unsigned char>&>(*labels.mem(frame));
}

/// The columns of row `y` (slice `z`) of a label frame that hold `label`.
std::vector<int> columnsWith(SharedImageSet& labels, int frame, int label, int y = 0, int z = 0) {
    // Filled in ascending order, so the result can be compared directly with range().
    std::vector<int> columns;
    TypedImage<unsigned char> const& values = labelFrame(labels, frame);
    for (int x = 0; x < kWidth; ++x)
        if (values.value(x, y, z) == label) columns.push_back(x);
    return columns;
}

// Both ends are included, and the result is empty when `last` is below `first`.
std::vector<int> range(int first, int last) {
    std::vector<int> values;
    for (int v = first; v <= last; ++v) values.push_back(v);
    return values;
}

// The scene is declared before the display, so the display is destroyed first and does not outlive
// the image it shows. The tools are locals of the tests and go before both.
class ThresholdToolTest : public SegGlTest {
protected:
    void SetUp() override {
        // Comes first, because the GL context and the plug-in's shaders must exist before the tool
        // can draw or apply.
        SegGlTest::SetUp();
        scene = makeScene();
        display.resize(600, 400);
        display.setVisibleData(DataList({scene.image.get()}));
    }

    /// How many times the GL view of each 2D and slice view holds the overlay.
    std::vector<int> overlayCounts(ThresholdTool const& tool) {
        // Counts occurrences instead of asking whether the overlay is present, so an overlay added
        // twice shows up as 2.
        std::vector<int> counts;
        for (InteractiveView* view :
             display.views(DisplayWidgetMulti::Views2D | DisplayWidgetMulti::SliceViews))
            counts.push_back(
                int(std::count(view->glView()->objects().begin(), view->glView()->objects().end(),
                               static_cast<GlObject*>(tool.overlay()))));
        return counts;
    }

    ImageAndLabels scene;
    DisplayWidgetMulti display;
};

}  // namespace

TEST_F(ThresholdToolTest, ANewToolHasNoRangeAndAppliesNothing) {
    ThresholdTool tool{DisplayWidgetMultiAdapter(&display)};
    EXPECT_EQ(tool.low(), 0.0);
    EXPECT_EQ(tool.high(), 0.0);
    EXPECT_EQ(tool.activeLabel(), 1);
    EXPECT_TRUE(tool.isRangeOriginal());
    EXPECT_FALSE(tool.isEnabled());
    ASSERT_NE(tool.overlay(), nullptr);
    EXPECT_EQ(tool.overlay()->typeName(), "thresholdingColorOverlay");
    EXPECT_TRUE(tool.overlay()->bounds().isEmpty());
    tool.setTargetLabelMap(scene.image.get(), scene.labels.get());
    tool.apply(0);
    // The smallest original value in the scene is 1104 - 1024 = 80, so the initial range of 0 to 0
    // covers no pixel and the 24 columns stay at label 0.
    EXPECT_EQ(columnsWith(*scene.labels, 0, 0).size(), std::size_t(kWidth));
}

// The range ends are inclusive, in original intensities or in stored values; locked labels and
// texels outside the mask keep their labels. Read back from the GPU.
TEST_F(ThresholdToolTest, ApplyWritesTheRangeAndSparesLockedLabels) {
    TypedImage<unsigned char>& labels = labelFrame(*scene.labels, 0);
    labels.setValue(7, 5, 0);   // locked below
    labels.setValue(3, 6, 0);   // not locked: overwritten
    labels.setValue(9, 20, 0);  // out of range: kept
    // Locks beyond the first 32-bit word of the lock set (value v is bit v & 31 of word v >> 5).
    labels.setValue(40, 8, 0);    // locked
    labels.setValue(41, 9, 0);    // not locked: overwritten
    labels.setValue(255, 10, 0);  // locked
    // Without this flag the pass could read a texture that lacks the labels set above.
    scene.labels->get(0)->setDirtyMem();

    ThresholdTool tool{DisplayWidgetMultiAdapter(&display)};
    tool.setTargetLabelMap(scene.image.get(), scene.labels.get());
    tool.setActiveLabel(4);
    tool.setPreserveLabel(7, true);
    // Value 40 is bit 8 of word 1, and 255 is bit 31 of word 7, the last bit of the set. Value 41
    // is the bit right after 40 and stays unlocked, so a lock that spilled over to its neighbour
    // would be noticed.
    tool.setPreserveLabel(40, true);
    tool.setPreserveLabel(255, true);
    tool.setRangeOriginal(100, 200);  // stored 1124 to 1224
    // The texture id is noted before the pass. The same GlImage is asked again afterwards, so a
    // different id means that its texture was exchanged. Sampling a texture while rendering into
    // it is undefined in OpenGL, so the pass needs a second one.
    auto const labelTexture = std::dynamic_pointer_cast<GlImage>(scene.labels->get(0)->gl());
    ASSERT_NE(labelTexture, nullptr);
    unsigned const readTexture = labelTexture->id();
    tool.apply(-1);
    // Has to be checked before the first columnsWith, since reading the labels downloads them and
    // can end this state.
    ASSERT_TRUE(scene.labels->get(0)->isGlNewer()) << "written on the GPU";
    EXPECT_NE(labelTexture->id(), readTexture) << "the pass wrote a texture other than the one it read";
    // Columns 2 to 12 are eleven, and the three locked ones are taken out. Columns 6 and 9 stay in
    // the list, because their labels 3 and 41 are not locked and get overwritten.
    std::vector<int> expected = range(2, 12);
    for (int locked : {5, 8, 10}) expected.erase(std::find(expected.begin(), expected.end(), locked));
    EXPECT_EQ(columnsWith(*scene.labels, 0, 4), expected);
    EXPECT_EQ(columnsWith(*scene.labels, 0, 7), std::vector<int>{5});
    EXPECT_EQ(columnsWith(*scene.labels, 0, 40), std::vector<int>{8});
    EXPECT_EQ(columnsWith(*scene.labels, 0, 255), std::vector<int>{10});
    EXPECT_EQ(columnsWith(*scene.labels, 0, 9), std::vector<int>{20});
    EXPECT_EQ(columnsWith(*scene.labels, 0, 4, kHeight - 1), range(2, 12)) << "every row";

    tool.setActiveLabel(2);
    // Column 12 holds 1224, just below the range, and column 13 holds 1234. At the other end
    // column 19 holds 1294 and column 20 already 1304.
    tool.setRangeStorage(1225, 1300);  // x = 13 to 19
    tool.apply(0);
    EXPECT_EQ(columnsWith(*scene.labels, 0, 2), range(13, 19));

    // An inverted range selects nothing.
    tool.setActiveLabel(8);
    tool.setRangeStorage(1300, 1200);
    tool.apply(0);
    EXPECT_TRUE(columnsWith(*scene.labels, 0, 8).empty());
}

TEST_F(ThresholdToolTest, BothEndsAreInclusiveOnAFloatImage) {
    // Integer images get a quarter of a stored step of slack at each end; a float image gets none,
    // so a value equal to an end must still be selected by the comparison itself. Values 0.1 x as
    // single precision, the ends set to the very values of x = 3 and x = 11.
    auto values = TypedImage<float>::create(ImageDescriptor(Float, Eigen::Vector3i(kWidth, kHeight, 1), 1));
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) values->setValue(0.1f * float(x), x, y);
    ImageAndLabels floats;
    floats.image = std::make_unique<SharedImageSet>();
    floats.image->add(std::shared_ptr<Image>(std::move(values)), Testing::nonIdentityMatrix(0));
    floats.labels = Seg::createCompatibleLabelMap(*floats.image);
    ThresholdTool tool{DisplayWidgetMultiAdapter()};
    tool.setTargetLabelMap(floats.image.get(), floats.labels.get());
    // The ends are computed in single precision and only then widened, so they equal the stored
    // pixels exactly. A literal 1.1 is a slightly different number from 0.1f * 11.0f, and the test
    // would no longer be about equality.
    tool.setRangeOriginal(double(0.1f * 3.0f), double(0.1f * 11.0f));
    tool.apply(0);
    EXPECT_EQ(columnsWith(*floats.labels, 0, 1), range(3, 11));
    EXPECT_EQ(columnsWith(*floats.labels, 0, 1, kHeight - 1), range(3, 11));
}

TEST_F(ThresholdToolTest, TheMaskLimitsTheWriting) {
    auto maskImage = TypedImage<unsigned char>::create(
        ImageDescriptor(UnsignedByte, Eigen::Vector3i(kWidth, kHeight, 1), 1));
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) maskImage->setValue(y < 4 ? 1 : 0, x, y);
    // The mask belongs to the image frame, not to the label map. It covers rows 0 to 3.
    scene.image->get(0)->setMask(std::make_shared<ExplicitMask>(std::move(maskImage)));

    ThresholdTool tool{DisplayWidgetMultiAdapter()};
    tool.setTargetLabelMap(scene.image.get(), scene.labels.get());
    // The range takes in the whole ramp of 1104 to 1334, so nothing but the mask can keep a pixel
    // from being written. Row 3 is the last one inside it and row 4 the first outside.
    tool.setRangeStorage(1104, 1400);
    tool.apply(0);
    EXPECT_EQ(columnsWith(*scene.labels, 0, 1, 3).size(), std::size_t(kWidth));
    EXPECT_TRUE(columnsWith(*scene.labels, 0, 1, 4).empty());
    scene.image->get(0)->setMask(nullptr);
}

TEST_F(ThresholdToolTest, FramesAreChosenByIndexAndMinusOneIsTheImagesFocus) {
    ImageAndLabels volumes = makeScene(3, 4);
    ThresholdTool tool{DisplayWidgetMultiAdapter()};
    tool.setTargetLabelMap(volumes.image.get(), volumes.labels.get());
    tool.setRangeOriginal(100, 200);
    tool.apply(1);
    EXPECT_EQ(columnsWith(*volumes.labels, 1, 1, 7, 3), range(2, 12)) << "every slice of the volume";
    EXPECT_TRUE(columnsWith(*volumes.labels, 0, 1, 7, 3).empty());

    // The label map's focus lags behind: -1 follows the image.
    volumes.image->setFocus(2);
    volumes.labels->setFocus(0);
    tool.setActiveLabel(5);
    tool.apply(-1);
    EXPECT_EQ(columnsWith(*volumes.labels, 2, 5), range(2, 12));
    EXPECT_TRUE(columnsWith(*volumes.labels, 0, 5).empty());

    Log::ScopedCapture capture;
    tool.setActiveLabel(6);
    // Valid indices are 0 to 2, with -1 for the focus. So 3 is the first index past the end and -2
    // the first below the special value, and both calls log an error.
    tool.apply(3);
    tool.apply(-2);
    EXPECT_EQ(capture.count("Cannot apply the threshold to frame", Log::Error), 2);
    for (int frame = 0; frame < 3; ++frame) EXPECT_TRUE(columnsWith(*volumes.labels, frame, 6).empty());

    // Differing frame counts: nothing, silently.
    volumes.labels->removeLast();
    // Frame 0 exists on both sides and label 6 is still active, so only the differing counts,
    // three image frames against two label frames, hold the writing back.
    tool.apply(0);
    EXPECT_TRUE(columnsWith(*volumes.labels, 0, 6).empty());
}

TEST_F(ThresholdToolTest, TargetsComeInPairs) {
    ThresholdTool tool{DisplayWidgetMultiAdapter(&display)};
    tool.setTargetLabelMap(scene.image.get(), scene.labels.get());
    Log::ScopedCapture capture;
    // Half a pair is refused as a whole: the error is logged and the pair set before stays in
    // place.
    tool.setTargetLabelMap(scene.image.get(), nullptr);
    EXPECT_EQ(capture.count("Both or none of 'image' and 'labelMap' must be set", Log::Error), 1);
    EXPECT_EQ(tool.labelMap(), scene.labels.get());
}

TEST_F(ThresholdToolTest, EnablingPlacesTheOverlayOnceInEvery2DAndSliceView) {
    ThresholdTool tool{DisplayWidgetMultiAdapter(&display)};
    tool.enable();
    tool.enable();
    // The display has four 2D and slice views together. A second enable must not add the overlay
    // again, which would give 2 here.
    EXPECT_EQ(overlayCounts(tool), std::vector<int>(4, 1));
    EXPECT_FALSE(display.view3D(0)->glView()->hasObject(tool.overlay()));

    // Without targets, disabling changes nothing.
    tool.disable();
    EXPECT_TRUE(tool.isEnabled());
    EXPECT_EQ(overlayCounts(tool), std::vector<int>(4, 1));

    // Targets given to an enabled tool keep it enabled, with the overlay where it was.
    tool.setTargetLabelMap(scene.image.get(), scene.labels.get());
    EXPECT_TRUE(tool.isEnabled());
    EXPECT_EQ(overlayCounts(tool), std::vector<int>(4, 1));

    // Clearing the pair switches the tool off by itself and takes the overlay out of the views,
    // without a call to disable.
    tool.setTargetLabelMap(nullptr, nullptr);
    EXPECT_FALSE(tool.isEnabled());
    EXPECT_EQ(overlayCounts(tool), std::vector<int>(4, 0));
}

TEST_F(ThresholdToolTest, NoViewKeepsTheOverlayOfADestroyedTool) {
    // Both cases are needed because disable does nothing without targets. A destructor that relied
    // on it alone would leave the overlay's pointer behind in the views.
    for (bool withTargets : {false, true}) {
        SCOPED_TRACE(withTargets);
        auto tool = std::make_unique<ThresholdTool>(DisplayWidgetMultiAdapter(&display));
        if (withTargets) tool->setTargetLabelMap(scene.image.get(), scene.labels.get());
        tool->enable();
        // Noted before the reset, because afterwards there is no tool left to ask. From then on
        // the pointer serves only to be looked up in the views.
        GlObject const* overlay = tool->overlay();
        tool.reset();
        for (InteractiveView* view : display.views()) EXPECT_FALSE(view->glView()->hasObject(overlay));
    }
}

TEST_F(ThresholdToolTest, WithoutADisplayThereIsNoOverlay) {
    ThresholdTool tool{DisplayWidgetMultiAdapter()};
    EXPECT_EQ(tool.overlay(), nullptr);
    tool.enable();
    EXPECT_TRUE(tool.isEnabled());
    tool.setTargetLabelMap(scene.image.get(), scene.labels.get());
    tool.setRangeOriginal(100, 200);
    tool.apply(0);
    // Enabling and applying work without any view. The overlay is only the preview and plays no
    // part in writing labels.
    EXPECT_EQ(columnsWith(*scene.labels, 0, 1), range(2, 12));
}

TEST_F(ThresholdToolTest, PreviewColoursComeFromTheLabelComponentWithOpacity07) {
    EXPECT_EQ(scene.labels->components().get<LabelDataComponent>(), nullptr);
    EXPECT_EQ(ThresholdOverlay::previewColor(*scene.labels, 3), Eigen::Vector4f(1.0f, 0.0f, 0.0f, 0.7f));
    auto* component = scene.labels->components().get<LabelDataComponent>();
    ASSERT_NE(component, nullptr) << "asking for the colour gives the label map a component";
    component->setLabelColor(3, Eigen::Vector4d(0.0, 0.5, 1.0, 0.2));
    // The component's own opacity of 0.2 is replaced by 0.7, while its colour is taken over
    // unchanged.
    EXPECT_EQ(ThresholdOverlay::previewColor(*scene.labels, 3), Eigen::Vector4f(0.0f, 0.5f, 1.0f, 0.7f));
}

// Drawn in a slice view: in-range pixels blend the label colour at 0.7 over the image; locked and
// out-of-range pixels show the image alone.
TEST_F(ThresholdToolTest, ThePreviewShowsTheRangeInTheActiveLabelsColour) {
    // The locked pixel lies in row 8, the row whose colours are compared below.
    labelFrame(*scene.labels, 0).setValue(7, 5, 8);
    scene.labels->get(0)->setDirtyMem();
    ThresholdTool tool{DisplayWidgetMultiAdapter(&display)};
    tool.setTargetLabelMap(scene.image.get(), scene.labels.get());
    tool.setPreserveLabel(7, true);
    tool.setActiveLabel(2);
    tool.setRangeOriginal(100, 200);
    scene.labels->components()
        .add(std::make_unique<LabelDataComponent>(*scene.labels))
        ->setLabelColor(2, Eigen::Vector4d(0.0, 1.0, 0.0, 1.0));

    RenderedSliceView view(*scene.image, 240, 160);
    auto const world = [&](int x, int y) {
        return scene.image->get(0)->pixelToWorld(Eigen::Vector3d(x, y, 0));
    };
    // Drawn before the overlay is added, because it supplies the image colour that goes into the
    // expected blend.
    QImage const plain = view.render();
    view.view().addObject(tool.overlay());
    QImage const shown = view.render();
    EXPECT_TRUE(tool.overlay()->hasProgram());
    // Columns 1 and 13 lie just outside the range, 2 and 12 are its ends, and 8 is inside.
    for (int x : {1, 2, 8, 12, 13}) {
        SCOPED_TRACE(x);
        Eigen::Vector3i const base = view.colorAt(plain, world(x, 8));
        // For a grey of 100 the blend is about (30, 208.5, 30): 0.3 * 100 in each component, plus
        // 0.7 * 255 in green. The base was itself read from an 8-bit picture, so the comparison
        // allows a difference of 2.
        Eigen::Vector3i const expected = (x >= 2 && x <= 12)
                                             ? (0.7 * Eigen::Vector3d(0, 255, 0) + 0.3 * base.cast<double>())
                                                   .array()
                                                   .round()
                                                   .cast<int>()
                                                   .matrix()
                                             : base;
        EXPECT_TRUE(closeColors(view.colorAt(shown, world(x, 8)), expected, 2));
    }
    // Column 5 holds 1154, which is in range, so the lock alone keeps it uncoloured. Nothing is
    // blended there, so the colours must agree exactly.
    EXPECT_EQ(view.colorAt(shown, world(5, 8)), view.colorAt(plain, world(5, 8))) << "locked";

    // Disabling drops the program; the next draw builds it again.
    tool.enable();
    tool.disable();
    EXPECT_FALSE(tool.overlay()->hasProgram());
    // This view is not one of the display's, so disabling has left the overlay in it, and drawing
    // the view needs the program again.
    view.render();
    EXPECT_TRUE(tool.overlay()->hasProgram());
    view.view().removeObject(tool.overlay());
}
