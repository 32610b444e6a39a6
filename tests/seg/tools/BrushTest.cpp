/*
 * Drives a brush with synthetic mouse events and checks the voxels it paints, the signals it sends
 * and the views that hold its input object and previews. The fixture supplies one image with
 * labels, a painter aimed at them and a display. Most tests create their own brush over these,
 * enable it and send a press, moves and a release. Events are aimed by projecting world points
 * into a view, so the display must be sized, filled and centred before the first event. Paint goes
 * from the view through the brush to the painter and ends in the label map, which the tests read
 * back voxel by voxel.
 */
#include <utility>

#include "SegToolsTestSupport.h"
#include "host/gui/input/InputEvent.h"
#include "host/gui/input/ViewObject.h"
#include "host/gui/views/GlCurvedView.h"
#include "host/gui/views/GlSliceView.h"
#include "host/gui/views/InteractiveView.h"
#include "host/gui/views/OffscreenViewRenderer.h"
#include "host/gui/widgets/DisplayWidgetMulti.h"
#include "host/gui/widgets/DisplayWidgetMultiAdapter.h"
#include "seg/tools/Brush.h"
#include "seg/tools/GlLabelRenderer.h"
#include "seg/tools/LabelPainter.h"
#include "seg/tools/ViewUtils.h"

using namespace Kalvenor;
using namespace Kalvenor::SegTesting;
using Seg::Brush;
using Seg::LabelPainter;
using Kind = GUI::InputEvent;

namespace {

/// A 24 x 20 x 9 volume shown in a display whose slice views pass through the centre of voxel
/// layer 4, and a painter aimed at it with a radius of 2.5 pixels.
class BrushTest : public SegGlTest {
protected:
    void SetUp() override {
        SegGlTest::SetUp();
        scene = makeImageAndLabels({24, 20, 9}, {1.0, 1.0, 1.0}, 1);
        painter = std::make_unique<LabelPainter>();
        // A failure here ends the setup and keeps the test body from running with an unaimed
        // painter.
        ASSERT_TRUE(painter->setCurrent(scene.image.get(), scene.labels.get()));
        painter->setRadiusPixels(2.5f);
        display.resize(900, 600);
        display.setVisibleData(DataList({scene.image.get()}));
        // Brings each view's viewport up to date with the size set above, since nothing has been
        // drawn yet and projected mouse positions depend on it.
        for (InteractiveView* view : display.views()) view->syncViewport();
        Seg::centerSliceViewsAt(DisplayWidgetMultiAdapter(&display), voxel(12, 10, 4), nullptr, false,
                                nullptr);
    }

    // Tests name points by voxel index. The image may be placed anywhere in the world, so the
    // index is converted through the image's own transform and not used as a world position.
    Eigen::Vector3d voxel(double x, double y, double z) const {
        return scene.image->get(-1)->pixelToWorld(Eigen::Vector3d(x, y, z));
    }

    /// Sends a mouse event to a view at the window position of a world point.
    GUI::EventResult send(GUI::View& view, int kind, int button, int buttons, Eigen::Vector3d const& world) {
        // The button field names the button that changed, while buttons holds those still down. A
        // press therefore carries the left button in both, a drag has it only in the second, and a
        // release only in the first.
        GUI::InputEvent::MouseEvent mouse;
        mouse.kind = kind;
        mouse.button = button;
        mouse.buttons = buttons;
        // The projection yields three components, of which the first two are the position in the
        // window.
        mouse.position = view.glView()->viewState().project(world).head<2>();
        return view.dispatchInputEvent(GUI::InputEvent(mouse));
    }

    InteractiveView& axial() { return *display.viewSlice(0); }

    TypedImage<unsigned char> const& labels() { return labelsOf(*scene.labels); }

    // Scans the whole volume. A count of 24 * 20 * 9 = 4320 for value 0 means that no voxel has
    // been painted.
    int labelled(int value) {
        auto const& frame = labels();
        int count = 0;
        for (std::size_t i = 0; i < std::size_t(frame.elementCount()); ++i)
            count += frame.pointer()[i] == value;
        return count;
    }

