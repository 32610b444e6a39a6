/*
 * Checks helpers that find the pixel under a point, lay a circle into a slice plane, move slice
 * views to a common point and compute where the slice planes cross. The pixel and circle tests use
 * single views; the others share a fixture with a multi-view display of a small generated image.
 * Targets are chosen in pixel coordinates, turned into world points and handed to the helper,
 * after which plane centres and normals are read back from the views. Centring can be animated,
 * and then the event loop has to run before the views are read.
 */
#include <QCoreApplication>
#include <QElapsedTimer>
#include <cmath>
#include <vector>

#include "SegToolsTestSupport.h"
#include "host/gui/drawables/GlCircle.h"
#include "host/gui/input/Animations.h"
#include "host/gui/views/GlSliceView.h"
#include "host/gui/views/GlVolumeView.h"
#include "host/gui/views/ImageView2D.h"
#include "host/gui/views/InteractiveView.h"
#include "host/gui/widgets/DisplayWidgetMulti.h"
#include "host/gui/widgets/DisplayWidgetMultiAdapter.h"
#include "seg/tools/ViewUtils.h"

using namespace Kalvenor;
using namespace Kalvenor::SegTesting;

namespace {

/// An 8-bit label image of 6 x 4 x 3 pixels holding x + 10 y + 100 z, with a turned matrix.
std::unique_ptr<SharedImage> makeLabels() {
    ImageDescriptor descriptor(UnsignedByte, 6, 4, 3);
    // Unequal spacing together with the turned matrix makes a mixed-up axis or a forgotten
    // transform hit a different pixel.
    descriptor.setSpacing(Eigen::Vector3d(0.5, 0.75, 1.25), true);
    auto values = std::make_unique<TypedImage<unsigned char>>(descriptor);
    // Each pixel gets its own value, and the largest, 5 + 30 + 200 = 235 at (5, 3, 2), still fits
    // into 8 bits.
    for (int z = 0; z < 3; ++z)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x) values->setValue((unsigned char)(x + 10 * y + 100 * z), x, y, z);
    auto image = std::make_unique<SharedImage>(std::unique_ptr<MemImage>(std::move(values)));
    image->setMatrix(Testing::nonIdentityMatrix(1));
    return image;
}

Eigen::Vector3d centreOf(InteractiveView* view) {
    // The cast is unchecked: the view must hold a GlSliceView, as the display's slice and 2D views
    // are taken to do here.
    return static_cast<GlSliceView*>(view->glView())->glSlice().slice().center();
}

/// Whether the view's plane passes through `target` and its centre moved from `before` along the
/// plane's normal only (the view kept its framing).
bool movedThrough(InteractiveView* view, Eigen::Vector3d const& target, Eigen::Vector3d const& before) {
    Eigen::Vector3d const normal = static_cast<GlSliceView*>(view->glView())->glSlice().slice().normal();
    Eigen::Vector3d const moved = centreOf(view) - before;
    // The first part is the target's distance from the plane. The second removes the share of the
    // move along the normal and requires the rest to vanish: with normal (0, 0, 1), a move of (0,
    // 0, 4) passes and (1, 0, 4) leaves a length of 1 and fails.
    return std::abs((target - centreOf(view)).dot(normal)) < 1e-9 &&
           (moved - moved.dot(normal) * normal).norm() < 1e-9;
}

/// Runs the event loop until `done` holds or two seconds pass.
template <typename Done>
bool waitFor(Done done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 2000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Asked once more after the loop, so a condition met in the last round still counts; `done`
    // must therefore be repeatable without side effects.
    return done();
}

class DisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        scene = makeImageAndLabels({20, 16, 12}, {1.0, 1.0, 1.5}, 1);
        display.resize(900, 600);
        // Only the image is shown. The centring test relies on the labels not being visible in any
        // view.
        display.setVisibleData(DataList({scene.image.get()}));
        for (InteractiveView* view : display.views()) view->syncViewport();
    }

    // Declared before the display, so it is destroyed after it and the image outlives the views
    // that show it.
    ImageAndLabels scene;
    DisplayWidgetMulti display;
};

}  // namespace

