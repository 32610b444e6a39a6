#include <gtest/gtest.h>

#include <QColor>
#include <algorithm>
#include <memory>
#include <vector>

#include "host/data/component/DisplayOptions2d.h"
#include "host/data/component/LabelDataComponent.h"
#include "host/data/geometry/Mesh.h"
#include "host/data/image/TypedImage.h"
#include "host/gui/drawables/GlLine.h"
#include "host/gui/drawables/GlMesh.h"
#include "host/gui/views/GlCurvedView.h"
#include "host/gui/views/GlSliceRendererImage.h"
#include "host/gui/views/GlSliceView.h"
#include "host/gui/views/GlVolumeView.h"
#include "host/gui/views/ImageDrawProgram.h"
#include "host/gui/views/OffscreenViewRenderer.h"
#include "host/testing/GlTest.h"
#include "host/testing/ImageBuilders.h"
#include "host/testing/ImageFixtures.h"
#include "host/testing/MeshBuilders.h"

using namespace Kalvenor;

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;

class ViewRenderingTest : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        image = Testing::makeGradientVolume();
        ImageDrawProgram::displayOptions(*image).setWindowLevel(100.0, 50.0);
    }

    /// The grey value drawn where the view shows the centre of an image pixel.
    int greyAt(QImage const& picture, GlView const& view, Eigen::Vector3d const& pixel) {
        Eigen::Vector3d const window = view.viewState().project(image->get(-1)->pixelToWorld(pixel));
        // Image rows run top-down, window rows bottom-up.
        return qRed(picture.pixel(int(window.x()), kHeight - 1 - int(window.y())));
    }

    std::unique_ptr<SharedImageSet> image;
    OffscreenViewRenderer renderer;
};

}  // namespace

TEST_F(ViewRenderingTest, SliceViewShowsTheImageThroughItsWindow) {
    GlSliceView view(GlSliceView::Axial);
    view.setViewport(0, 0, kWidth, kHeight);
    view.setVisibleData(DataList({image.get()}));
    // Put the plane through slice 4, which holds the bright cube.
    Slice slice = view.glSlice().slice();
    slice.setCenter(image->get(-1)->pixelToWorld(Eigen::Vector3d(15.5, 11.5, 4.0)));
    view.glSlice().setSlice(slice);

    QImage const picture = renderer.render(view, kWidth, kHeight);
    ASSERT_FALSE(picture.isNull());
    // Values rise along x as 100 x / 31; the window maps 0..100 onto black..white.
    for (int x : {4, 12, 20, 28}) {
        double const expected = 255.0 * (100.0 * x / 31.0) / 100.0;
        EXPECT_NEAR(greyAt(picture, view, Eigen::Vector3d(x, 16, 4)), expected, 3.0) << "x " << x;
    }
    EXPECT_EQ(greyAt(picture, view, Eigen::Vector3d(8, 6, 4)), 255);
    // Outside the image nothing is drawn: the corners of the viewport lie beyond it.
    EXPECT_EQ(qRed(picture.pixel(0, 0)), 0);

    // A narrower window saturates more of the gradient.
    ImageDrawProgram::displayOptions(*image).setWindowLevel(20.0, 10.0);
    QImage const narrow = renderer.render(view, kWidth, kHeight);
    EXPECT_EQ(greyAt(narrow, view, Eigen::Vector3d(12, 16, 4)), 255);
    EXPECT_NEAR(greyAt(narrow, view, Eigen::Vector3d(3, 16, 4)), 255.0 * (100.0 * 3 / 31.0) / 20.0, 3.0);
}

