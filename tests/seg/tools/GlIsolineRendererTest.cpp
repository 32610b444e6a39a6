/*
 * Renders label outlines off screen and measures them pixel by pixel. The fixture shows a square
 * of one label at a scale where texel borders fall on pixel borders, so widths and positions can
 * be compared exactly. Tests add a renderer to the view, draw, and read runs of the outline colour
 * from one row of the picture. The renderer is a local object and is destroyed before the
 * fixture's view, so it has to be removed from the view at the end of the test. Colour table,
 * label type check and texture step computation are tested without drawing.
 */
#include "SegToolsTestSupport.h"
#include "host/core/log/Log.h"
#include "seg/tools/GlIsolineRenderer.h"

using namespace Kalvenor;
using namespace Kalvenor::SegTesting;

namespace {

constexpr int kSize = 320;

/// A uniform 16 x 16 image (spacing 1 mm, turned in the world; drawn mid-grey) with a square of label 3 over
/// texels 4 to 11, seen at exactly 10 screen pixels per texel so that texel borders fall on pixel borders.
class GlIsolineRendererTest : public SegGlTest {
protected:
    void SetUp() override {
        SegGlTest::SetUp();
        scene = makeImageAndLabels({16, 16, 1}, {1.0, 1.0, 1.0}, 2);
        // A constant image gives a background of one grey, so no image pixel can be mistaken for
        // the outline colour.
        auto& values = static_cast<TypedImage<float>&>(*scene.image->mem(-1));
        std::fill(values.pointer(), values.pointer() + values.elementCount(), 0.0f);
        // The values were written straight into memory, so the frame has to be told that this copy
        // is now the newer one, or an older GPU copy could be drawn. The same goes for the labels
        // below.
        scene.image->get(-1)->setDirtyMem();
        auto& labels = static_cast<TypedImage<unsigned char>&>(*scene.labels->mem(-1));
        for (int y = 4; y < 12; ++y)
            for (int x = 4; x < 12; ++x) labels.setValue(3, x, y);
        scene.labels->get(-1)->setDirtyMem();
        view = std::make_unique<RenderedSliceView>(*scene.image, kSize, kSize);
        Slice slice = view->view().glSlice().slice();
        // Half sizes of 16 mm show 32 mm across 320 pixels, which makes 10 pixels per millimetre
        // and, at 1 mm spacing, 10 per texel.
        slice.setHalfSize(16.0, 16.0);
        view->view().glSlice().setSlice(slice);
    }

    /// Red pixels (the outline colour of the tests) of the window row through the square's middle,
    /// as runs [first, last].
    std::vector<std::pair<int, int>> colouredRuns(QImage const& picture) {
        // Texel centres have whole coordinates, so the square over texels 4 to 11 reaches from 3.5
        // to 11.5 and its middle is 7.5.
        int const row = int(view->windowOf(scene.image->get(-1)->pixelToWorld({7.5, 7.5, 0})).y());
        std::vector<std::pair<int, int>> runs;
        for (int x = 0; x < kSize; ++x) {
            // The match is exact, so a pixel blended with the background does not count and would
            // make a run shorter.
            bool const coloured = view->colorAtPixel(picture, x, row) == Eigen::Vector3i(255, 0, 0);
            if (!coloured) continue;
            // A pixel next to the last run extends it, any other starts a new one. Coloured pixels
            // 100, 101, 178 and 179 give [100, 101] and [178, 179].
            if (!runs.empty() && runs.back().second == x - 1)
                runs.back().second = x;
            else
                runs.emplace_back(x, x);
        }
        return runs;
    }

    ImageAndLabels scene;
    std::unique_ptr<RenderedSliceView> view;
};

}  // namespace