TEST(ViewUtilsTest, ValueUnderAPointComesFromTheNearestPixel) {
    auto const labels = makeLabels();
    GlView view;
    struct Case {
        Eigen::Vector3d pixel;  // continuous pixel coordinates, centres at integers
        std::optional<unsigned char> value;
    };
    // Points round to the nearest centre: (2.4, 1.45, 0.6) belongs to pixel (2, 1, 1), which holds
    // 2 + 10 + 100 = 112. An image of width 6 reaches from -0.5 up to, but not including, 5.5.
    Case const cases[] = {
        {{2.0, 1.0, 1.0}, 112},          {{2.4, 1.45, 0.6}, 112},
        {{5.0, 3.0, 2.0}, 235},                                             // the last pixel
        {{5.49, 0.0, 0.0}, 5},           {{5.5, 0.0, 0.0}, std::nullopt},   // w - 0.5 lies outside
        {{-0.4, 0.0, 0.0}, 0},           {{-0.6, 0.0, 0.0}, std::nullopt},  // left of the first pixel
        {{0.0, 3.6, 0.0}, std::nullopt}, {{0.0, 0.0, -0.51}, std::nullopt},
    };
    for (Case const& c : cases) {
        Eigen::Vector3d const world = labels->pixelToWorld(c.pixel);
        EXPECT_EQ(Seg::getValueAt(*labels, view, world), c.value) << c.pixel.transpose();
        auto const coordinates = Seg::getPixelCoordinatesAt(*labels, view, world);
        // Coordinates are returned even for points outside the image, where the value is absent.
        ASSERT_TRUE(coordinates);
        // These coordinates count from the pixel's corner, so a centre at 2.0 comes back as 2.5.
        EXPECT_TRUE(coordinates->isApprox(c.pixel + Eigen::Vector3d::Constant(0.5), 1e-9));
    }

    // The point asked for lies well inside the image, so only the pixel type can explain the
    // missing value.
    SharedImage wide(ImageDescriptor(UnsignedShort, 4, 4, 1));
    EXPECT_EQ(Seg::getValueAt(wide, view, wide.pixelToWorld({1, 1, 0})), std::nullopt) << "16-bit images";
}

TEST(ViewUtilsTest, VolumeViewsReadBehindTheFirstSurfaceAndNothingWhenTheRayMisses) {
    // A cube of label 9 in the middle of an empty label volume.
    Testing::ImageSetOptions options;
    options.pixelType = UnsignedByte;
    options.dims = {20, 20, 20};
    options.spacing = {1.0, 1.0, 1.0};
    options.modality = Data::LABEL;
    auto labels = Testing::makeImageSet(options);
    auto& values = static_cast<TypedImage<unsigned char>&>(*labels->mem(-1));
    // The cube covers 6 to 13 on each axis, which centres it in the 20 pixels and leaves an empty
    // margin around it.
    for (int z = 6; z < 14; ++z)
        for (int y = 6; y < 14; ++y)
            for (int x = 6; x < 14; ++x) values.setValue(9, x, y, z);
    GlVolumeView view;
    view.setViewport(0, 0, 200, 200);
    view.setVisibleData(DataList({labels.get()}));

    // The middle of the 200 x 200 viewport, where the ray meets the cube; (2, 2) below is close to
    // a corner and passes it by.
    Eigen::Vector3d const underCentre = Seg::worldPointAt(view, Eigen::Vector2d(100, 100));
    EXPECT_EQ(Seg::getValueAt(*labels->get(-1), view, underCentre), std::optional<unsigned char>(9));
    Eigen::Vector3d const underCorner = Seg::worldPointAt(view, Eigen::Vector2d(2, 2));
    // Unlike with the plain view above, a miss in a volume view gives no coordinates at all.
    EXPECT_EQ(Seg::getPixelCoordinatesAt(*labels->get(-1), view, underCorner), std::nullopt);
    EXPECT_EQ(Seg::getValueAt(*labels->get(-1), view, underCorner), std::nullopt);
}

TEST(ViewUtilsTest, CircleLiesInTheViewPlaneAndKeepsItsRadius) {
    auto scene = makeImageAndLabels({20, 16, 12}, {1.0, 1.0, 1.5}, 2);
    GlSliceView view(GlSliceView::Coronal);
    view.setViewport(0, 0, 300, 200);
    view.setVisibleData(DataList({scene.image.get()}));
    GlCircle circle;
    circle.setRadius(4.0);
    // Shifted away from the slice centre, so a circle merely placed at that centre would fail.
    Eigen::Vector3d const centre = view.glSlice().slice().center() + Eigen::Vector3d(0.3, -0.2, 0.1);
    Seg::showCircleOnView(circle, view, centre);
    EXPECT_TRUE(circle.center().isApprox(centre));
    EXPECT_DOUBLE_EQ(circle.radius(), 4.0);
    // The axis vectors carry the radius as their length, so they have to be scaled and not left as
    // unit directions.
    EXPECT_NEAR(circle.axisB().norm(), 4.0, 1e-9);
    Eigen::Vector3d const normal = view.glSlice().slice().normal();
    // Both axes perpendicular to the normal put the circle into the view plane; perpendicular to
    // each other, they keep it from being skewed.
    EXPECT_NEAR(circle.axisA().dot(normal), 0.0, 1e-9);
    EXPECT_NEAR(circle.axisB().dot(normal), 0.0, 1e-9);
    EXPECT_NEAR(circle.axisA().dot(circle.axisB()), 0.0, 1e-9);
}

