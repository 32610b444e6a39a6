/*
 * Checks the arithmetic that links window pixels, world points, image pixels and panorama
 * coordinates; no picture is drawn. The free tests work on a view state taken from a volume view
 * with a fixed camera, or on a default-constructed one. The fixture tests share one gradient
 * volume in a 400 by 300 axial slice view and move the plane or the viewport, then read back
 * slice, pixel size and view state. A view state is fetched again after such a change, because it
 * is held by value.
 */
#include <gtest/gtest.h>

#include "host/testing/ImageFixtures.h"
#include "host/gui/views/GlCurvedView.h"
#include "host/gui/views/GlSliceView.h"
#include "host/gui/views/GlVolumeView.h"
#include "host/gui/views/ViewState.h"
#include "host/testing/ImageBuilders.h"

using namespace Kalvenor;

namespace {

// The state outlives the local view it was read from, so it has to carry its matrices and viewport
// itself. The viewport is neither square nor at the origin, so that a swapped axis or a dropped
// offset shows up in the tests.
GL::ViewState perspectiveState() {
    GlVolumeView view;
    view.setViewport(10, 20, 300, 200);
    // The rotation axis is normalized because Eigen's AngleAxis expects a unit vector; a tilted
    // axis makes all three world axes matter.
    view.setCamera(Eigen::Vector3d(1, 2, 3), 150.0,
                   Eigen::Quaterniond(Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, 2, -1).normalized())));
    return view.viewState();
}

}  // namespace

TEST(ViewStateTest, ProjectAndUnprojectAreInverse) {
    GL::ViewState const state = perspectiveState();
    for (Eigen::Vector3d const& world :
         {Eigen::Vector3d(1, 2, 3), Eigen::Vector3d(-20, 5, 40), Eigen::Vector3d(7, -9, 0)}) {
        // Starts as false, so the assertion passes only if project() itself reports success.
        bool ok = false;
        Eigen::Vector3d const window = state.project(world, &ok);
        ASSERT_TRUE(ok);
        // The window point goes back with the depth project() gave it; x and y alone would only
        // name a ray.
        EXPECT_TRUE(state.unproject(window).isApprox(world, 1e-7)) << world.transpose();
    }
    // The camera's target lands in the middle of the viewport, which starts at (10, 20).
    Eigen::Vector3d const center = state.project(Eigen::Vector3d(1, 2, 3));
    // Half of the 300-pixel width plus the viewport's left edge: 160. The height gives 20 + 100 =
    // 120 likewise.
    EXPECT_NEAR(center.x(), 10 + 150, 1e-9);
    EXPECT_NEAR(center.y(), 20 + 100, 1e-9);
}

// A default-constructed state has no usable viewport. The flag is set to true before both calls,
// so that each of them has to write false itself.
TEST(ViewStateTest, EmptyViewportReportsFailure) {
    GL::ViewState const state;
    bool ok = true;
    state.project(Eigen::Vector3d(1, 2, 3), &ok);
    EXPECT_FALSE(ok);
    ok = true;
    state.unproject(Eigen::Vector3d(1, 2, 0.5), &ok);
    EXPECT_FALSE(ok);
}

TEST(ViewStateTest, PixelIncrementsStepOnePixel) {
    GL::ViewState const state = perspectiveState();
    Eigen::Vector3d const world(3, -1, 8);
    // Under perspective, a pixel covers more world the farther away it lies, so the steps hold
    // only for the depth of the point passed in.
    auto const [stepX, stepY] = state.unprojectPixelIncrement(world);
    Eigen::Vector3d const window = state.project(world);
    // All three window components are compared, so a step must also keep the point's depth. The
    // tolerance is relative to the length of the window vector.
    EXPECT_TRUE(state.project(world + stepX).isApprox(window + Eigen::Vector3d::UnitX(), 1e-6));
    EXPECT_TRUE(state.project(world + stepY).isApprox(window + Eigen::Vector3d::UnitY(), 1e-6));
}

class SliceViewGeometryTest : public ::testing::Test {
protected:
    void SetUp() override {
        image = Testing::makeGradientVolume();
        // The viewport comes before the data, so the view has a size to fit the image into when it
        // arrives.
        view.setViewport(0, 0, 400, 300);
        view.setVisibleData(DataList({image.get()}));
    }
    // Declared before the view, which holds a plain pointer to it: members are destroyed in
    // reverse order, so the view goes first.
    std::unique_ptr<SharedImageSet> image = nullptr;
    GlSliceView view{GlSliceView::Axial};
};

