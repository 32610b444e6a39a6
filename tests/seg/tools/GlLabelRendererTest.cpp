/*
 * These tests draw label maps over a grey image through an offscreen slice view and compare single
 * pixels of the rendered picture with expected colours. A scene is built first, then a renderer is
 * given the label map and added to a view, and each later change to the renderer is checked with a
 * fresh render. The renderers are locals that the views know by address, so the tests take them
 * out of the view again before they end.
 */
#include "SegToolsTestSupport.h"
#include "host/core/log/Log.h"
#include "host/data/component/LabelDataComponent.h"
#include "host/gui/views/GlVolumeView.h"
#include "seg/tools/GlLabelRenderer.h"

using namespace Kalvenor;
using namespace Kalvenor::SegTesting;

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;

/// A grey image (value 50 in a window of 0 to 100) and a label map whose columns hold, from left
/// to right, labels 0, 7, 255 and 3, four texels wide each; in volumes only `labelledSlice`.
class GlLabelRendererTest : public SegGlTest {
protected:
    // Rebuilds `scene` from scratch, so a second call replaces the images of the first. The labels
    // go into one slice, and the checks on the other slices rely on label 0 there.
    void makeScene(int slices = 1, int labelledSlice = 0) {
        scene = makeImageAndLabels({16, 12, slices}, {1.0, 1.0, 2.0}, 1);
        auto& values = static_cast<TypedImage<float>&>(*scene.image->mem(-1));
        std::fill(values.pointer(), values.pointer() + values.elementCount(), 50.0f);
        // The values were written through a raw pointer, so the image has to be told that its
        // memory copy changed before it is drawn.
        scene.image->get(-1)->setDirtyMem();
        // A window of 100 around level 50 spans 0 to 100, so the value 50 lands halfway and draws
        // as 128 of 255.
        scene.image->components().add(std::make_unique<DisplayOptions2d>())->setWindowLevel(100.0, 50.0);
        auto& labels = static_cast<TypedImage<unsigned char>&>(*scene.labels->mem(-1));
        int const columnLabels[] = {0, 7, 255, 3};
        // The column index is x / 4: x = 5 gives 1 and so label 7, x = 14 gives 3 and so label 3.
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 16; ++x)
                labels.setValue((unsigned char)columnLabels[x / 4], x, y, labelledSlice);
        scene.labels->get(-1)->setDirtyMem();
    }

    /// The world point at the centre of texel (x, y, z).
    Eigen::Vector3d texel(int x, int y, int z = 0) const {
        return scene.image->get(-1)->pixelToWorld(Eigen::Vector3d(x, y, z));
    }

    ImageAndLabels scene;
};

Eigen::Vector3i const kGrey(128, 128, 128);

}  // namespace

TEST_F(GlLabelRendererTest, DefaultTableIsTheGeneratedColoursWithYellowLast) {
    GlLabelRenderer renderer;
    ASSERT_EQ(renderer.colors().size(), 255u);
    EXPECT_EQ(renderer.colors()[254], Eigen::Vector3f(1.0f, 1.0f, 0.0f));
    // The table has no entry for label 0, so label v sits at index v - 1: index 6 belongs to label
    // 7 and index 254 to label 255.
    EXPECT_EQ(renderer.colors()[6], GlLabelRenderer::defaultColors()[6]);
    EXPECT_EQ(renderer.opacity(), 1.0);
    EXPECT_EQ(renderer.typeName(), "GlLabelRenderer");
    EXPECT_TRUE(renderer.bounds().isEmpty());

    Log::ScopedCapture capture;
    renderer.setColors({});
    // An empty table is refused with an error and the former 255 colours stay in use.
    EXPECT_EQ(capture.count("Can not assign empty color map.", Log::Error), 1);
    EXPECT_EQ(renderer.colors().size(), 255u);
}

TEST_F(GlLabelRendererTest, LabelsTakeTheirColoursAndLabelZeroLeavesTheImageVisible) {
    makeScene();
    RenderedSliceView view(*scene.image, kWidth, kHeight);
    GlLabelRenderer renderer(scene.labels->get(-1));
    view.view().addObject(&renderer);
    auto const colors = GlLabelRenderer::defaultColors();

    QImage const opaque = view.render();
    ASSERT_FALSE(opaque.isNull());
    EXPECT_TRUE(closeColors(view.colorAt(opaque, texel(1, 6)), kGrey)) << "label 0";
    EXPECT_TRUE(closeColors(view.colorAt(opaque, texel(5, 6)), drawn(colors[6]))) << "label 7";
    EXPECT_EQ(view.colorAt(opaque, texel(9, 6)), Eigen::Vector3i(255, 255, 0)) << "label 255";
    EXPECT_TRUE(closeColors(view.colorAt(opaque, texel(14, 6)), drawn(colors[2]))) << "label 3";

    renderer.setOpacity(0.5);
    QImage const half = view.render();
    EXPECT_TRUE(closeColors(view.colorAt(half, texel(1, 6)), kGrey));
    // Half of yellow plus half of grey is (255 + 128) / 2 = 191.5 for red and green and (0 + 128)
    // / 2 = 64 for blue; the tolerance of 2 absorbs rounding.
    EXPECT_TRUE(closeColors(view.colorAt(half, texel(9, 6)), Eigen::Vector3i(192, 192, 64), 2));
    Eigen::Vector3i const mixed = (drawn(colors[6]) + kGrey) / 2;
    EXPECT_TRUE(closeColors(view.colorAt(half, texel(5, 6)), mixed, 2));

    // The renderer is declared after the view and is destroyed before it, so it leaves the view
    // while both still exist.
    view.view().removeObject(&renderer);
}

