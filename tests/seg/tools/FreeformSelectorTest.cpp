/*
 * Drives the freeform selector with made-up mouse events and checks the mask it cuts. World points
 * are projected to window positions and handed straight to the selector's manipulator: a left
 * press starts an outline, moves add points, and the release closes it and produces a byte image
 * with 0 inside and 255 outside. Each test first calls start, which shows an image, enables the
 * selector and counts its signals. The remaining tests cover the cases in which input must be
 * ignored or an outline must survive.
 */
#include <QMouseEvent>
#include <set>

#include "SegToolsTestSupport.h"
#include "host/data/mask/ExplicitMask.h"
#include "host/gui/views/GlSliceView.h"
#include "host/gui/views/ImageView2D.h"
#include "host/gui/widgets/DisplayWidgetMulti.h"
#include "seg/tools/FreeformSelector.h"

using namespace Kalvenor;
using namespace Kalvenor::SegTesting;
using Seg::FreeformSelector;

namespace {

/// A display showing an image, with a selector on it.
class FreeformSelectorTest : public SegGlTest {
protected:
    // The size is set and the viewports are synchronised before any event is sent, because the
    // window positions in send are computed from each view's state.
    void show(SharedImageSet& image) {
        display.resize(900, 600);
        display.setVisibleData(DataList({&image}));
        for (InteractiveView* view : display.views()) view->syncViewport();
    }

    /// Sends a mouse event at the window position of a world point to the selector.
    bool send(GlView const& view, QEvent::Type type, Qt::MouseButton button, Eigen::Vector3d const& world) {
        // Rounded to whole pixels as a real mouse would report them, so a point can be off by up
        // to half a pixel in x and y. The checks on the cut image leave a margin for this.
        Eigen::Vector2d const position = view.viewState().project(world).head<2>();
        // The fourth argument is the set of buttons held after the event, which is why a release
        // reports none. The result tells whether the selector took the event.
        QMouseEvent event(type, QPointF(std::round(position.x()), std::round(position.y())), button,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : button, Qt::NoModifier);
        return selector.manipulator()->sceneEvent(&event, view);
    }

    /// Draws a closed outline through the world points with the left button, pressing at the first.
    void drawOutline(GlView const& view, std::vector<Eigen::Vector3d> const& points) {
        // The release repeats the last point, so the closing edge runs from there back to the
        // first one.
        EXPECT_TRUE(send(view, QEvent::MouseButtonPress, Qt::LeftButton, points.front()));
        for (std::size_t i = 1; i < points.size(); ++i)
            EXPECT_TRUE(send(view, QEvent::MouseMove, Qt::LeftButton, points[i]));
        EXPECT_TRUE(send(view, QEvent::MouseButtonRelease, Qt::LeftButton, points.back()));
    }

    /// Shows a new image, enables the selector (aimed at the image when `select`) and counts its
    /// signals.
    void start(Eigen::Vector3i const& dims, Eigen::Vector3d const& spacing, bool select = true) {
        scene = makeImageAndLabels(dims, spacing, 1);
        show(*scene.image);
        // Skipped on request, so that a test can see how an enabled selector behaves with no image
        // to cut.
        if (select) selector.setImageToBeSelected(scene.image.get());
        selector.enable();
        selector.cutStarted.connect(nullptr, [this] { ++started; });
        selector.cutFinished.connect(nullptr, [this] { ++finished; });
    }

    GlView const& view2D() const { return *display.view2D(0)->glView(); }

    ImageAndLabels scene;
    int started = 0;
    int finished = 0;
    DisplayWidgetMulti display;
    // Declared last, so it is destroyed before the display that it reaches through the adapter.
    FreeformSelector selector{DisplayWidgetMultiAdapter(&display)};
};

// Collects the distinct values of the frame, which shows at once whether a mask holds anything
// besides 0 and 255. The cast is unchecked, so the set must be of type unsigned byte.
std::set<int> valuesOf(SharedImageSet& set) {
    auto const& image = static_cast<TypedImage<unsigned char> const&>(*set.mem(0));
    return std::set<int>(image.pointer(), image.pointer() + image.elementCount());
}

/// The corners of the pixel box [x0, x1] x [y0, y1] of the focused frame, as world points.
std::vector<Eigen::Vector3d> boxOutline(SharedImageSet const& image, double x0, double y0, double x1,
                                        double y1, double z = 0.0) {
    SharedImage const* frame = image.get(-1);
    // The corners go round the box, so the outline does not cross itself and the closing edge is
    // its fourth side.
    return {frame->pixelToWorld({x0, y0, z}), frame->pixelToWorld({x1, y0, z}),
            frame->pixelToWorld({x1, y1, z}), frame->pixelToWorld({x0, y1, z})};
}

}  // namespace