TEST_F(SliceViewGeometryTest, SliceCornersAreTheViewportCorners) {
    GL::ViewState const state = view.viewState();
    Slice const& slice = view.glSlice().slice();
    // Corners run counter-clockwise from the bottom left, with window y pointing up. The zero
    // depths are fillers, since only x and y are compared.
    Eigen::Vector3d const expected[4] = {{0, 0, 0}, {400, 0, 0}, {400, 300, 0}, {0, 300, 0}};
    for (int i = 0; i < 4; ++i)
        EXPECT_LT((state.project(slice.corner(i)) - expected[i]).head<2>().norm(), 1e-9) << "corner " << i;
    // The plane passes through the image centre and follows the image's own axes.
    Eigen::Matrix4d const toWorld = image->matrixToWorld();
    // The translation column of the image's matrix is the image centre, not the corner of its
    // first pixel.
    EXPECT_TRUE(slice.center().isApprox(toWorld.block<3, 1>(0, 3), 1e-12));
    // The absolute value accepts a normal that points against the image's z axis, as the axial one
    // does.
    EXPECT_NEAR(std::abs(slice.normal().dot(toWorld.block<3, 1>(0, 2).normalized())), 1.0, 1e-12);
}

TEST_F(SliceViewGeometryTest, ViewportPositionsRoundTripThroughWorldAndImagePixels) {
    GL::ViewState const state = view.viewState();
    SharedImage const& frame = *image->get(-1);
    for (Eigen::Vector2d const& pixel :
         {Eigen::Vector2d(200, 150), Eigen::Vector2d(17.5, 280), Eigen::Vector2d(399, 0)}) {
        // Depth 0.5 lies on the slice plane itself, which the next check confirms through the
        // distance along the normal.
        Eigen::Vector3d const world = state.unproject(Eigen::Vector3d(pixel.x(), pixel.y(), 0.5));
        EXPECT_NEAR(view.glSlice().slice().normal().dot(world - view.glSlice().slice().center()), 0.0, 1e-6);
        EXPECT_TRUE(state.project(world).head<2>().isApprox(pixel, 1e-9));
        EXPECT_TRUE(frame.pixelToWorld(frame.worldToPixel(world)).isApprox(world, 1e-9));
    }
    // The viewport centre shows the image centre, whose pixel coordinate is half the size less half a pixel.
    Eigen::Vector3d const center = frame.worldToPixel(state.unproject(Eigen::Vector3d(200, 150, 0.5)));
    // Pixel centres have whole-number coordinates, so 32 x 24 x 16 pixels give 32 / 2 - 0.5 =
    // 15.5, then 11.5 and 7.5.
    EXPECT_TRUE(center.isApprox(Eigen::Vector3d(15.5, 11.5, 7.5), 1e-9)) << center.transpose();
}

TEST_F(SliceViewGeometryTest, ResizingRefitsTheImageUntilTheZoomIsSetFromOutside) {
    double const fitted = view.pixelSize();
    ASSERT_GT(fitted, 0.0);
    view.setViewport(0, 0, 200, 150);
    // Half the pixels in both directions show the same extent, so each one covers twice as much.
    EXPECT_NEAR(view.pixelSize(), 2.0 * fitted, 1e-12);
    // Moving the plane keeps it fitted; a slice of another size is a zoom and ends the fitting.
    Slice slice = view.glSlice().slice();
    slice.setCenter(slice.center() + slice.normal());
    view.glSlice().setSlice(slice);
    view.setViewport(0, 0, 400, 300);
    EXPECT_NEAR(view.pixelSize(), fitted, 1e-12);
    slice = view.glSlice().slice();
    // Halving both sides keeps the aspect ratio, so the pixel size halves exactly.
    slice.setHalfSize(0.5 * slice.halfWidth(), 0.5 * slice.halfHeight());
    view.glSlice().setSlice(slice);
    double const zoomed = view.pixelSize();
    EXPECT_NEAR(zoomed, 0.5 * fitted, 1e-12);
    // Only the width changes. With fitting ended, the pixel size stays and the wider viewport
    // shows more: 800 pixels give a half width of 400 pixel sizes.
    view.setViewport(0, 0, 800, 300);
    EXPECT_DOUBLE_EQ(view.pixelSize(), zoomed);
    EXPECT_NEAR(view.glSlice().slice().halfWidth(), 400 * zoomed, 1e-9);

    GL::ViewState const state = view.viewState();
    // A slice view projects in parallel, so a pixel step is the same at every depth, and the
    // variant without a point must agree with the one that takes it.
    auto const [orthoX, orthoY] = state.unprojectPixelIncrementOrtho();
    auto const [stepX, stepY] = state.unprojectPixelIncrement(view.glSlice().slice().center());
    EXPECT_TRUE(orthoX.isApprox(stepX, 1e-6));
    EXPECT_TRUE(orthoY.isApprox(stepY, 1e-6));
    EXPECT_NEAR(orthoX.norm(), zoomed, 1e-9);
}