    /// Counts the brush's signals.
    struct Signals {
        int started = 0;
        int finished = 0;
        std::vector<bool> segments;
    };
    // The callbacks write into the caller's counts by reference, so no signal may fire once the
    // counts are gone. The flag stored per segment is true for painting and false for erasing.
    void listen(Brush& brush, Signals& counts) {
        brush.strokeStarted.connect(nullptr, [&counts] { ++counts.started; });
        brush.strokeFinished.connect(nullptr, [&counts] { ++counts.finished; });
        brush.segmentPainted.connect(nullptr,
                                     [&counts](bool painting) { counts.segments.push_back(painting); });
    }

    ImageAndLabels scene;
    std::unique_ptr<LabelPainter> painter;
    DisplayWidgetMulti display;
};

}  // namespace

TEST_F(BrushTest, ANewBrushIgnoresEvents) {
    Brush brush(*painter, DisplayWidgetMultiAdapter(&display));
    EXPECT_FALSE(brush.isEnabled());
    EXPECT_FALSE(axial().hasViewObject(brush.viewObject()));
    GUI::InputEvent::MouseEvent press;
    press.kind = Kind::Press;
    press.button = press.buttons = Kind::LeftButton;
    // Calls the handler directly, since no view holds the brush's object and a dispatched event
    // would not reach it. The brush itself has to refuse the press while disabled.
    EXPECT_FALSE(brush.viewObject()->handleInputEvent(GUI::InputEvent(press), axial()).isConsumed());
    EXPECT_EQ(labelled(0), 24 * 20 * 9);
}

TEST_F(BrushTest, EnablingPlacesTheBrushInTheSliceViewsOfTheInput) {
    // Held by pointer so that the test can destroy it while it is still enabled.
    auto brush = std::make_unique<Brush>(*painter, DisplayWidgetMultiAdapter(&display));
    brush->enable();
    for (InteractiveView* view :
         display.views(DisplayWidgetMulti::Views2D | DisplayWidgetMulti::SliceViews)) {
        EXPECT_TRUE(view->hasViewObject(brush->viewObject()));
        EXPECT_TRUE(view->glView()->hasObject(&brush->isolines()));
        EXPECT_FALSE(view->glView()->hasObject(&brush->circle())) << "the circle preview is off by default";
    }
    InteractiveView* volume = display.view3D(0);
    EXPECT_FALSE(volume->hasViewObject(brush->viewObject()));
    EXPECT_FALSE(volume->glView()->hasObject(&brush->isolines()));

    brush->setShowCirclePreview(true);
    EXPECT_TRUE(axial().glView()->hasObject(&brush->circle()));

    // Hiding removes the outline everywhere; showing adds it to the views of the input only.
    display.viewSlice(2)->setVisibleData(DataList());
    brush->setShowIsolinePreview(false);
    for (InteractiveView* view : display.views()) EXPECT_FALSE(view->glView()->hasObject(&brush->isolines()));
    brush->setShowIsolinePreview(true);
    EXPECT_TRUE(axial().glView()->hasObject(&brush->isolines()));
    EXPECT_FALSE(display.viewSlice(2)->glView()->hasObject(&brush->isolines()));

    // Destroying an enabled brush takes everything out of the views.
    brush.reset();
    for (InteractiveView* view : display.views()) {
        // The whole lists must be empty, not just free of the brush, so anything else that
        // lingered in a view would fail here too.
        EXPECT_TRUE(view->viewObjects().empty());
        EXPECT_EQ(view->glView()->objects().size(), 0u);
    }
}