TEST_F(DisplayTest, CentringMovesTheOtherSliceViewsAtOnce) {
    Eigen::Vector3d const target = scene.image->get(-1)->pixelToWorld({5, 4, 3});
    InteractiveView* axial = display.viewSlice(0);
    Eigen::Vector3d const axialBefore = centreOf(axial);
    Eigen::Vector3d const flatBefore =
        static_cast<GlSliceView*>(display.view2D(0)->glView())->glSlice().slice().center();

    // The view to leave out may be named by its view, its GL view or one of its objects.
    void const* const leftOutForms[] = {static_cast<GUI::View*>(axial), axial->glView()};
    for (void const* leftOut : leftOutForms) {
        Eigen::Vector3d const coronalBefore = centreOf(display.viewSlice(1));
        Eigen::Vector3d const sagittalBefore = centreOf(display.viewSlice(2));
        // Without animation the views have moved by the time the call returns, so they can be read
        // directly.
        Seg::centerSliceViewsAt(DisplayWidgetMultiAdapter(&display), target, leftOut, false,
                                scene.image.get());
        EXPECT_TRUE(movedThrough(display.viewSlice(1), target, coronalBefore));
        EXPECT_TRUE(movedThrough(display.viewSlice(2), target, sagittalBefore));
        EXPECT_TRUE(centreOf(axial).isApprox(axialBefore, 1e-9));
        EXPECT_TRUE(static_cast<GlSliceView*>(display.view2D(0)->glView())
                        ->glSlice()
                        .slice()
                        .center()
                        .isApprox(flatBefore))
            << "2D views are not linked";
        // Moves the views away from the target again. Otherwise the second round would start with
        // them already there and pass without any movement.
        Seg::centerSliceViewsAt(DisplayWidgetMultiAdapter(&display), axialBefore, nullptr, false, nullptr);
    }

    // Views that do not show the data stay where they are.
    Eigen::Vector3d const coronalBefore = centreOf(display.viewSlice(1));
    // The last argument limits the move to views showing that data, and none shows the labels;
    // null, as used above, sets no limit.
    Seg::centerSliceViewsAt(DisplayWidgetMultiAdapter(&display), target, nullptr, false, scene.labels.get());
    EXPECT_TRUE(centreOf(display.viewSlice(1)).isApprox(coronalBefore, 1e-9));
}

TEST_F(DisplayTest, ANewCentringReplacesOneStillRunning) {
    Eigen::Vector3d const first = scene.image->get(-1)->pixelToWorld({3, 3, 3});
    Eigen::Vector3d const second = scene.image->get(-1)->pixelToWorld({15, 12, 8});
    Animations::UniqueId const id(&display, "");
    std::vector<Eigen::Vector3d> before;
    // Taken before the first centring, so any sideways shift left behind by the interrupted
    // animation shows up at the end.
    for (int i = 0; i < 3; ++i) before.push_back(centreOf(display.viewSlice(i)));
    Seg::centerSliceViewsAt(DisplayWidgetMultiAdapter(&display), first, nullptr, true, nullptr);
    // Confirms that the first move is still under way; otherwise the second call would have
    // nothing to replace.
    EXPECT_TRUE(Animations::isRunning(id));
    Seg::centerSliceViewsAt(DisplayWidgetMultiAdapter(&display), second, nullptr, true, nullptr);
    ASSERT_TRUE(waitFor([&] { return !Animations::isRunning(id); }));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(movedThrough(display.viewSlice(i), second, before[std::size_t(i)])) << "view " << i;
}

TEST_F(DisplayTest, IntersectionOfTheSlicePlanes) {
    Eigen::Vector3d const target = scene.image->get(-1)->pixelToWorld({7, 5, 9});
    // Puts all three slice planes through the target, which makes it their only common point.
    Seg::centerSliceViewsAt(DisplayWidgetMultiAdapter(&display), target, nullptr, false, nullptr);
    auto const crossing = Seg::getIntersection(DisplayWidgetMultiAdapter(&display));
    ASSERT_TRUE(crossing);
    EXPECT_TRUE(crossing->isApprox(target, 1e-9));

    EXPECT_EQ(Seg::getIntersection(DisplayWidgetMultiAdapter()), std::nullopt) << "no slice views";

    // The first two planes made parallel: no defined crossing.
    auto* coronal = static_cast<GlSliceView*>(display.viewSlice(1)->glView());
    auto* axial = static_cast<GlSliceView*>(display.viewSlice(0)->glView());
    // Coronal and axial now share one plane, so the third plane cuts them in a line and no single
    // point is left.
    coronal->glSlice().setSlice(axial->glSlice().slice());
    EXPECT_EQ(Seg::getIntersection(DisplayWidgetMultiAdapter(&display)), std::nullopt);
}
