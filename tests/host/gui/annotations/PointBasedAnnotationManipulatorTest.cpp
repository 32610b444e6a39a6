/*
 * Drives a manipulator that places and drags the points of a shape with synthetic Qt events, and
 * checks the points that result. Events enter through InteractiveView::deliverEvent(), the
 * manipulator changes its shape, and the fixture projects the points back to widget pixels to
 * compare them with the mouse positions. A test first calls attach(), then picks Place or Edit
 * mode, and only then sends clicks. The last test builds its own volume view and takes just the
 * image from the fixture.
 */
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>

#include "host/testing/ImageFixtures.h"
#include "host/testing/MeshBuilders.h"
#include "host/gui/annotations/PointBasedAnnotationManipulator.h"
#include "host/gui/drawables/GlLine.h"
#include "host/gui/input/InputEvent.h"
#include "host/gui/input/InteractiveObject.h"
#include "host/gui/views/GlSliceView.h"
#include "host/gui/views/GlVolumeView.h"
#include "host/gui/views/InteractiveView.h"

using namespace Kalvenor;

namespace {

/// A shape that takes any number of points.
class FreeShape : public GlPointBasedAnnotation {
public:
    void draw(GlView const&) override {}
};

/// A rigid placement of the shape's own frame in the world, so that frame mix-ups show.
Eigen::Matrix4d shapeToWorld() {
    Eigen::Affine3d transform = Eigen::Translation3d(4.0, -7.0, 2.5) *
                                Eigen::AngleAxisd(0.6, Eigen::Vector3d(1.0, 2.0, -0.5).normalized());
    return transform.matrix();
}

// Members are destroyed in reverse order of declaration, so the interactive object goes before the
// manipulator it was built with, and the view before the image it shows. Keep that order when
// adding members.
class PointBasedAnnotationManipulatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        image = Testing::makeGradientVolume();
        view.resize(400, 300);
        view.setVisibleData(DataList({image.get()}));
    }

    /// Places `shape` with its manipulator in the view.
    PointBasedAnnotationManipulator& attach(GlPointBasedAnnotation& shape) {
        // A second call replaces the manipulator and the interactive object, so an object attached
        // earlier has to be taken out of the view first.
        shape.setMatrix(shapeToWorld());
        manipulator = std::make_unique<PointBasedAnnotationManipulator>(&shape);
        interactive = std::make_unique<InteractiveObject>(&shape, manipulator.get(), false);
        view.addObject(interactive.get());
        return *manipulator;
    }

    bool mouse(QEvent::Type type, QPointF position, Qt::MouseButton button = Qt::LeftButton) {
        // Qt's buttons() gives the state after the event, so a release holds no button while a
        // press, move or double click holds the one given.
        Qt::MouseButtons const held =
            type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
        QMouseEvent event(type, position, button, held, Qt::NoModifier);
        return view.deliverEvent(&event);
    }
    // Returns the answer to the press; the answer to the release is dropped.
    bool click(QPointF position, Qt::MouseButton button = Qt::LeftButton) {
        bool const pressed = mouse(QEvent::MouseButtonPress, position, button);
        mouse(QEvent::MouseButtonRelease, position, button);
        return pressed;
    }

    /// Where the view shows a shape point, in widget pixels (y down).
    QPointF shownAt(GlPointBasedAnnotation const& shape, int index) const {
        // The shape's matrix takes the point to the world before it is projected. Window rows
        // count from the bottom, so in a view 300 high a window y of 219 becomes the widget y 300
        // - 1 - 219 = 80.
        Eigen::Vector3d const world = (shape.matrix() * shape.points()[index].homogeneous()).hnormalized();
        Eigen::Vector3d const window = view.glView()->viewState().project(world);
        return {window.x(), view.glView()->height() - 1 - window.y()};
    }

    /// The distance of a shape point from the axial view's plane, in millimetres.
    double offPlane(GlPointBasedAnnotation const& shape, int index) const {
        // The cast holds because the fixture builds its view around a GlSliceView. Column 2 of the
        // slice matrix serves as the plane's normal and column 3 as a point on it; only with a
        // unit normal is the dot product a distance.
        Slice const& slice = static_cast<GlSliceView const*>(view.glView())->glSlice().slice();
        Eigen::Vector3d const world = (shape.matrix() * shape.points()[index].homogeneous()).hnormalized();
        Eigen::Vector3d const normal = slice.matrix().block<3, 1>(0, 2).normalized();
        return std::abs(normal.dot(world - slice.matrix().block<3, 1>(0, 3)));
    }

    std::unique_ptr<SharedImageSet> image;
    InteractiveView view{std::make_unique<GlSliceView>(GlSliceView::Axial)};
    std::unique_ptr<PointBasedAnnotationManipulator> manipulator;
    std::unique_ptr<InteractiveObject> interactive;
};

}  // namespace