TEST_F(BrushTest, AStrokePaintsADotThenJoinedSegments) {
    Brush brush(*painter, DisplayWidgetMultiAdapter(&display));
    Signals counts;
    listen(brush, counts);
    brush.enable();
    Eigen::Vector3d const a = voxel(5, 5, 4), b = voxel(12, 6, 4), c = voxel(18, 14, 4);
    EXPECT_TRUE(send(axial(), Kind::Press, Kind::LeftButton, Kind::LeftButton, a).isConsumed());
    EXPECT_TRUE(brush.isPainting());
    EXPECT_TRUE(send(axial(), Kind::Move, Kind::NoButton, Kind::LeftButton, b).isConsumed());
    EXPECT_TRUE(send(axial(), Kind::Move, Kind::NoButton, Kind::LeftButton, c).isConsumed());
    EXPECT_TRUE(send(axial(), Kind::Release, Kind::LeftButton, Kind::NoButton, c).isConsumed());
    EXPECT_FALSE(brush.isPainting());
    EXPECT_EQ(counts.started, 1);
    // The press paints a dot and counts as the first segment, each of the two moves adds one, and
    // the release adds none.
    EXPECT_EQ(counts.segments, std::vector<bool>({true, true, true}));
    EXPECT_EQ(counts.finished, 1);

    // The whole path is labelled, joined from point to point; far from it nothing is.
    auto const& frame = labels();
    // Samples both legs in steps of 0.05. The legs are about 7 and exactly 10 voxels long, so
    // neighbouring samples lie at most half a voxel apart and a gap between the joined segments
    // would be hit.
    for (double t = 0.0; t <= 1.0; t += 0.05) {
        Eigen::Vector3d const onAB = Eigen::Vector3d(5, 5, 4) + t * Eigen::Vector3d(7, 1, 0);
        Eigen::Vector3d const onBC = Eigen::Vector3d(12, 6, 4) + t * Eigen::Vector3d(6, 8, 0);
        EXPECT_EQ(frame.value(int(std::lround(onAB.x())), int(std::lround(onAB.y())), 4), 1) << "t " << t;
        EXPECT_EQ(frame.value(int(std::lround(onBC.x())), int(std::lround(onBC.y())), 4), 1) << "t " << t;
    }
    // Both points are more than 8 pixels from the path, well outside the radius of 2.5.
    EXPECT_EQ(frame.value(20, 3, 4), 0);
    EXPECT_EQ(frame.value(3, 17, 4), 0);
}

TEST_F(BrushTest, TheRightButtonErases) {
    auto& frame = static_cast<TypedImage<unsigned char>&>(*scene.labels->mem(-1));
    // Fills the volume with 5, a label other than the 1 painted in the other tests, so erasing has
    // to clear voxels whatever their label.
    std::fill(frame.pointer(), frame.pointer() + frame.elementCount(), 5);
    // The voxels were written through a raw pointer, so the image has to be told that its memory
    // changed.
    scene.labels->get(-1)->setDirtyMem();
    Brush brush(*painter, DisplayWidgetMultiAdapter(&display));
    Signals counts;
    listen(brush, counts);
    brush.enable();
    send(axial(), Kind::Press, Kind::RightButton, Kind::RightButton, voxel(8, 8, 4));
    send(axial(), Kind::Move, Kind::NoButton, Kind::RightButton, voxel(14, 8, 4));
    send(axial(), Kind::Release, Kind::RightButton, Kind::NoButton, voxel(14, 8, 4));
    EXPECT_EQ(counts.segments, std::vector<bool>({false, false}));
    EXPECT_EQ(labels().value(8, 8, 4), 0);
    // No event was sent at x = 11. It is cleared only because the erasing strokes at 8 and 14 are
    // joined, and these lie too far apart for a radius of 2.5 to cover the middle from both ends.
    EXPECT_EQ(labels().value(11, 8, 4), 0);
    EXPECT_EQ(labels().value(14, 8, 4), 0);
    // Lies 8 pixels to the side of the stroke and keeps its label.
    EXPECT_EQ(labels().value(8, 16, 4), 5);
}

TEST_F(BrushTest, HoveringMovesTheCircleAndPreviewsTheFootprintOnly) {
    Brush brush(*painter, DisplayWidgetMultiAdapter(&display));
    brush.enable();
    Eigen::Vector3d const point = voxel(9, 7, 4);
    // A move without a button is handled but not consumed, so it stays available to others.
    EXPECT_FALSE(send(axial(), Kind::Move, Kind::NoButton, Kind::NoButton, point).isConsumed());
    EXPECT_TRUE(brush.circle().center().isApprox(point, 1e-6));
    ASSERT_NE(painter->stencil(), nullptr);
    // The outline draws the painter's own stencil, not a copy, so a new preview needs no transfer.
    EXPECT_EQ(brush.isolines().labelMap(), painter->stencil());
    auto const& stencil = static_cast<TypedImage<unsigned char> const&>(*painter->stencil()->mem());
    EXPECT_EQ(stencil.value(9, 7, 4), 255);
    // Layer 1 is 3 layers from the hovered one, beyond the radius of 2.5 at a spacing of 1.
    EXPECT_EQ(stencil.value(9, 7, 1), 0);
    EXPECT_EQ(labelled(0), 24 * 20 * 9) << "the label map is not touched";
}