TEST_F(FreeformSelectorTest, EnablingPlacesTheSelectorInEveryView) {
    start({30, 20, 1}, {0.5, 0.5, 1.0});
    EXPECT_TRUE(selector.outline().closed());
    // The selector was already enabled by start. Enabling it again must not add it a second time,
    // hence the exact count of 1 below.
    selector.enable();
    for (InteractiveView* view : display.views()) {
        EXPECT_EQ(std::count(view->interactions().begin(), view->interactions().end(),
                             selector.interactiveObject()),
                  1);
        EXPECT_TRUE(view->glView()->hasObject(&selector.outline()));
    }
    selector.disable();
    for (InteractiveView* view : display.views()) {
        EXPECT_TRUE(view->interactions().empty());
        EXPECT_FALSE(view->glView()->hasObject(&selector.outline()));
    }
}

TEST_F(FreeformSelectorTest, AnOutlineOfA2DImageBecomesAnImageOfItsGeometry) {
    start({300, 200, 1}, {0.5, 0.5, 1.0});
    GlView const& view = view2D();

    std::vector<Eigen::Vector3d> const outline = boxOutline(*scene.image, 100, 50, 200, 150);
    // The events are sent one by one and not through drawOutline, so that the state between press
    // and release can be checked.
    EXPECT_TRUE(send(view, QEvent::MouseButtonPress, Qt::LeftButton, outline[0]));
    EXPECT_EQ(started, 1);
    EXPECT_TRUE(selector.isCutting());
    for (std::size_t i = 1; i < outline.size(); ++i)
        EXPECT_TRUE(send(view, QEvent::MouseMove, Qt::LeftButton, outline[i]));
    EXPECT_EQ(selector.outline().points().size(), 4u) << "the press point and one per drag event";
    EXPECT_EQ(started, 1);
    EXPECT_EQ(finished, 0);
    EXPECT_TRUE(send(view, QEvent::MouseButtonRelease, Qt::LeftButton, outline[3]));
    // The release ends the cut: the signal comes once, and the outline is emptied while the result
    // stays available.
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(selector.isCutting());
    EXPECT_TRUE(selector.outline().points().empty());

    SharedImageSet* selected = selector.selectedVolume();
    ASSERT_NE(selected, nullptr);
    ASSERT_EQ(selected->size(), 1);
    ImageDescriptor const& d = selected->img(0)->descriptor();
    // The mask takes over size, spacing and matrix of the image, so its pixels match the image's
    // one to one, but it has a type of its own, one unsigned byte per pixel.
    EXPECT_EQ(d.dimensions(), Eigen::Vector3i(300, 200, 1));
    EXPECT_EQ(d.pixelType, UnsignedByte);
    EXPECT_EQ(d.channels, 1);
    EXPECT_EQ(d.spacing, Eigen::Vector3d(0.5, 0.5, 1.0));
    EXPECT_TRUE(selected->get(0)->matrix().isApprox(scene.image->get(0)->matrix()));
    EXPECT_EQ(valuesOf(*selected), (std::set<int>{0, 255}));
    auto const& cut = static_cast<TypedImage<unsigned char> const&>(*selected->mem(0));
    // The box covers x from 100 to 200 and y from 50 to 150. The samples lie at least 10 pixels
    // from its edges, for instance 90 against 100, so the rounding of the mouse positions cannot
    // change their side.
    EXPECT_EQ(cut.value(150, 100), 0) << "inside the outline";
    EXPECT_EQ(cut.value(110, 60), 0);
    EXPECT_EQ(cut.value(90, 100), 255) << "outside";
    EXPECT_EQ(cut.value(150, 170), 255);

    // The next press drops the result at once.
    EXPECT_TRUE(send(view, QEvent::MouseButtonPress, Qt::LeftButton, outline[0]));
    EXPECT_EQ(selector.selectedVolume(), nullptr);
    EXPECT_EQ(started, 2);
}

TEST_F(FreeformSelectorTest, WithoutAnImageOrWithTheRightButtonNothingHappens) {
    start({30, 20, 1}, {1.0, 1.0, 1.0}, false);
    GlView const& view = view2D();
    std::vector<Eigen::Vector3d> const outline = boxOutline(*scene.image, 5, 5, 20, 15);
    // With no image set, the events are not consumed, so they remain available to whatever else
    // handles input.
    EXPECT_FALSE(send(view, QEvent::MouseButtonPress, Qt::LeftButton, outline[0]));
    EXPECT_FALSE(send(view, QEvent::MouseMove, Qt::LeftButton, outline[1]));
    EXPECT_FALSE(send(view, QEvent::MouseButtonRelease, Qt::LeftButton, outline[1]));

    selector.setImageToBeSelected(scene.image.get());
    // Now an image is set, so the button is the one thing left that can keep the outline from
    // starting.
    EXPECT_FALSE(send(view, QEvent::MouseButtonPress, Qt::RightButton, outline[0]));
    EXPECT_FALSE(send(view, QEvent::MouseMove, Qt::RightButton, outline[1]));
    EXPECT_FALSE(send(view, QEvent::MouseButtonRelease, Qt::RightButton, outline[1]));
    EXPECT_EQ(started, 0);
    EXPECT_EQ(finished, 0);
    EXPECT_TRUE(selector.outline().points().empty());
    EXPECT_EQ(selector.selectedVolume(), nullptr);
}