namespace {

/// A volume whose values step by 20 from slice to slice along one axis (10, 30, 50, ...) and are
/// even across it, so that the grey a slice view draws tells the slice it shows.
struct SteppedVolume {
    char const* name;
    GlSliceView::Orientation orientation;
    int axis;  // the image axis the orientation runs across
    Eigen::Vector3i dims;
    Eigen::Vector3d spacing;
    bool turned;  // a non-identity matrix: the image lies obliquely in the world
};

std::unique_ptr<SharedImageSet> makeSteppedVolume(SteppedVolume const& c) {
    Testing::ImageSetOptions options;
    options.dims = c.dims;
    options.spacing = c.spacing;
    options.identityMatrix = !c.turned;
    auto image = Testing::makeImageSet(options);
    auto& values = static_cast<TypedImage<float>&>(*image->mem(-1));
    for (int z = 0; z < c.dims.z(); ++z)
        for (int y = 0; y < c.dims.y(); ++y)
            for (int x = 0; x < c.dims.x(); ++x)
                values.setValue(10.0f + 20.0f * float(Eigen::Vector3i(x, y, z)[c.axis]), x, y, z);
    image->get(-1)->setDirtyMem();
    double const top = 20.0 * c.dims[c.axis];
    ImageDrawProgram::displayOptions(*image).setWindowLevel(top, 0.5 * top);
    return image;
}

}  // namespace

TEST_F(ViewRenderingTest, AFittedSliceViewShowsOneWholeSliceTheOneItsPlaneNames) {
    // Views fit their plane through the image's centre, which lies between two slices for even counts.
    std::vector<SteppedVolume> const cases = {
        {"axial, even", GlSliceView::Axial, 2, {6, 5, 8}, {1.0, 1.0, 1.0}, false},
        {"axial, odd", GlSliceView::Axial, 2, {6, 5, 7}, {1.0, 1.0, 1.0}, false},
        {"coronal, even", GlSliceView::Coronal, 1, {6, 8, 5}, {0.6, 0.9, 1.7}, false},
        {"sagittal, even", GlSliceView::Sagittal, 0, {8, 5, 6}, {0.6, 0.9, 1.7}, false},
        {"axial, even, oblique pose", GlSliceView::Axial, 2, {6, 5, 8}, {0.6, 0.9, 1.7}, true},
        {"coronal, odd, oblique pose", GlSliceView::Coronal, 1, {6, 9, 5}, {0.6, 0.9, 1.7}, true},
        {"sagittal, even, oblique pose", GlSliceView::Sagittal, 0, {8, 5, 6}, {1.3, 0.9, 0.6}, true},
    };
    for (SteppedVolume const& c : cases) {
        SCOPED_TRACE(c.name);
        image = makeSteppedVolume(c);
        GlSliceView view(c.orientation);
        view.setViewport(0, 0, kWidth, kHeight);
        view.setVisibleData(DataList({image.get()}));
        int const shown = view.glSlice().currentSlice();
        int const count = c.dims[c.axis];
        EXPECT_TRUE(shown == count / 2 || shown == (count - 1) / 2) << "slice " << shown;
        ASSERT_TRUE(view.glSlice().voxelSlice().has_value());
        EXPECT_EQ(view.glSlice().voxelSlice()->axis(), c.axis);

        QImage const picture = renderer.render(view, kWidth, kHeight);
        ASSERT_FALSE(picture.isNull());
        double const expected = 255.0 * (10.0 + 20.0 * shown) / (20.0 * count);
        // Across the middle of the view, all inside the image: one value, that of the slice shown.
        for (int x : {kWidth / 2 - 30, kWidth / 2, kWidth / 2 + 30})
            EXPECT_NEAR(qRed(picture.pixel(x, kHeight / 2)), expected, 2.0) << "x " << x;
        image.reset();
    }
}

TEST_F(ViewRenderingTest, ObjectsAreDrawnOverTheImage) {
    GlSliceView view(GlSliceView::Axial);
    view.setViewport(0, 0, kWidth, kHeight);
    view.setVisibleData(DataList({image.get()}));
    Slice const& slice = view.glSlice().slice();
    GlLine line(slice.corner(0), slice.corner(2));
    line.setColor(Eigen::Vector3d(0, 1, 0));
    view.addObject(&line);
    QImage const picture = renderer.render(view, kWidth, kHeight);
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(line.view(), &view);
    // The diagonal from the bottom-left to the top-right corner passes the middle of the view.
    bool green = false;
    for (int dx = -2; dx <= 2 && !green; ++dx)
        for (int dy = -2; dy <= 2 && !green; ++dy) {
            QRgb const colour = picture.pixel(kWidth / 2 + dx, kHeight / 2 + dy);
            green = qGreen(colour) == 255 && qRed(colour) == 0;
        }
    EXPECT_TRUE(green);
    view.removeObject(&line);
}