TEST_F(BrushTest, PaintingIn2DKeepsTheStrokeInTheViewsSlice) {
    Brush brush(*painter, DisplayWidgetMultiAdapter(&display));
    brush.enable();
    for (bool in2D : {false, true}) {
        brush.setPaintIn2D(in2D);
        auto& frame = static_cast<TypedImage<unsigned char>&>(*scene.labels->mem(-1));
        // Clears the previous pass; otherwise voxels painted in 3D would still be there in the 2D
        // pass.
        std::fill(frame.pointer(), frame.pointer() + frame.elementCount(), 0);
        scene.labels->get(-1)->setDirtyMem();
        send(axial(), Kind::Press, Kind::LeftButton, Kind::LeftButton, voxel(10, 10, 4));
        send(axial(), Kind::Release, Kind::LeftButton, Kind::NoButton, voxel(10, 10, 4));
        EXPECT_EQ(labels().value(10, 10, 4), 1);
        // Layers 3 and 5 are one pixel from the centre, inside the radius of 2.5, so a 3D dab
        // reaches them and a 2D one must not.
        EXPECT_EQ(labels().value(10, 10, 3), in2D ? 0 : 1) << "paint in 2D " << in2D;
        EXPECT_EQ(labels().value(10, 10, 5), in2D ? 0 : 1) << "paint in 2D " << in2D;
    }
}

TEST_F(BrushTest, AStrokeIn2DLandsInTheSliceEachViewShowsAndShowsThere) {
    // Displays fitted to volumes: each plane passes through the volume's centre, which lies between
    // two slices along every axis of an even count.
    struct Case {
        char const* name;
        Eigen::Vector3i dims;
        Eigen::Vector3d spacing;
        int pose;
    };
    // With 8 layers the centre lies at index 3.5, between layers 3 and 4, so the brush and the
    // view must pick the same neighbour. With 9 layers it falls on layer 4 itself. The last two
    // cases add unequal spacing and other poses.
    Case const cases[] = {
        {"even counts", {24, 20, 8}, {1.0, 1.0, 1.0}, 1},
        {"odd counts", {23, 19, 9}, {1.0, 1.0, 1.0}, 1},
        {"anisotropic spacing", {24, 20, 8}, {0.7, 1.1, 2.3}, 2},
        {"another oblique pose", {24, 21, 6}, {1.2, 0.8, 1.6}, 3},
    };
    OffscreenViewRenderer renderer;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ImageAndLabels volume = makeImageAndLabels(c.dims, c.spacing, c.pose);
        LabelPainter fitted;
        ASSERT_TRUE(fitted.setCurrent(volume.image.get(), volume.labels.get()));
        fitted.setRadiusPixels(2.5f);
        DisplayWidgetMulti fittedDisplay;
        fittedDisplay.resize(900, 600);
        fittedDisplay.setVisibleData(DataList({volume.image.get()}));
        for (InteractiveView* view : fittedDisplay.views()) view->syncViewport();
        GlLabelRenderer shownLabels(volume.labels->get(-1));
        Brush brush(fitted, DisplayWidgetMultiAdapter(&fittedDisplay));
        brush.setPaintIn2D(true);
        // Linked views would move the other planes to each painted point, and the later views
        // would no longer show the fitted position under test.
        brush.setLinkViews(false);
        brush.enable();
        for (int i = 0; i < 3; ++i) {
            InteractiveView& view = *fittedDisplay.viewSlice(i);
            auto& sliceView = static_cast<GlSliceView&>(*view.glView());
            // Tells which voxel axis the plane cuts across and at which index. The test stops if
            // the view shows no such slice or one outside the volume, since the counts below
            // depend on it.
            std::optional<VoxelSlice> const shown = sliceView.glSlice().voxelSlice();
            ASSERT_TRUE(shown && shown->inside()) << "view " << i;
            auto& frame = static_cast<TypedImage<unsigned char>&>(*volume.labels->mem(-1));
            // The three views paint into the same label frame, so it is emptied before each one.
            std::fill(frame.pointer(), frame.pointer() + frame.elementCount(), 0);
            volume.labels->get(-1)->setDirtyMem();

            Eigen::Vector3d const centre = sliceView.glSlice().slice().center();
            send(view, Kind::Press, Kind::LeftButton, Kind::LeftButton, centre);
            send(view, Kind::Release, Kind::LeftButton, Kind::NoButton, centre);
            auto const& painted = labelsOf(*volume.labels);
            // Sorts each painted voxel by its index along the view's slicing axis. With axis 2 and
            // index 4, voxel (9, 7, 4) counts as inside and (9, 7, 3) as elsewhere.
            int inShownSlice = 0, elsewhere = 0;
            for (int z = 0; z < c.dims.z(); ++z)
                for (int y = 0; y < c.dims.y(); ++y)
                    for (int x = 0; x < c.dims.x(); ++x)
                        if (painted.value(x, y, z) != 0)
                            (Eigen::Vector3i(x, y, z)[shown->axis()] == shown->index() ? inShownSlice
                                                                                       : elsewhere) += 1;
            EXPECT_GT(inShownSlice, 0) << "view " << i;
            EXPECT_EQ(elsewhere, 0) << "view " << i << " painted outside slice " << shown->index();

            // The view draws the labels of that slice: the stroke shows under the mouse.
            brush.disable();
            sliceView.addObject(&shownLabels);
            QImage const picture = renderer.render(sliceView, 300, 200);
            sliceView.removeObject(&shownLabels);
            brush.enable();
            // Projected after the render so that the position refers to the 300 x 200 picture and
            // not to the view's former size.
            Eigen::Vector2d const at = sliceView.viewState().project(centre).head<2>();
            // The projected height counts from the bottom and image rows from the top, so with 200
            // rows a height of 0 is row 199 and a height of 199 is row 0.
            QRgb const colour = picture.pixel(int(at.x()), 199 - int(at.y()));
            EXPECT_EQ(Eigen::Vector3i(qRed(colour), qGreen(colour), qBlue(colour)),
                      drawn(shownLabels.colors().front()))
                << "view " << i << " does not show the stroke";
        }
    }
}

