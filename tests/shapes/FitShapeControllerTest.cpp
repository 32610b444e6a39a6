/*
 * Checks what the fitting panel shows for each shape and when it takes it away again. A run goes
 * from the algorithm's parameters through onCompute() to a structure, from which the panel makes
 * sliders, marker lines, axes, outlines or an arc and adds the drawables to the first 2D view. The
 * tests compare these with the structure and with the view's object list. A successful run
 * replaces the earlier display, a failed one leaves it alone, and destroying the panel empties the
 * view.
 */
#include <gtest/gtest.h>

#include <QBoxLayout>
#include <QPointer>
#include <QSlider>

#include "host/app/window/MainWindow.h"
#include "host/gui/drawables/GlLine.h"
#include "host/gui/drawables/GlSpline.h"
#include "host/gui/views/GlView.h"
#include "host/gui/views/ImageView2D.h"
#include "host/gui/views/OffscreenViewRenderer.h"
#include "host/gui/widgets/DisplayWidgetMulti.h"
#include "host/testing/GlTest.h"
#include "plugin/SegAlgorithmControllerFactory.h"
#include "shapes/FitShapeAlgorithm.h"
#include "shapes/FitShapeController.h"
#include "tests/shapes/ShapesTestSupport.h"

using namespace Kalvenor;
using ShapesTesting::labelMap;

namespace {

// Holds one label map, an algorithm on it and a panel drawing into a display of its own. The
// members are declared in order of dependence, so the panel, which uses the others, would also be
// destroyed first without TearDown().
class FitShapeControllerTest : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        // Label 1: a straight band; label 2: an elliptical ring.
        labels = labelMap(48, 40, [](int x, int y) {
            if (y >= 2 && y <= 4 && x >= 2 && x <= 40) return 1;
            return ShapesTesting::ring({23.5, 23.5}, 8.0, 12.0, 1.3)(x, y) ? 2 : 0;
        });
        algorithm = std::make_unique<FitShapeAlgorithm>(labels.get());
        panel = std::make_unique<FitShapeController>(algorithm.get());
        // The display has to be set before a run, since the panel adds its drawables to that
        // widget's view.
        panel->setDisplayWidget(&display);
        panel->init();
    }

    void TearDown() override {
        // The panel goes while the base fixture is still set up, because its destruction takes
        // drawables out of the view. After a test that has already reset it, this does nothing.
        panel.reset();
        GlTest::TearDown();
    }

    // Sets the parameters on the algorithm itself, then has the panel refresh its widgets before
    // computing, so that the two agree when the run starts. Callers check status() themselves, as
    // some runs are meant to fail.
    void fit(FitShapeAlgorithm::ShapeType shape, unsigned char label) {
        algorithm->shapeType.setValue(shape);
        algorithm->label.setValue(label);
        panel->updatePropertiesWidget();
        panel->onCompute();
    }

    // Returns the view's live list, not a snapshot; a test that compares before and after must
    // copy it.
    std::vector<GlObject*> const& viewObjects() const { return display.view2D(0)->glView()->objects(); }
    bool inView(GlObject const* object) const {
        return std::find(viewObjects().begin(), viewObjects().end(), object) != viewObjects().end();
    }
    // Searches the panel's whole widget tree, so a slider left over from an earlier run would be
    // counted too.
    int sliderCount() const { return int(panel->findChildren<QSlider*>().size()); }

    std::unique_ptr<SharedImageSet> labels;
    std::unique_ptr<FitShapeAlgorithm> algorithm;
    DisplayWidgetMulti display;
    std::unique_ptr<FitShapeController> panel;
};

}  // namespace