TEST_F(ViewRenderingTest, VolumeViewProjectsTheBrightestValues) {
    GlVolumeView view;
    view.setViewport(0, 0, kWidth, kHeight);
    view.setVisibleData(DataList({image.get()}));
    QImage const picture = renderer.render(view, kWidth, kHeight);
    ASSERT_FALSE(picture.isNull());
    int brightest = 0, darkest = 255;
    for (int y = 0; y < kHeight; y += 4)
        for (int x = 0; x < kWidth; x += 4) {
            brightest = std::max(brightest, qRed(picture.pixel(x, y)));
            darkest = std::min(darkest, qRed(picture.pixel(x, y)));
        }
    EXPECT_EQ(brightest, 255);
    EXPECT_EQ(darkest, 0);

    // The cube is the first thing the ray through its projected centre meets.
    Eigen::Vector3d const cube = image->get(-1)->pixelToWorld(Eigen::Vector3d(8, 6, 4));
    Eigen::Vector3d const window = view.viewState().project(cube);
    auto const hit = view.firstHitpointLocation(Eigen::Vector2i(int(window.x()), int(window.y())), 5);
    ASSERT_TRUE(hit.has_value());
    Eigen::Vector3d const hitPixel = image->get(-1)->worldToPixel(*hit);
    EXPECT_LE((hitPixel - Eigen::Vector3d(8, 6, 4)).cwiseAbs().maxCoeff(), 3.5) << hitPixel.transpose();
    EXPECT_FALSE(view.firstHitpointLocation(Eigen::Vector2i(0, 0), 2).has_value());
}

TEST_F(ViewRenderingTest, CurvedViewShowsTheImageAlongItsSurface) {
    SharedImage const& frame = *image->get(-1);
    // A straight "curve" along the image's x axis through row 16 of slice 4, swept along its y axis.
    Eigen::Vector3d const start = frame.pixelToWorld(Eigen::Vector3d(0, 16, 4));
    Eigen::Vector3d const end = frame.pixelToWorld(Eigen::Vector3d(31, 16, 4));
    Eigen::Vector3d const up = frame.pixelToWorld(Eigen::Vector3d(0, 17, 4)) - start;
    GlCurvedView view;
    view.setViewport(0, 0, kWidth, kHeight);
    view.setCurve({start, end}, up, 2.0);
    view.setVisibleData(DataList({image.get()}));
    QImage const picture = renderer.render(view, kWidth, kHeight);
    ASSERT_FALSE(picture.isNull());
    for (int x : {4, 20, 28}) {
        // Find the viewport pixel of image column x on the middle line of the panorama.
        double const u = (end - start).norm() * x / 31.0;
        Eigen::Vector2d pixel = Eigen::Vector2d(kWidth / 2.0, kHeight / 2.0);
        pixel.x() += (u - 0.5 * view.length()) / (view.viewportToPanoramaCoord(Eigen::Vector2d(1, 0)) -
                                                  view.viewportToPanoramaCoord(Eigen::Vector2d(0, 0)))
                                                     .x();
        EXPECT_TRUE(view.panoramaCoordToWorldCoords(view.viewportToPanoramaCoord(pixel))
                        .isApprox(frame.pixelToWorld(Eigen::Vector3d(x, 16, 4)), 1e-6));
        int const grey = qRed(picture.pixel(int(pixel.x()), kHeight - 1 - int(pixel.y())));
        EXPECT_NEAR(grey, 255.0 * (100.0 * x / 31.0) / 100.0, 6.0) << "x " << x;
    }
}