TEST_F(GlLabelRendererTest, OwnTableAndLabelComponentColours) {
    makeScene();
    RenderedSliceView view(*scene.image, kWidth, kHeight);
    GlLabelRenderer renderer(scene.labels->get(-1));
    view.view().addObject(&renderer);

    // Ten colours: label 3 takes the third, label 255 (beyond the table) the last.
    std::vector<Eigen::Vector3f> ten;
    for (int i = 0; i < 10; ++i) ten.emplace_back(0.1f * float(i), 0.0f, 1.0f - 0.1f * float(i));
    renderer.setColors(ten);
    QImage const own = view.render();
    // Label 3 reads index 2, which is (0.2, 0, 0.8). Label 255 would read index 254 and is held at
    // the last index, 9.
    EXPECT_TRUE(closeColors(view.colorAt(own, texel(14, 6)), drawn(ten[2])));
    EXPECT_TRUE(closeColors(view.colorAt(own, texel(9, 6)), drawn(ten[9])));

    LabelDataComponent component;
    component.setLabelColor(7, Eigen::Vector4d(0.0, 0.0, 1.0, 1.0));
    component.setVisibility2d(255, false);
    renderer.setLabelDataComponent(&component);
    QImage const fromComponent = view.render();
    EXPECT_EQ(view.colorAt(fromComponent, texel(5, 6)), Eigen::Vector3i(0, 0, 255));
    EXPECT_TRUE(closeColors(view.colorAt(fromComponent, texel(9, 6)), kGrey)) << "hidden in 2D";

    // Null detaches the component and brings the renderer's own table back, including a colour for
    // label 255, which the component had hidden.
    renderer.setLabelDataComponent(nullptr);
    EXPECT_TRUE(closeColors(view.colorAt(view.render(), texel(9, 6)), drawn(ten[9])));
    view.view().removeObject(&renderer);
}

TEST_F(GlLabelRendererTest, VolumesAreDrawnSliceBySliceAndTheProgramFollowsTheLabelMap) {
    // First a flat label map (2D texture), then a volume in the same renderer.
    makeScene();
    // Moving the flat scene out keeps its images alive for `flatView` and the renderer while
    // makeScene fills the member anew.
    auto flat = std::move(scene);
    RenderedSliceView flatView(*flat.image, kWidth, kHeight);
    GlLabelRenderer renderer(flat.labels->get(-1));
    flatView.view().addObject(&renderer);
    auto const flatPicture = flatView.render();
    EXPECT_EQ(flatView.colorAt(flatPicture, flat.image->get(-1)->pixelToWorld({9, 6, 0})),
              Eigen::Vector3i(255, 255, 0));
    flatView.view().removeObject(&renderer);

    makeScene(5, 3);
    // The same renderer goes from a 2D to a 3D texture here, so a shader program kept from the
    // flat map would no longer fit.
    renderer.setLabelMap(scene.labels->get(-1));
    RenderedSliceView view(*scene.image, kWidth, kHeight);
    view.view().addObject(&renderer);
    view.centreAt(texel(8, 6, 3));
    EXPECT_EQ(view.colorAt(view.render(), texel(9, 6, 3)), Eigen::Vector3i(255, 255, 0));
    view.centreAt(texel(8, 6, 1));
    EXPECT_TRUE(closeColors(view.colorAt(view.render(), texel(9, 6, 1)), kGrey)) << "no labels in slice 1";
    view.view().removeObject(&renderer);
}

TEST_F(GlLabelRendererTest, DrawsNothingOutsideSliceViews) {
    makeScene();
    GlVolumeView volumeView;
    volumeView.setViewport(0, 0, kWidth, kHeight);
    // The picture without the renderer is the reference, so the comparison holds whatever the
    // volume view itself draws.
    volumeView.setVisibleData(DataList({scene.image.get()}));
    OffscreenViewRenderer offscreen;
    QImage const without = offscreen.render(volumeView, kWidth, kHeight);
    GlLabelRenderer renderer(scene.labels->get(-1));
    volumeView.addObject(&renderer);
    QImage const with = offscreen.render(volumeView, kWidth, kHeight);
    volumeView.removeObject(&renderer);
    ASSERT_FALSE(with.isNull());
    EXPECT_EQ(with, without);

    // Neither without label map nor while hidden.
    RenderedSliceView view(*scene.image, kWidth, kHeight);
    renderer.setVisible(false);
    view.view().addObject(&renderer);
    EXPECT_TRUE(closeColors(view.colorAt(view.render(), texel(9, 6)), kGrey));
    renderer.setVisible(true);
    renderer.setLabelMap(nullptr);
    EXPECT_TRUE(closeColors(view.colorAt(view.render(), texel(9, 6)), kGrey));
    view.view().removeObject(&renderer);
}