TEST_F(FitShapeControllerTest, LineStructureShowsItsMarkerAndAxis) {
    EXPECT_TRUE(viewObjects().empty()) << "nothing before the first run";
    fit(FitShapeAlgorithm::Line2D, 1);
    ASSERT_EQ(algorithm->status(), 0);
    Seg::SegmentedStructure const& structure = *algorithm->structure();
    ASSERT_EQ(panel->markerSliders().size(), 1u);
    ASSERT_EQ(panel->axisLines().size(), 1u);
    EXPECT_TRUE(panel->contourSplines().empty());
    EXPECT_EQ(panel->ellipseSection(), nullptr);
    EXPECT_EQ(sliderCount(), 1);

    FitShapeController::MarkerSlider const& marker = panel->markerSliders()[0];
    EXPECT_EQ(marker.slider->value(), 0);
    EXPECT_EQ(marker.slider->minimum(), -1000);
    EXPECT_EQ(marker.slider->maximum(), 1000);
    EXPECT_FALSE(marker.inverted);
    EXPECT_TRUE(marker.visible());
    // The slider's start value 0 stands for t = 0, so the line must already show that marker
    // before anyone moves the slider.
    Seg::PointPair const middle = structure.markers(0, 0.0);
    EXPECT_EQ(marker.line->points(), (std::vector<Eigen::Vector3d>{middle.first, middle.second}));
    EXPECT_EQ(marker.line->color(), Eigen::Vector3d(0.0, 0.6, 0.756));

    GlLine const& axis = *panel->axisLines()[0];
    EXPECT_EQ(axis.points(),
              (std::vector<Eigen::Vector3d>{structure.axis(0).first, structure.axis(0).second}));
    EXPECT_EQ(axis.color(), Eigen::Vector3d(0.992, 0.847, 0.207));
    EXPECT_TRUE(inView(marker.line.get()));
    EXPECT_TRUE(inView(&axis));
    EXPECT_EQ(viewObjects().size(), 2u);

    // Hiding a marker must hide its slider as well, or a control without visible effect would stay
    // in the panel.
    marker.setVisible(false);
    EXPECT_FALSE(marker.visible());
    EXPECT_TRUE(marker.slider->isHidden());
}

TEST_F(FitShapeControllerTest, SliderValuesAskForMarkersAlongTheStructure) {
    fit(FitShapeAlgorithm::Line2D, 1);
    FitShapeController::MarkerSlider const& marker = panel->markerSliders()[0];
    // The slider value divided by 1000 gives t, so 250 asks for 0.25. Each value differs from the
    // one before it, starting from 0, because QSlider signals changes only.
    for (auto const& [value, t] :
         {std::pair{-1000, -1.0}, std::pair{0, 0.0}, std::pair{1000, 1.0}, std::pair{250, 0.25}}) {
        marker.slider->setValue(value);
        Seg::PointPair const expected = algorithm->structure()->markers(0, t);
        EXPECT_EQ(marker.line->points(), (std::vector<Eigen::Vector3d>{expected.first, expected.second}))
            << value;
    }
}

TEST_F(FitShapeControllerTest, EllipseSectionShowsOneArcOverTheAngleRange) {
    fit(FitShapeAlgorithm::EllipseSection, 2);
    ASSERT_EQ(algorithm->status(), 0);
    GlObject* section = panel->ellipseSection();
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section->typeName(), "GlEllipseSection");
    EXPECT_TRUE(inView(section));
    EXPECT_EQ(panel->markerSliders().size(), 1u);
    EXPECT_TRUE(panel->axisLines().empty());
    // The full ring: the arc goes (almost) once around the ellipse.
    auto const& structure = dynamic_cast<Seg::SegmentedEllipseStructure const&>(*algorithm->structure());
    Geometry::Ellipse2D const& ellipse = structure.reference().ellipse();
    Geometry::AlignedBox const bounds = section->bounds();
    double const a = ellipse.majorSemiAxisLength();
    // A full turn is as wide as the major axis, which this check takes to lie along x. With a = 10
    // the width must fall between 19 and 21, so an arc missing a larger part of its left or right
    // end fails.
    EXPECT_NEAR(bounds.extent().x(), 2 * a, 0.1 * a);
    EXPECT_EQ(bounds.extent().z(), 0.0);

    fit(FitShapeAlgorithm::Line2D, 1);
    EXPECT_EQ(panel->ellipseSection(), nullptr) << "only ellipse sections show an arc";
    // After the second run section serves just as an address to look for; it must not be
    // dereferenced any more.
    EXPECT_FALSE(inView(section));
}