TEST_F(PointBasedAnnotationManipulatorTest, PlacesPointsOnThePlaneUntilTheShapeIsComplete) {
    GlLine line;
    PointBasedAnnotationManipulator& placing = attach(line);
    placing.setInteractionMode(PointBasedAnnotationManipulator::Place, false);

    EXPECT_TRUE(click(QPointF(100, 80)));
    ASSERT_EQ(line.points().size(), 1u);
    EXPECT_EQ(placing.interactionMode(), PointBasedAnnotationManipulator::Place);
    EXPECT_TRUE(click(QPointF(300, 220)));
    ASSERT_EQ(line.points().size(), 2u);
    EXPECT_EQ(placing.interactionMode(), PointBasedAnnotationManipulator::Edit)
        << "a line is done at two points";

    // Points are kept in the shape's own frame and land where the user clicked, on the plane.
    QPointF const expected[2] = {{100, 80}, {300, 220}};
    for (int i = 0; i < 2; ++i) {
        EXPECT_NEAR(shownAt(line, i).x(), expected[i].x(), 1e-6);
        EXPECT_NEAR(shownAt(line, i).y(), expected[i].y(), 1e-6);
        EXPECT_NEAR(offPlane(line, i), 0.0, 1e-6);
    }
    EXPECT_FALSE(click(QPointF(20, 20))) << "in edit mode a click away from the points is left to the view";
    EXPECT_EQ(line.points().size(), 2u);

    // Placing a complete shape again starts it over.
    placing.setInteractionMode(PointBasedAnnotationManipulator::Place, false);
    // The line holds two points before this click, so a count of one shows that the old pair is
    // gone.
    click(QPointF(50, 60));
    ASSERT_EQ(line.points().size(), 1u);
    EXPECT_NEAR(shownAt(line, 0).x(), 50.0, 1e-6);
}

TEST_F(PointBasedAnnotationManipulatorTest, PlacingEndsOnEveryFinishingInput) {
    auto key = [this](int code) {
        QKeyEvent event(QEvent::KeyPress, code, Qt::NoModifier);
        view.deliverEvent(&event);
    };
    struct Case {
        char const* name;
        std::function<void()> finish;
    };
    std::vector<Case> const cases = {
        {"double click", [this] { mouse(QEvent::MouseButtonDblClick, QPointF(200, 100)); }},
        {"right click", [this] { click(QPointF(200, 100), Qt::RightButton); }},
        {"escape", [&] { key(Qt::Key_Escape); }},
        {"return", [&] { key(Qt::Key_Return); }},
        {"enter", [&] { key(Qt::Key_Enter); }},
    };
    for (Case const& c : cases) {
        // Two clicks do not complete this shape, unlike a line, so the return to Edit mode has to
        // come from the finishing input. That input lands at (200, 100) and must not leave a third
        // point there.
        FreeShape shape;
        PointBasedAnnotationManipulator& placing = attach(shape);
        placing.setInteractionMode(PointBasedAnnotationManipulator::Place, false);
        click(QPointF(100, 100));
        click(QPointF(150, 120));
        c.finish();
        EXPECT_EQ(placing.interactionMode(), PointBasedAnnotationManipulator::Edit) << c.name;
        EXPECT_EQ(shape.points().size(), 2u) << c.name;
        click(QPointF(250, 250));
        EXPECT_EQ(shape.points().size(), 2u) << c.name << ": no points after finishing";
        // Has to happen while the shape still exists: it ends with this round, and the next
        // attach() replaces the interactive object.
        view.removeObject(interactive.get());
    }
}