namespace {

/// Stands in for a plug-in's label-map renderer: draws nothing, counts its draws and instances.
class CountingLabelRenderer : public GlObject {
public:
    CountingLabelRenderer(SharedImageSet& labelMap, int& alive) : labelMap(labelMap), m_alive(alive) {
        ++m_alive;
    }
    ~CountingLabelRenderer() override { --m_alive; }
    void draw(GlView const&) override { ++draws; }

    SharedImageSet& labelMap;
    int draws = 0;

private:
    int& m_alive;
};

/// An all-zero label map on the grid of the gradient volume.
std::unique_ptr<SharedImageSet> makeLabelMap() {
    Testing::ImageSetOptions options;
    options.dims = {32, 24, 16};
    options.pixelType = 5121;
    options.modality = Data::LABEL;
    return Testing::makeImageSet(options);
}

}  // namespace

TEST_F(ViewRenderingTest, LabelMapsAreDrawnByTheLabelMapRendererAfterTheImages) {
    auto labels = makeLabelMap();
    GlSliceView view(GlSliceView::Axial);
    view.setViewport(0, 0, kWidth, kHeight);
    DataList const labelsFirst({labels.get(), image.get()});
    view.setVisibleData(labelsFirst);
    // Without a renderer both sets are grey images, drawn in the order given.
    ASSERT_EQ(view.glSlice().activeRenderers().size(), 2u);
    EXPECT_EQ(view.glSlice().imageData(), labels.get());

    int alive = 0;
    int made = 0;
    auto const counting = [&](SharedImageSet& labelMap) -> std::unique_ptr<GlObject> {
        ++made;
        return std::make_unique<CountingLabelRenderer>(labelMap, alive);
    };
    view.setLabelMapRendererFactory(counting);
    std::vector<GlObject*> renderers = view.glSlice().activeRenderers();
    ASSERT_EQ(renderers.size(), 2u);
    auto const* grey = dynamic_cast<GlSliceRendererImage const*>(renderers[0]);
    auto* overlay = dynamic_cast<CountingLabelRenderer*>(renderers[1]);
    ASSERT_TRUE(grey && overlay);
    EXPECT_EQ(grey->image(), image.get());
    EXPECT_EQ(&overlay->labelMap, labels.get());
    EXPECT_EQ(view.glSlice().imageData(), image.get()) << "the plane follows the image, not its label map";
    ASSERT_FALSE(renderer.render(view, kWidth, kHeight).isNull());
    EXPECT_EQ(overlay->draws, 1);

    // Renderers of label maps still shown are kept; a label map alone is drawn by its renderer too.
    view.setVisibleData(labelsFirst);
    view.setVisibleData(DataList({labels.get()}));
    EXPECT_EQ(made, 1);
    EXPECT_EQ(view.glSlice().activeRenderers(), std::vector<GlObject*>{overlay});
    EXPECT_EQ(view.glSlice().imageData(), labels.get());

    // A renderer that cannot draw a label map leaves it grey; the earlier renderer goes first.
    view.setLabelMapRendererFactory([](SharedImageSet&) { return std::unique_ptr<GlObject>(); });
    EXPECT_EQ(alive, 0);
    renderers = view.glSlice().activeRenderers();
    ASSERT_EQ(renderers.size(), 1u);
    ASSERT_NE(dynamic_cast<GlSliceRendererImage const*>(renderers[0]), nullptr);
    EXPECT_EQ(static_cast<GlSliceRendererImage const*>(renderers[0])->image(), labels.get());
}