TEST_F(FitShapeControllerTest, EllipseSectionDrawsItsArcInItsColour) {
    fit(FitShapeAlgorithm::EllipseSection, 2);
    GlObject* section = panel->ellipseSection();
    ASSERT_NE(section, nullptr);
    auto const& structure = dynamic_cast<Seg::SegmentedEllipseStructure const&>(*algorithm->structure());
    Geometry::Ellipse2D const& ellipse = structure.reference().ellipse();
    GlView view;
    Eigen::Vector3d const centre(ellipse.center().x(), ellipse.center().y(), 0.0);
    Eigen::Matrix4d projection = Eigen::Matrix4d::Identity();
    // Scaling by 1/20 shows 20 units to each side of the ellipse's centre. Over 120 pixels that
    // makes 3 pixels per unit, so a point 8 units to the right lands 24 pixels right of the
    // middle.
    projection.diagonal() << 1.0 / 20, 1.0 / 20, -0.01, 1.0;
    Eigen::Matrix4d camera = Eigen::Matrix4d::Identity();
    camera.topRightCorner<3, 1>() = -centre;
    view.setMatrices(projection, camera);
    view.addObject(section);
    OffscreenViewRenderer renderer;
    auto colourAt = [&](QImage const& picture, Eigen::Vector2d const& world) {
        Eigen::Vector3d const window = view.viewState().project({world.x(), world.y(), 0.0});
        // Window coordinates count y from the bottom, QImage rows from the top, hence 119 - y for
        // a picture 120 pixels high.
        QPoint const pixel(int(window.x()), 119 - int(window.y()));
        // Truncating to whole pixels and rasterising the line can each shift the hit a little, so
        // the eight neighbours count as well. The colour itself must match exactly: 0.992, 0.847
        // and 0.207, the axis colour checked above, times 255 round to 253, 216 and 53.
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (picture.pixel(pixel + QPoint(dx, dy)) == qRgb(253, 216, 53)) return true;
        return false;
    };
    QImage picture = renderer.render(view, 120, 120);
    EXPECT_TRUE(colourAt(picture, ellipse.getPoint(0.5)));
    EXPECT_TRUE(colourAt(picture, ellipse.getPoint(-2.0)));
    // The empty centre shows that the ring is drawn as a line and not filled, and that colourAt()
    // can fail.
    EXPECT_FALSE(colourAt(picture, ellipse.center()));
    section->setVisible(false);
    picture = renderer.render(view, 120, 120);
    EXPECT_FALSE(colourAt(picture, ellipse.getPoint(0.5))) << "hidden sections draw nothing";
    // The section belongs to the panel and this view is local, so it is taken out before the view
    // goes away.
    view.removeObject(section);
}

TEST_F(FitShapeControllerTest, FailedRunKeepsTheDisplayAndItsSliders) {
    fit(FitShapeAlgorithm::Line2D, 1);
    FitShapeController::MarkerSlider const& marker = panel->markerSliders()[0];
    // Plain pointers from the first run, so that the checks below can tell a kept slider from a
    // rebuilt one with equal values.
    QSlider* slider = marker.slider;
    GlLine* line = marker.line.get();
    // A copy on purpose: a reference to the live list would be compared with itself and always
    // match.
    std::vector<GlObject*> const shown = viewObjects();
    fit(FitShapeAlgorithm::Line2D, 9);  // absent label
    EXPECT_EQ(algorithm->status(), 1);
    ASSERT_EQ(panel->markerSliders().size(), 1u);
    EXPECT_EQ(panel->markerSliders()[0].slider, slider);
    EXPECT_EQ(viewObjects(), shown);
    // The old slider now asks the failed structure; that stays safe.
    slider->setValue(500);
    EXPECT_EQ(line->points().size(), 2u);
}

TEST_F(FitShapeControllerTest, SecondRunReplacesSlidersAndObjects) {
    fit(FitShapeAlgorithm::Line2D, 1);
    // QPointer turns null when its object is destroyed, so the check below tells a deleted slider
    // from one that is merely hidden or detached.
    QPointer<QSlider> const first = panel->markerSliders()[0].slider;
    fit(FitShapeAlgorithm::EllipseSection, 2);
    EXPECT_EQ(sliderCount(), 1);
    EXPECT_TRUE(first.isNull()) << "the first run's slider is gone";
    EXPECT_EQ(viewObjects().size(), 2u) << "a marker line and the arc";
    EXPECT_EQ(panel->markerSliders()[0].slider->value(), 0);
}

TEST_F(FitShapeControllerTest, ClosingThePanelTakesEverythingAway) {
    fit(FitShapeAlgorithm::Line2D, 1);
    EXPECT_FALSE(viewObjects().empty());
    // The display is a separate member and outlives the panel, so its view can still be asked what
    // is left.
    panel.reset();
    EXPECT_TRUE(viewObjects().empty());
}