TEST_F(SliceViewGeometryTest, SetSliceMovesThePlaneAndTakesItsZoom) {
    Slice slice = view.glSlice().slice();
    // The target lies off the plane and also sideways within it, so a move along the normal alone
    // would not pass.
    Eigen::Vector3d const target = slice.center() + 2.5 * slice.normal() + 3.0 * slice.axisX();
    slice.setCenter(target);
    slice.setHalfSize(10.0, 10.0);  // 20 mm across the 300-pixel height at most
    view.glSlice().setSlice(slice);
    EXPECT_TRUE(view.glSlice().slice().center().isApprox(target));
    // The square slice must fit whole: 20 / 400 = 0.05 across and 20 / 300 = 0.067 up, and the
    // larger wins. The half width then grows from 10 to about 13.3 to fill the viewport.
    EXPECT_NEAR(view.pixelSize(), 20.0 / 300.0, 1e-12);
    EXPECT_NEAR(view.glSlice().slice().halfWidth(), 200 * 20.0 / 300.0, 1e-9);
}

TEST_F(SliceViewGeometryTest, CurrentSliceFollowsThePlaneAlongTheImageAxis) {
    Slice const start = view.glSlice().slice();
    double const spacingZ = image->img(-1)->descriptor().spacing.z();
    // The axial normal is the image's -z; slice k of 16 has its centre at z = (k + 0.5 - 8) spacings.
    for (int k : {0, 5, 8, 15}) {
        Slice slice = start;
        // Each case starts from the first plane, so offsets do not add up. For k = 0 the shift is
        // +7.5 spacings along the normal, for k = 15 it is -7.5.
        slice.setCenter(start.center() - (k + 0.5 - 8.0) * spacingZ * start.normal());
        view.glSlice().setSlice(slice);
        EXPECT_EQ(view.glSlice().currentSlice(), k);
    }
    EXPECT_EQ(view.glSlice().imageData(), image.get());
    ASSERT_EQ(view.glSlice().activeRenderers().size(), 1u);
}

// The larger of the two scales is used, so the 70 mm curve fills only half of the 700-pixel width.
// The sweep vector has length 2 but gives a direction only: v = 5 raises z by 5.
TEST(CurvedViewTest, ViewportPixelsMapThroughThePanoramaToTheCurve) {
    GlCurvedView view;
    // An L-shaped polyline of 30 + 40 mm, swept along z with 10 mm above and below.
    view.setCurve({Eigen::Vector3d(0, 0, 5), Eigen::Vector3d(30, 0, 5), Eigen::Vector3d(30, 40, 5)},
                  Eigen::Vector3d(0, 0, 2), 10.0);
    view.setViewport(0, 0, 700, 100);
    EXPECT_DOUBLE_EQ(view.length(), 70.0);
    // 70 mm over 700 pixels, 20 mm over 100 pixels: 0.2 mm per pixel, centred on u = 35.
    Eigen::Vector2d const middle = view.viewportToPanoramaCoord(Eigen::Vector2d(350, 50));
    EXPECT_TRUE(middle.isApprox(Eigen::Vector2d(35, 0)));
    // Fifty pixels right of the middle and 25 above it: u = 35 + 50 * 0.2 = 45, v = 25 * 0.2 = 5.
    Eigen::Vector2d const high = view.viewportToPanoramaCoord(Eigen::Vector2d(400, 75));
    EXPECT_TRUE(high.isApprox(Eigen::Vector2d(45, 5)));
    // u = 35 uses up the 30 mm leg and goes 5 mm along the second one, to y = 5.
    EXPECT_TRUE(view.panoramaCoordToWorldCoords(middle).isApprox(Eigen::Vector3d(30, 5, 5)));
    EXPECT_TRUE(view.panoramaCoordToWorldCoords(high).isApprox(Eigen::Vector3d(30, 15, 10)));
    // Positions beyond an end of the curve stop at that end: u = -4 gives the first point and u =
    // 99 the last, while v still applies.
    EXPECT_TRUE(view.panoramaCoordToWorldCoords(Eigen::Vector2d(-4, 0)).isApprox(Eigen::Vector3d(0, 0, 5)));
    EXPECT_TRUE(
        view.panoramaCoordToWorldCoords(Eigen::Vector2d(99, -10)).isApprox(Eigen::Vector3d(30, 40, -5)));
    // The camera sees the panorama plane: its view state agrees with the panorama mapping.
    Eigen::Vector3d const unprojected = view.viewState().unproject(Eigen::Vector3d(400, 75, 0.5));
    // The view state's own space is the flat panorama, so x and y are u and v here, not a position
    // on the curve.
    EXPECT_TRUE(unprojected.head<2>().isApprox(high, 1e-9));
    // Without a curve there is nothing to map onto, and the result is the zero vector.
    EXPECT_TRUE(GlCurvedView().panoramaCoordToWorldCoords(Eigen::Vector2d(1, 1)).isZero());
}