TEST_F(FreeformSelectorTest, DisablingDuringAnOutlineKeepsIt) {
    start({30, 20, 1}, {1.0, 1.0, 1.0});
    GlView const& view = view2D();
    std::vector<Eigen::Vector3d> const outline = boxOutline(*scene.image, 5, 5, 20, 15);
    // Press and one move give two points, and the selector is then disabled before the release.
    send(view, QEvent::MouseButtonPress, Qt::LeftButton, outline[0]);
    send(view, QEvent::MouseMove, Qt::LeftButton, outline[1]);
    selector.disable();
    // The outline is neither finished nor thrown away: it stays open with its 2 points and no
    // cutFinished is sent.
    EXPECT_TRUE(selector.isCutting());
    EXPECT_EQ(selector.outline().points().size(), 2u);
    EXPECT_EQ(finished, 0);
    EXPECT_FALSE(send(view, QEvent::MouseButtonRelease, Qt::LeftButton, outline[1]))
        << "a disabled selector ignores input";
}

// Swept along the view: every voxel whose centre projects inside the outline is cut (0), whatever
// its depth; the others stay (255). The volume's own mask is kept.
TEST_F(FreeformSelectorTest, AnOutlineCutsAVolumeAlongTheViewAndKeepsItsMask) {
    start({24, 20, 10}, {1.0, 1.0, 1.5});
    // Kept as a shared pointer so that the check after the cut can compare identity: the volume
    // must still carry this very mask object.
    auto userMask = std::make_shared<ExplicitMask>(
        TypedImage<unsigned char>::create(ImageDescriptor(UnsignedByte, Eigen::Vector3i(24, 20, 10), 1)));
    scene.image->get(0)->setMask(userMask);
    GlView const& view = *display.viewSlice(0)->glView();
    GL::ViewState const state = view.viewState();

    // A square around the volume's centre, about ten voxels wide, drawn on the view's plane.
    auto const window = [&](double x, double y, double z) {
        return state.project(scene.image->get(0)->pixelToWorld({x, y, z}));
    };
    // Whole indices are voxel centres, so the middle of 24 x 20 x 10 voxels is (11.5, 9.5, 4.5),
    // half of 23, 19 and 9.
    Eigen::Vector3d const centre = window(11.5, 9.5, 4.5);
    // From voxel 0 to voxel 23 there are 23 steps, so the window distance divided by 23 is the
    // size of one voxel in pixels. Five voxels make half of a side of ten: at 8 pixels per voxel
    // this would be 40.
    double const half = 5.0 * (window(23, 9.5, 4.5) - window(0, 9.5, 4.5)).head<2>().norm() / 23.0;
    // Guards the margin used below: with more than 6 pixels, the region checked as inside still
    // reaches over 4 pixels from the centre.
    ASSERT_GT(half, 6.0);
    std::vector<Eigen::Vector3d> outline;
    // The corners are built in window coordinates and taken back to the world because drawOutline
    // expects world points. Just x and y of their projection matter there, not the depth of 0.5.
    for (Eigen::Vector2d const& corner :
         {Eigen::Vector2d(-1, -1), Eigen::Vector2d(1, -1), Eigen::Vector2d(1, 1), Eigen::Vector2d(-1, 1)})
        outline.push_back(state.unproject(
            Eigen::Vector3d(centre.x() + half * corner.x(), centre.y() + half * corner.y(), 0.5)));
    drawOutline(view, outline);

    SharedImageSet* selected = selector.selectedVolume();
    ASSERT_NE(selected, nullptr);
    EXPECT_EQ(selected->img(0)->descriptor().dimensions(), Eigen::Vector3i(24, 20, 10));
    EXPECT_EQ(scene.image->get(0)->mask(), userMask) << "the volume keeps the mask it had";

    auto const& cut = static_cast<TypedImage<unsigned char> const&>(*selected->mem(0));
    int inside = 0, outside = 0;
    for (int z = 0; z < 10; ++z)
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 24; ++x) {
                // The larger of the two window distances measures against a square, as the outline
                // is one. Depth is left out, so voxels behind one another get the same verdict.
                Eigen::Vector2d const d = (window(x, y, z) - centre).head<2>().cwiseAbs();
                // Voxels within 2 pixels of the outline are not judged, since rounding the corners
                // to whole pixels can move the edge across their centres.
                if (d.maxCoeff() < half - 2.0) {
                    EXPECT_EQ(cut.value(x, y, z), 0) << x << " " << y << " " << z;
                    ++inside;
                } else if (d.maxCoeff() > half + 2.0) {
                    EXPECT_EQ(cut.value(x, y, z), 255) << x << " " << y << " " << z;
                    ++outside;
                }
            }
    // Without these counts the loop would pass even if no voxel had been compared on one of the
    // sides.
    EXPECT_GT(inside, 0);
    EXPECT_GT(outside, 0);
}