TEST_F(FitShapeControllerTest, ContoursAreClosedSplinesWithoutPointMarks) {
    // Adds a contour without any run, so the spline's settings are tested apart from fitting. The
    // second argument makes the spline closed.
    panel->addContour({0.898, 0.223, 0.207}, true);
    ASSERT_EQ(panel->contourSplines().size(), 1u);
    GlSpline const& spline = *panel->contourSplines()[0];
    EXPECT_TRUE(spline.closed());
    EXPECT_FALSE(spline.showControlPoints());
    EXPECT_EQ(spline.pointSize(), 0.0f);
    EXPECT_EQ(spline.labelColor(), Eigen::Vector3d(0.898, 0.223, 0.207));
    EXPECT_TRUE(inView(&spline));
    // Destroys the spline, so the reference above must not be used past this point.
    panel->clearDisplay();
    EXPECT_TRUE(viewObjects().empty());
}

TEST_F(FitShapeControllerTest, BlobShowsTwoCalipersAndItsOutline) {
    fit(FitShapeAlgorithm::Blob, 1);
    ASSERT_EQ(algorithm->status(), 0);
    Seg::SegmentedStructure const& structure = *algorithm->structure();
    ASSERT_TRUE(structure.isOk());
    EXPECT_EQ(panel->markerSliders().size(), 2u);
    EXPECT_TRUE(panel->axisLines().empty());
    ASSERT_EQ(panel->contourSplines().size(), 1u);
    GlSpline const& outline = *panel->contourSplines()[0];
    EXPECT_EQ(outline.points(), structure.contour(0));
    EXPECT_GT(outline.points().size(), 10u);
    EXPECT_TRUE(inView(&outline));
    EXPECT_EQ(viewObjects().size(), 3u) << "two caliper lines and the outline";
    // The vertical caliper in the middle spans the band's three rows.
    Seg::PointPair const vertical = structure.markers(0, 0.0);
    EXPECT_EQ(panel->markerSliders()[0].line->points(),
              (std::vector<Eigen::Vector3d>{vertical.first, vertical.second}));
    // The outline runs half a pixel outside the outer rows 2 and 4, from 1.5 to 4.5, which gives
    // 3; the distance between the row centres would be 2.
    EXPECT_NEAR((vertical.second - vertical.first).norm(), 3.0, 0.2);
}

// Repeats the line case inside a real window, where the panel gets its display widget from the
// application and not from the test. The factory is declared first so that it outlives the window
// that refers to it.
TEST(FitShapePanelInTheApplication, OpensForALabelMapAndDrawsIntoTheWindowsView) {
    SegAlgorithmControllerFactory factory;
    MainWindow window{{&factory}};
    auto* labels = static_cast<SharedImageSet*>(window.addData(
        labelMap(20, 12, [](int x, int y) { return x >= 3 && x <= 16 && y >= 4 && y <= 7 ? 1 : 0; }),
        "labels"));
    auto* algorithm = new FitShapeAlgorithm(labels);
    auto* panel = dynamic_cast<FitShapeController*>(window.openAlgorithm(algorithm, false));
    ASSERT_NE(panel, nullptr);
    ASSERT_NE(panel->displayWidget(), nullptr);
    GlView const& view = *panel->displayWidget()->view2D(0)->glView();
    // The window's view may already hold objects of its own, so the later counts are taken
    // relative to this one.
    std::size_t const before = view.objects().size();
    algorithm->shapeType.setValue(FitShapeAlgorithm::Line2D);
    panel->updatePropertiesWidget();
    panel->onCompute();
    ASSERT_EQ(algorithm->status(), 0);
    ASSERT_EQ(panel->axisLines().size(), 1u);
    GlObject const* axis = panel->axisLines()[0].get();
    EXPECT_NE(std::find(view.objects().begin(), view.objects().end(), axis), view.objects().end());
    EXPECT_EQ(view.objects().size(), before + 2) << "the marker line and the axis";
    EXPECT_TRUE(window.closeAlgorithm(panel));
    // Closing the panel must remove exactly what it added. The view belongs to the window's
    // display, so it can still be read, but panel is not used again.
    EXPECT_EQ(view.objects().size(), before);
}
