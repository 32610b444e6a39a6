#include "SegToolsTestSupport.h"
#include "WatershedTestSupport.h"
#include "host/data/component/DisplayOptions2d.h"
#include "host/data/component/LabelDataComponent.h"
#include "host/data/mask/ExplicitMask.h"
#include "seg/tools/WatershedOverlay.h"
#include "seg/tools/WatershedTool.h"

using namespace Kalvenor;
using namespace Kalvenor::SegTesting;
using Tool = Seg::WatershedTool;
using Bytes = TypedImage<unsigned char>;

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr unsigned char kBackground = 253;
Eigen::Vector3i const kGrey(128, 128, 128);

/// Label 2 drawn blue in the label map; its preview colour, lightened by 0.3, is (0.6, 0.6, 1), and
/// drawn at opacity 0.5 over the grey image it gives half of each.
Eigen::Vector3i const kPreviewOverGrey = (drawn(Eigen::Vector3f(0.6f, 0.6f, 1.0f)) + kGrey) / 2;

/// A grey image (value 50 in a window of 0 to 100) of 16 x 12 texels per frame and slice counts
/// `slices` per frame, with a label map whose focused frame holds label 2 at texel (2, 6) and a
/// background seed at (13, 6) of slice `seedSlice`: on a flat image the seeds meet halfway.
class WatershedOverlayTest : public SegGlTest {
protected:
    void makeScene(std::vector<int> const& slices) {
        Testing::ImageSetOptions options;
        options.spacing = {1.0, 1.0, 2.0};
        image = std::make_unique<SharedImageSet>();
        for (int frame = 0; frame < int(slices.size()); ++frame) {
            options.dims = {16, 12, slices[std::size_t(frame)]};
            auto set = Testing::makeImageSet(options);
            auto& values = static_cast<TypedImage<float>&>(*set->mem(0));
            std::fill(values.pointer(), values.pointer() + values.elementCount(), 50.0f);
            image->add(set->getShared(0));
            image->setMatrix(Testing::nonIdentityMatrix(1), frame);
        }
        image->components().add(std::make_unique<DisplayOptions2d>())->setWindowLevel(100.0, 50.0);
        labels = Seg::createCompatibleLabelMap(*image);
        labels->components().getOrCreate<LabelDataComponent>().setLabelColor(2, {0.0, 0.0, 1.0, 1.0});
        tool = std::make_unique<Tool>(*image, *labels, DisplayWidgetMultiAdapter());
        outcomes = std::make_unique<Outcomes>(*tool);
        overlay = std::make_unique<Seg::WatershedOverlay>(*tool);
    }

    void focus(int frame) {
        image->setFocus(frame);
        labels->setFocus(frame);
    }

    /// Seeds the focused frame and computes; the result stays pending until a draw takes it.
    void computeWithSeedsIn(int slice) {
        auto& seeds = static_cast<Bytes&>(*labels->mem(-1));
        seeds.setValue(2, 2, 6, slice);
        seeds.setValue(kBackground, 13, 6, slice);
        labels->get(-1)->setDirtyMem();
        tool->startComputation();
        ASSERT_EQ(outcomes->wait(++m_computations), Tool::Finished);
    }

    /// The world point at the centre of texel (x, y, z) of the focused frame.
    Eigen::Vector3d texel(int x, int y, int z = 0) const {
        return image->get(-1)->pixelToWorld(Eigen::Vector3d(x, y, z));
    }

    std::unique_ptr<SharedImageSet> image;
    std::unique_ptr<SharedImageSet> labels;
    std::unique_ptr<Tool> tool;
    std::unique_ptr<Outcomes> outcomes;
    std::unique_ptr<Seg::WatershedOverlay> overlay;

private:
    std::size_t m_computations = 0;
};

}  // namespace