TEST_F(BrushTest, LinkedViewsFollowEachPaintedSegment) {
    Brush brush(*painter, DisplayWidgetMultiAdapter(&display));
    brush.enable();
    auto centre = [&](int i) {
        return static_cast<GlSliceView*>(display.viewSlice(i)->glView())->glSlice().slice().center();
    };
    // The centres are recorded before the press because the press alone already paints a segment
    // and moves the linked views.
    Eigen::Vector3d const axialBefore = centre(0);
    Eigen::Vector3d const coronalBefore = centre(1);
    Eigen::Vector3d const sagittalBefore = centre(2);
    Eigen::Vector3d const point = voxel(6, 13, 4);
    send(axial(), Kind::Press, Kind::LeftButton, Kind::LeftButton, point);
    // Each other plane now passes through the point; its centre moved along its normal only, so
    // the view keeps its framing.
    for (auto [view, before] : {std::pair{1, coronalBefore}, std::pair{2, sagittalBefore}}) {
        Eigen::Vector3d const normal =
            static_cast<GlSliceView*>(display.viewSlice(view)->glView())->glSlice().slice().normal();
        Eigen::Vector3d const moved = centre(view) - before;
        EXPECT_NEAR((point - centre(view)).dot(normal), 0.0, 1e-6) << "view " << view;
        // Subtracting the part along the normal leaves the sideways movement, which has to vanish.
        EXPECT_NEAR((moved - moved.dot(normal) * normal).norm(), 0.0, 1e-6) << "view " << view;
    }
    EXPECT_TRUE(centre(0).isApprox(axialBefore, 1e-9)) << "the painting view keeps its slice";
    // Ends the first stroke, so that the press after unlinking begins a new one.
    send(axial(), Kind::Release, Kind::LeftButton, Kind::NoButton, point);

    brush.setLinkViews(false);
    Eigen::Vector3d const coronalLinked = centre(1);
    send(axial(), Kind::Press, Kind::LeftButton, Kind::LeftButton, voxel(17, 4, 4));
    EXPECT_TRUE(centre(1).isApprox(coronalLinked, 1e-9));
}