TEST_F(GlIsolineRendererTest, NewRendererHasTheDefaultTableBehindATransparentEntry) {
    GlIsolineRenderer renderer;
    EXPECT_EQ(renderer.thicknessPx(), 2.0);
    EXPECT_FALSE(renderer.isMatrixIgnored());
    EXPECT_EQ(renderer.typeName(), "GlIsolineRenderer");
    auto const colors = renderer.colors();
    // Entry 0 belongs to the background label and is fully transparent, so the background gets no
    // outline.
    ASSERT_EQ(colors.size(), 256u);
    EXPECT_EQ(colors[0], Eigen::Vector4f::Zero());
    EXPECT_EQ(colors[255], Eigen::Vector4f(1, 1, 0, 1));

    // The given colours move up by one place: three colours make a table of 4 entries, and the
    // third one is found at index 3.
    renderer.setColors({{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 0.5f}});
    auto const three = renderer.colors();
    ASSERT_EQ(three.size(), 4u);
    EXPECT_EQ(three[0], Eigen::Vector4f::Zero());
    EXPECT_EQ(three[3], Eigen::Vector4f(0, 0, 1, 0.5f));
}

TEST_F(GlIsolineRendererTest, OnlyUnsignedByteLabelMapsAreTaken) {
    SharedImage wide(ImageDescriptor(UnsignedShort, 4, 4, 1));
    GlIsolineRenderer renderer(scene.labels->get(-1));
    // Starts from a valid map, so the null at the end shows that a refused map also drops the
    // previous one instead of leaving it in use.
    ASSERT_EQ(renderer.labelMap(), scene.labels->get(-1));
    // Has to exist before the call whose message it counts.
    Log::ScopedCapture capture;
    renderer.setLabelMap(&wide);
    EXPECT_EQ(capture.count("This class only supports label images of type unsigned byte.", Log::Error), 1);
    EXPECT_EQ(renderer.labelMap(), nullptr);
}

TEST_F(GlIsolineRendererTest, OutlinesHaveTheStatedWidthInScreenPixels) {
    GlIsolineRenderer renderer(scene.labels->get(-1));
    // One colour is given although the square has label 3, so the test relies on labels past the
    // end of the table still being drawn in a colour from it.
    renderer.setColors({{1, 0, 0, 1}});
    view->view().addObject(&renderer);
    // The square spans window pixels [left, right) along the row.
    int const left = int(std::lround(view->windowOf(scene.image->get(-1)->pixelToWorld({3.5, 7.5, 0})).x()));
    int const right =
        int(std::lround(view->windowOf(scene.image->get(-1)->pixelToWorld({11.5, 7.5, 0})).x()));
    ASSERT_EQ(right - left, 80);
    for (double width : {1.0, 2.0, 4.0, 7.0}) {
        renderer.setThicknessPx(width);
        auto const runs = colouredRuns(view->render());
        ASSERT_EQ(runs.size(), 2u) << "width " << width;
        // The band lies wholly inside the square. At width 4 the left run covers left to left + 3
        // and the right run right - 4 to right - 1.
        EXPECT_EQ(runs[0], std::make_pair(left, left + int(width) - 1)) << "width " << width;
        EXPECT_EQ(runs[1], std::make_pair(right - int(width), right - 1)) << "width " << width;
    }
    // The outline is drawn in the label's colour.
    EXPECT_EQ(view->colorAtPixel(view->render(), left,
                                 int(view->windowOf(scene.image->get(-1)->pixelToWorld({7.5, 7.5, 0})).y())),
              Eigen::Vector3i(255, 0, 0));

    // Zoomed in twice as far, the band keeps its width in screen pixels.
    Slice slice = view->view().glSlice().slice();
    // Halving the visible extent gives 20 pixels per texel. The square is then 160 pixels wide and
    // still fits the window, so both of its sides remain in the row.
    slice.setHalfSize(8.0, 8.0);
    view->view().glSlice().setSlice(slice);
    renderer.setThicknessPx(3.0);
    auto const zoomed = colouredRuns(view->render());
    ASSERT_EQ(zoomed.size(), 2u);
    EXPECT_EQ(zoomed[0].second - zoomed[0].first + 1, 3);
    // The view refers to the renderer by pointer, so it must let go before this local object is
    // destroyed.
    view->view().removeObject(&renderer);
}