TEST_F(WatershedOverlayTest, DrawsWhereTheResultWouldChangeTheLabels) {
    makeScene({1});
    RenderedSliceView view(*image, kWidth, kHeight);
    view.view().addObject(overlay.get());
    EXPECT_EQ(overlay->typeName(), "watershedPreviewOverlay");
    EXPECT_TRUE(overlay->bounds().isEmpty());

    // Nothing to show yet: no program either.
    QImage const before = view.render();
    ASSERT_FALSE(before.isNull());
    EXPECT_TRUE(closeColors(view.colorAt(before, texel(5, 6)), kGrey));
    EXPECT_FALSE(overlay->hasProgram());

    // The pending result shows at the next repaint, with nothing else called.
    computeWithSeedsIn(0);
    QImage const shown = view.render();
    EXPECT_TRUE(overlay->hasProgram());
    EXPECT_TRUE(closeColors(view.colorAt(shown, texel(5, 6)), kPreviewOverGrey, 2)) << "grown label 2";
    EXPECT_TRUE(closeColors(view.colorAt(shown, texel(0, 3)), kPreviewOverGrey, 2)) << "border, closed";
    EXPECT_TRUE(closeColors(view.colorAt(shown, texel(2, 6)), kGrey)) << "the seed itself is no change";
    EXPECT_TRUE(closeColors(view.colorAt(shown, texel(12, 6)), kGrey)) << "background comes back as 0";

    tool->setPreviewOpacity(1.0f);
    EXPECT_TRUE(
        closeColors(view.colorAt(view.render(), texel(5, 6)), drawn(Eigen::Vector3f(0.6f, 0.6f, 1.0f))));

    tool->discardResult();
    EXPECT_TRUE(closeColors(view.colorAt(view.render(), texel(5, 6)), kGrey)) << "discarded";
    view.view().removeObject(overlay.get());
}

TEST_F(WatershedOverlayTest, AppliedResultIsNoLongerDrawn) {
    makeScene({1});
    RenderedSliceView view(*image, kWidth, kHeight);
    view.view().addObject(overlay.get());
    computeWithSeedsIn(0);
    EXPECT_TRUE(closeColors(view.colorAt(view.render(), texel(5, 6)), kPreviewOverGrey, 2));
    ASSERT_TRUE(tool->applyResult());
    EXPECT_EQ(static_cast<Bytes const&>(*labels->mem(-1)).value(5, 6), 2);
    EXPECT_TRUE(closeColors(view.colorAt(view.render(), texel(5, 6)), kGrey));
    view.view().removeObject(overlay.get());
}

// A 2D result and then, in the same overlay, a 3D one: the samplers follow the result.
TEST_F(WatershedOverlayTest, VolumeResultAfterAFlatOneIsDrawnWithVolumeSamplers) {
    makeScene({1, 5});
    {
        RenderedSliceView flat(*image, kWidth, kHeight);
        flat.view().addObject(overlay.get());
        computeWithSeedsIn(0);
        EXPECT_TRUE(closeColors(flat.colorAt(flat.render(), texel(5, 6)), kPreviewOverGrey, 2));
        flat.view().removeObject(overlay.get());
    }
    focus(1);
    tool->setCropRegion({16, 12, 5}, {0, 0, 0});  // the working block follows the frame
    computeWithSeedsIn(2);
    RenderedSliceView volume(*image, kWidth, kHeight);
    volume.view().addObject(overlay.get());
    volume.centreAt(texel(8, 6, 2));
    QImage const picture = volume.render();
    EXPECT_TRUE(closeColors(volume.colorAt(picture, texel(5, 6, 2)), kPreviewOverGrey, 2));
    EXPECT_TRUE(closeColors(volume.colorAt(picture, texel(12, 6, 2)), kGrey));
    volume.view().removeObject(overlay.get());
}

TEST_F(WatershedOverlayTest, MaskLimitsWhatIsDrawn) {
    makeScene({1});
    auto inside = std::make_unique<Bytes>(Eigen::Vector3i(16, 12, 1));
    for (int y = 6; y < 12; ++y)
        for (int x = 0; x < 16; ++x) inside->setValue(1, x, y);
    ExplicitMask mask(std::move(inside));
    tool->setMask(&mask);
    ASSERT_EQ(tool->mask(), &mask);
    computeWithSeedsIn(0);

    RenderedSliceView view(*image, kWidth, kHeight);
    view.view().addObject(overlay.get());
    QImage const masked = view.render();
    EXPECT_TRUE(closeColors(view.colorAt(masked, texel(5, 8)), kPreviewOverGrey, 2)) << "inside the mask";
    EXPECT_TRUE(closeColors(view.colorAt(masked, texel(5, 3)), kGrey)) << "outside the mask";

    tool->setMask(nullptr);  // the include goes with the mask
    EXPECT_TRUE(closeColors(view.colorAt(view.render(), texel(5, 3)), kPreviewOverGrey, 2));
    view.view().removeObject(overlay.get());
}