TEST_F(PointBasedAnnotationManipulatorTest, DragsTheNearestPointAtItsDepth) {
    FreeShape shape;
    PointBasedAnnotationManipulator& editing = attach(shape);
    editing.setInteractionMode(PointBasedAnnotationManipulator::Place, false);
    click(QPointF(100, 100));
    click(QPointF(104, 100));
    click(QPointF(300, 200));
    editing.setInteractionMode(PointBasedAnnotationManipulator::Edit, false);
    // These are copies, so they keep the positions from before the drag. Index 1 holds the shape's
    // third point.
    Eigen::Vector3d const untouched[2] = {shape.points()[0], shape.points()[2]};

    // The press is nearer to the second point than to the first.
    EXPECT_TRUE(mouse(QEvent::MouseButtonPress, QPointF(105, 101)));
    EXPECT_EQ(editing.grabbedPoint(), 1);
    EXPECT_TRUE(mouse(QEvent::MouseMove, QPointF(180, 40)));
    EXPECT_TRUE(mouse(QEvent::MouseButtonRelease, QPointF(180, 40)));
    EXPECT_EQ(editing.grabbedPoint(), -1);
    EXPECT_NEAR(shownAt(shape, 1).x(), 180.0, 1e-6);
    EXPECT_NEAR(shownAt(shape, 1).y(), 40.0, 1e-6);
    EXPECT_NEAR(offPlane(shape, 1), 0.0, 1e-6);
    EXPECT_TRUE(shape.points()[0].isApprox(untouched[0]));
    EXPECT_TRUE(shape.points()[2].isApprox(untouched[1]));

    // Beyond the pick radius nothing is grabbed; a shape that is not editable is left alone.
    EXPECT_FALSE(mouse(QEvent::MouseButtonPress, QPointF(300 + 9, 200)));
    mouse(QEvent::MouseButtonRelease, QPointF(309, 200));
    shape.setEditable(false);
    EXPECT_FALSE(mouse(QEvent::MouseButtonPress, QPointF(300, 200)));
    mouse(QEvent::MouseButtonRelease, QPointF(300, 200));
    EXPECT_TRUE(shape.points()[2].isApprox(untouched[1]));
}

TEST_F(PointBasedAnnotationManipulatorTest, ViewsWithoutAPlaneAndClearingPoints) {
    InteractiveView volume(std::make_unique<GlVolumeView>());
    volume.resize(400, 300);
    volume.setVisibleData(DataList({image.get()}));
    FreeShape shape;
    shape.setPoints({Eigen::Vector3d(1, 2, 3)});
    PointBasedAnnotationManipulator placing(&shape);
    InteractiveObject placed(&shape, &placing, false);
    volume.addObject(&placed);
    placing.setInteractionMode(PointBasedAnnotationManipulator::Place, false);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(200, 150), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    volume.deliverEvent(&press);
    EXPECT_EQ(shape.points().size(), 1u) << "a 3D view has no plane to place points on";

    // Passing true empties the shape and stays in Place mode, while the earlier call with false
    // kept the existing point.
    placing.setInteractionMode(PointBasedAnnotationManipulator::Place, true);
    EXPECT_TRUE(shape.points().empty());
    EXPECT_EQ(placing.interactionMode(), PointBasedAnnotationManipulator::Place);
    volume.removeObject(&placed);
}