TEST_F(ViewRenderingTest, VolumeViewDrawsLabelMapsInTheirColoursOverTheImage) {
    auto labels = makeLabelMap();
    GlVolumeView view;
    view.setViewport(0, 0, kWidth, kHeight);
    view.setVisibleData(DataList({image.get()}));
    QImage const imageAlone = renderer.render(view, kWidth, kHeight);
    // Without labels the label map adds nothing.
    view.setVisibleData(DataList({labels.get(), image.get()}));
    EXPECT_EQ(view.volumeData().back().first, labels.get()) << "label maps are drawn after the images";
    EXPECT_EQ(renderer.render(view, kWidth, kHeight), imageAlone);

    // Labelled everywhere with label 3: the middle of the view takes label 3's colour.
    auto& values = dynamic_cast<TypedImage<unsigned char>&>(*labels->mem(-1));
    std::fill(values.pointer(), values.pointer() + 32 * 24 * 16, static_cast<unsigned char>(3));
    labels->get(-1)->setDirtyMem();
    auto const chroma = [](Eigen::Vector3d const& rgb) { return Eigen::Vector3d(rgb.array() - rgb.mean()); };
    Eigen::Vector3d const expected = chroma(LabelDataComponent::defaultLabelConfig(3).color.head<3>());
    QRgb const middle = renderer.render(view, kWidth, kHeight).pixel(kWidth / 2, kHeight / 2);
    Eigen::Vector3d const seen = chroma(Eigen::Vector3d(qRed(middle), qGreen(middle), qBlue(middle)) / 255.0);
    EXPECT_GT(seen.normalized().dot(expected.normalized()), 0.95);
    EXPECT_GT(seen.norm(), 0.3 * expected.norm());

    // A label hidden in the label map's configuration is passed through.
    auto* component = labels->components().add(std::make_unique<LabelDataComponent>(*labels));
    component->setVisibility2d(3, false);
    EXPECT_EQ(renderer.render(view, kWidth, kHeight), imageAlone);

    // Alone, the label map is drawn in its colours too.
    component->setVisibility2d(3, true);
    view.setVisibleData(DataList({labels.get()}));
    QRgb const alone = renderer.render(view, kWidth, kHeight).pixel(kWidth / 2, kHeight / 2);
    EXPECT_GT(chroma(Eigen::Vector3d(qRed(alone), qGreen(alone), qBlue(alone)) / 255.0).dot(expected), 0.0);
}

// Meshes among the data are drawn as lit surfaces, placed by their own pose, and the camera is
// fitted to them; a mesh that leaves the data is no longer drawn.
TEST_F(ViewRenderingTest, VolumeViewDrawsMeshesAmongTheData) {
    auto cube = Testing::makeCube(Eigen::Vector3d(2.0, -1.0, 4.0), 6.0);
    cube->setMatrixToWorld(Testing::nonIdentityMatrix(1));
    GlVolumeView view;
    view.setViewport(0, 0, kWidth, kHeight);
    view.setVisibleData(DataList({cube.get()}));
    ASSERT_EQ(view.meshDrawables().size(), 1u);
    EXPECT_EQ(view.meshDrawables()[0]->mesh(), cube.get());
    Eigen::Vector3d const centre =
        (Testing::nonIdentityMatrix(1) * Eigen::Vector4d(2.0, -1.0, 4.0, 1.0)).head<3>();
    EXPECT_LT((view.target() - centre).norm(), 1e-9);

    QImage const withMesh = renderer.render(view, kWidth, kHeight);
    ASSERT_FALSE(withMesh.isNull());
    // The surface fills the middle of the view and leaves the corners empty.
    EXPECT_GT(qRed(withMesh.pixel(kWidth / 2, kHeight / 2)), 40);
    EXPECT_EQ(withMesh.pixel(2, 2), qRgb(0, 0, 0));

    // Shown with an image, the mesh still appears over its projection.
    view.setVisibleData(DataList({image.get()}));
    QImage const imageAlone = renderer.render(view, kWidth, kHeight);
    view.setVisibleData(DataList({image.get(), cube.get()}));
    EXPECT_NE(renderer.render(view, kWidth, kHeight), imageAlone);

    view.setVisibleData(DataList({image.get()}));
    EXPECT_TRUE(view.meshDrawables().empty());
    EXPECT_EQ(renderer.render(view, kWidth, kHeight), imageAlone);
}