TEST_F(BrushTest, AFailedPaintSignalsNothingAndBlanksTheOutline) {
    Brush brush(*painter, DisplayWidgetMultiAdapter(&display));
    Signals counts;
    listen(brush, counts);
    brush.enable();
    // Hovering fills the stencil first. Without this, the blank stencil at the end would prove
    // nothing.
    send(axial(), Kind::Move, Kind::NoButton, Kind::NoButton, voxel(9, 7, 4));
    ASSERT_GT(static_cast<TypedImage<unsigned char> const&>(*painter->stencil()->mem()).value(9, 7, 4), 0);

    // Far beyond the frame the paint fails; the event is still consumed.
    EXPECT_TRUE(
        send(axial(), Kind::Press, Kind::LeftButton, Kind::LeftButton, voxel(-200, 7, 4)).isConsumed());
    // The start of the stroke is still announced; only the segment signal is withheld when the
    // paint fails.
    EXPECT_EQ(counts.started, 1);
    EXPECT_TRUE(counts.segments.empty());
    auto const& stencil = static_cast<TypedImage<unsigned char> const&>(*painter->stencil()->mem());
    // All voxels must be zero, so the outline from the hover does not stay on screen.
    EXPECT_EQ(std::count(stencil.pointer(), stencil.pointer() + stencil.elementCount(), 0),
              stencil.elementCount());
}

TEST_F(BrushTest, SettingsReachThePainterAndTheCircle) {
    Brush brush(*painter, DisplayWidgetMultiAdapter(&display));
    // The value goes to the painter, and the circle learns of it from the painter's signal, so
    // both follow the same radius.
    brush.setRadiusMM(3.0f);
    EXPECT_FLOAT_EQ(painter->radiusMM(), 3.0f);
    EXPECT_DOUBLE_EQ(brush.circle().radius(), 3.0) << "through the painter's settingsChanged";
    brush.setLabel(12);
    brush.setAdaptiveness(0.4f);
    brush.setFilter(false);
    EXPECT_EQ(painter->label(), 12);
    EXPECT_FLOAT_EQ(painter->adaptiveness(), 0.4f);
    EXPECT_FALSE(painter->filter());

    brush.setPreviewColor(Eigen::Vector4d(0.0, 1.0, 0.0, 0.5));
    // The circle takes only the three colour components, while the outline below keeps the opacity
    // of 0.5 as well.
    EXPECT_EQ(brush.circle().color(), Eigen::Vector3d(0.0, 1.0, 0.0));
    auto const colors = brush.isolines().colors();
    ASSERT_EQ(colors.size(), 2u);
    EXPECT_EQ(colors[1], Eigen::Vector4f(0.0f, 1.0f, 0.0f, 0.5f));
}

TEST_F(BrushTest, ABrushOnAListOfViewsServesTheListAsGiven) {
    // The views are declared before the brush and so outlive it, which lets the brush remove
    // itself from them when it is destroyed.
    InteractiveView sliceView(std::make_unique<GlSliceView>(GlSliceView::Sagittal));
    InteractiveView curvedView(std::make_unique<GlCurvedView>());
    InteractiveView lateView(std::make_unique<GlSliceView>(GlSliceView::Axial));
    std::vector<GUI::View*> list = {&sliceView, &curvedView};
    Brush brush(*painter, list);
    list.push_back(&lateView);  // not seen by the brush, which keeps its own copy
    // Both views are served although neither was given any image: with an explicit list, the brush
    // does not select views by the data they show.
    EXPECT_EQ(brush.views(true).size(), 2u);
    brush.enable();
    EXPECT_TRUE(sliceView.hasViewObject(brush.viewObject()));
    EXPECT_TRUE(sliceView.glView()->hasObject(&brush.isolines()));
    // The curved view gets the input object, so it can receive strokes, but no preview outline.
    EXPECT_TRUE(curvedView.hasViewObject(brush.viewObject()));
    EXPECT_FALSE(curvedView.glView()->hasObject(&brush.isolines())) << "no previews in curved views";
    EXPECT_FALSE(lateView.hasViewObject(brush.viewObject()));

    brush.setLabel(4);
    EXPECT_EQ(painter->label(), 4);
    brush.disable();
    EXPECT_FALSE(sliceView.hasViewObject(brush.viewObject()));
    EXPECT_FALSE(curvedView.hasViewObject(brush.viewObject()));
}
