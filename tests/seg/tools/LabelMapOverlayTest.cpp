#include "SegToolsTestSupport.h"
#include "host/data/component/DisplayOptions2d.h"
#include "host/data/component/LabelDataComponent.h"
#include "seg/tools/LabelMapOverlay.h"

using namespace Kalvenor;
using namespace Kalvenor::SegTesting;

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;

/// A grey image of two frames (value 50 in a window of 0 to 100) and its label map: label 255 in
/// the left half of frame 0, label 7 in the left half of frame 1.
class LabelMapOverlayTest : public SegGlTest {
protected:
    void SetUp() override {
        SegGlTest::SetUp();
        scene = makeImageAndLabels({16, 12, 1}, {1.0, 1.0, 1.0}, 1, 2);
        for (int frame = 0; frame < 2; ++frame) {
            auto& values = static_cast<TypedImage<float>&>(*scene.image->mem(frame));
            std::fill(values.pointer(), values.pointer() + values.elementCount(), 50.0f);
            scene.image->get(frame)->setDirtyMem();
            auto& labels = static_cast<TypedImage<unsigned char>&>(*scene.labels->mem(frame));
            for (int y = 0; y < 12; ++y)
                for (int x = 0; x < 8; ++x) labels.setValue(frame == 0 ? 255 : 7, x, y, 0);
            scene.labels->get(frame)->setDirtyMem();
        }
        scene.image->components().add(std::make_unique<DisplayOptions2d>())->setWindowLevel(100.0, 50.0);
    }

    Eigen::Vector3d texel(int x, int y) const {
        return scene.image->get(0)->pixelToWorld(Eigen::Vector3d(x, y, 0));
    }

    ImageAndLabels scene;
};

Eigen::Vector3i const kGrey(128, 128, 128);

}  // namespace

TEST_F(LabelMapOverlayTest, DrawsTheFocusedFrameHalfTransparentOverTheImage) {
    RenderedSliceView view(*scene.image, kWidth, kHeight);
    Seg::LabelMapOverlay overlay(*scene.labels);
    EXPECT_EQ(overlay.renderer().opacity(), Seg::LabelMapOverlay::defaultOpacity);
    EXPECT_TRUE(overlay.bounds().isEmpty());
    view.view().addObject(&overlay);

    QImage const first = view.render();
    ASSERT_FALSE(first.isNull());
    // Yellow (label 255) at half opacity over the grey image; label 0 leaves the image as it is.
    EXPECT_TRUE(closeColors(view.colorAt(first, texel(3, 6)), Eigen::Vector3i(192, 192, 64), 2));
    EXPECT_TRUE(closeColors(view.colorAt(first, texel(12, 6)), kGrey));

    // The overlay follows the label map's focus.
    scene.labels->setFocus(1);
    Eigen::Vector3i const mixed = (drawn(GlLabelRenderer::defaultColors()[6]) + kGrey) / 2;
    QImage const second = view.render();
    EXPECT_TRUE(closeColors(view.colorAt(second, texel(3, 6)), mixed, 2));
    EXPECT_EQ(overlay.renderer().labelMap(), scene.labels->get(1));

    // A label component of the map gives the colours.
    auto* component = scene.labels->components().add(std::make_unique<LabelDataComponent>(*scene.labels));
    component->setLabelColor(7, Eigen::Vector4d(0.0, 0.0, 1.0, 1.0));
    QImage const coloured = view.render();
    EXPECT_TRUE(closeColors(view.colorAt(coloured, texel(3, 6)), Eigen::Vector3i(64, 64, 192), 2));

    overlay.setVisible(false);
    EXPECT_TRUE(closeColors(view.colorAt(view.render(), texel(3, 6)), kGrey));
    view.view().removeObject(&overlay);
}