TEST_F(GlIsolineRendererTest, IgnoringTheMatrixPlacesTheLabelMapInItsCentredFrame) {
    GlIsolineRenderer renderer(scene.labels->get(-1));
    renderer.setColors({{0, 1, 0, 1}});
    renderer.setIgnoreMatrix(true);
    // Look at the centred frame: the plane z = 0 around the origin, axes along the world's.
    Eigen::Matrix4d frame = Eigen::Matrix4d::Identity();
    frame(1, 1) = -1.0;
    frame(2, 2) = -1.0;
    view->view().glSlice().setSlice(Slice(frame, 16.0, 16.0));
    view->view().addObject(&renderer);
    QImage const picture = view->render();
    // Texel (4, 7) lies at centred x = -3.5 mm; its left border at x = -4 mm.
    auto const window = [&](double x, double y) { return view->windowOf(Eigen::Vector3d(x, y, 0.0)); };
    // The points lie 0.05 mm on either side of the border at x = -4, which is half a pixel at 10
    // pixels per millimetre, so they hit the last pixel outside and the first one inside. The
    // height of -0.45 is near the middle of the square, away from its corners.
    Eigen::Vector2d const inside = window(-3.95, -0.45);
    Eigen::Vector2d const outside = window(-4.05, -0.45);
    EXPECT_EQ(view->colorAtPixel(picture, int(inside.x()), int(inside.y())), Eigen::Vector3i(0, 255, 0));
    EXPECT_NE(view->colorAtPixel(picture, int(outside.x()), int(outside.y())), Eigen::Vector3i(0, 255, 0));
    view->view().removeObject(&renderer);
}

TEST_F(GlIsolineRendererTest, PixelStepsFollowTheViewportAndTheZoom) {
    Eigen::Matrix4d worldToTexture = Eigen::Matrix4d::Identity();
    worldToTexture.block<3, 3>(0, 0) = Eigen::Vector3d(0.1, 0.05, 1.0).asDiagonal();
    Eigen::Matrix4d ndcToWorld = Eigen::Matrix4d::Identity();
    ndcToWorld.block<3, 3>(0, 0) = Eigen::Vector3d(40.0, 30.0, 1.0).asDiagonal();
    auto const [x, y] = GlIsolineRenderer::texCoordsPerFragment(worldToTexture, ndcToWorld, 800, 600);
    // Normalised device coordinates span 2 across the viewport. In x one pixel is 2 / 800 * 40 =
    // 0.1 in the world, and times 0.1 this is 0.01 in texture coordinates. In y it is 2 / 600 * 30
    // * 0.05 = 0.005.
    EXPECT_TRUE(x.isApprox(Eigen::Vector3d(2.0 / 800 * 4.0, 0, 0)));
    EXPECT_TRUE(y.isApprox(Eigen::Vector3d(0, 2.0 / 600 * 1.5, 0)));
    ndcToWorld.block<3, 3>(0, 0) *= 0.5;  // zoomed in twice as far
    auto const [zx, zy] = GlIsolineRenderer::texCoordsPerFragment(worldToTexture, ndcToWorld, 800, 600);
    // Half the world extent over the same number of pixels halves the step, and this is what keeps
    // outline widths constant on screen.
    EXPECT_TRUE(zx.isApprox(0.5 * x));
    EXPECT_TRUE(zy.isApprox(0.5 * y));
}

TEST_F(GlIsolineRendererTest, NothingIsDrawnWhileHiddenOrWithoutLabelMap) {
    GlIsolineRenderer renderer(scene.labels->get(-1));
    renderer.setColors({{1, 0, 0, 1}});
    view->view().addObject(&renderer);
    // Shows first that the outline is there, since the empty results below would otherwise prove
    // nothing.
    ASSERT_EQ(colouredRuns(view->render()).size(), 2u);
    renderer.setVisible(false);
    EXPECT_TRUE(colouredRuns(view->render()).empty());
    // Made visible again, so that the missing label map is the sole reason for the empty picture
    // that follows.
    renderer.setVisible(true);
    renderer.setLabelMap(nullptr);
    EXPECT_TRUE(colouredRuns(view->render()).empty());
    view->view().removeObject(&renderer);
}
