/*
 * Tests the measuring panel, which passes its form settings to a measuring algorithm and draws the
 * result as points, lines or a circle. Some tests press Compute on a synthetic image; others write
 * a result into the algorithm and emit its output signal, which exercises the drawing and logging
 * without a measurement. In both cases the panel clears the earlier drawing and builds the new one
 * from the algorithm's mode and result points. A single slice is drawn in the 2D view, a volume in
 * the 3D view and its view group.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>

#include "host/app/window/MainWindow.h"
#include "host/core/log/Log.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/data/model/DataModel.h"
#include "host/gui/drawables/GlCircle.h"
#include "host/gui/drawables/GlLine.h"
#include "host/gui/drawables/GlPoint.h"
#include "host/gui/views/ImageView2D.h"
#include "host/gui/views/InteractiveView.h"
#include "host/gui/views/ViewGroup.h"
#include "host/gui/widgets/DisplayWidgetMulti.h"
#include "host/imageproc/Measuring.h"
#include "host/testing/ImageBuilders.h"
#include "plugin/SegAlgorithmControllerFactory.h"
#include "shapes/MeasuringController.h"

using namespace Kalvenor;

namespace {

/// The form's widget of that name.
template <typename W>
W* formWidget(QWidget const* panel, char const* name) {
    // findChild gives null for a missing name or a different widget type. The expectation names
    // the widget in question before the caller gets to use the null pointer.
    W* widget = panel->findChild<W*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

QComboBox* modeBox(QWidget const* panel) {
    return formWidget<QComboBox>(panel, "comboBoxMode");
}
QDoubleSpinBox* contrastBox(QWidget const* panel) {
    return formWidget<QDoubleSpinBox>(panel, "doubleSpinBoxContrast");
}
QDoubleSpinBox* thresholdBox(QWidget const* panel) {
    return formWidget<QDoubleSpinBox>(panel, "doubleSpinBoxInlierThreshold");
}
QCheckBox* gradientBox(QWidget const* panel) {
    return formWidget<QCheckBox>(panel, "checkBoxShowGradientImage");
}

/// A float image (0.5 mm pixels in-plane) with a bright disc of radius 20 pixels about (31.3, 30.6).
std::unique_ptr<SharedImageSet> discImage(int slices = 1) {
    Testing::ImageSetOptions options;
    options.dims = {64, 64, slices};
    // At 0.5 mm per pixel the radius of 20 pixels is 10 mm, the figure the disc test expects. The
    // centre lies off the pixel grid, so the rim is not symmetric about a pixel.
    options.spacing = {0.5, 0.5, 2.0};
    auto set = Testing::makeImageSet(options);
    auto& image = static_cast<TypedImage<float>&>(*set->mem(0));
    for (int z = 0; z < slices; ++z)
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                image.setValue(
                    (Eigen::Vector2d(x, y) - Eigen::Vector2d(31.3, 30.6)).norm() <= 20.0 ? 300.0f : 20.0f, x,
                    y, z);
    return set;
}

/// The measuring panel opened through the application window on an image in its data model.
class MeasuringControllerTest : public ::testing::Test {
protected:
    void open(std::unique_ptr<SharedImageSet> set) {
        // addData takes the set over, and the algorithm works on the image that the data model now
        // holds.
        image = static_cast<SharedImageSet*>(window.addData(std::move(set), "image"));
        measuring = new Measuring(image);
        panel = dynamic_cast<MeasuringController*>(window.openAlgorithm(measuring, false));
        ASSERT_NE(panel, nullptr);
    }

    /// Shows a result as the algorithm would after a run.
    void showResult(Measuring::Mode mode, std::vector<Eigen::Vector3d> points) {
        // Mode and points must both be set before the signal, because the panel redraws from them
        // when it arrives: the same two points are a circle in one mode and nothing in another.
        measuring->mode = mode;
        measuring->resultPoints = std::move(points);
        measuring->outputChanged.emitSignal();
    }

    std::size_t annotationCount() const {
        return panel->points().size() + panel->lines().size() + (panel->circle() ? 1 : 0);
    }

    SegAlgorithmControllerFactory factory;
    MainWindow window{{&factory}};
    SharedImageSet* image = nullptr;
    Measuring* measuring = nullptr;
    MeasuringController* panel = nullptr;
};

}  // namespace

TEST_F(MeasuringControllerTest, FormShowsTheAlgorithmsSettings) {
    open(discImage());
    EXPECT_EQ(panel->objectName(), "MeasuringWidget");
    EXPECT_EQ(panel->windowTitle(), "Measuring");
    EXPECT_TRUE(formWidget<QWidget>(panel, "widget")->property("expandable").toBool());
    ASSERT_EQ(modeBox(panel)->count(), 5);
    QStringList const modes = {"Rectangle", "Cube", "Circle (outwards gradients)",
                               "Circle (inwards gradients)", "Circle (both gradients)"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(modeBox(panel)->itemText(i), modes[i]);
    EXPECT_EQ(formWidget<QLabel>(panel, "label")->text(), "Mode");
    EXPECT_EQ(formWidget<QLabel>(panel, "label_2")->text(), "Min gradient");
    EXPECT_EQ(formWidget<QLabel>(panel, "label_3")->text(), "Inlier Threshold");
    EXPECT_EQ(formWidget<QLabel>(panel, "label_2")->buddy(), contrastBox(panel));
    EXPECT_EQ(contrastBox(panel)->maximum(), 1.0);
    EXPECT_EQ(contrastBox(panel)->singleStep(), 0.01);
    EXPECT_EQ(contrastBox(panel)->decimals(), 2);
    EXPECT_EQ(thresholdBox(panel)->maximum(), 10.0);
    EXPECT_EQ(thresholdBox(panel)->singleStep(), 0.1);
    EXPECT_TRUE(formWidget<QCheckBox>(panel, "checkBoxRefine")->isHidden());
    EXPECT_EQ(formWidget<QPushButton>(panel, "pushButtonCompute")->text(), "Compute");

    // init copies the algorithm's settings into the form, where CircleBoth appears as index 4 of
    // the mode box.
    measuring->mode = Measuring::CircleBoth;
    measuring->contrast = 0.25;
    measuring->inlierThreshold = 2.5;
    measuring->showGradientImage = true;
    panel->init();
    EXPECT_EQ(modeBox(panel)->currentIndex(), 4);
    EXPECT_EQ(contrastBox(panel)->value(), 0.25) << "shown as stored, not scaled";
    EXPECT_EQ(thresholdBox(panel)->value(), 2.5);
    EXPECT_TRUE(gradientBox(panel)->isChecked());
}

TEST_F(MeasuringControllerTest, MinimumGradientTravelsIn65536thsAndComesBackAsShown) {
    open(discImage());
    contrastBox(panel)->setValue(0.1);
    thresholdBox(panel)->setValue(1.5);
    gradientBox(panel)->setChecked(true);
    modeBox(panel)->setCurrentIndex(3);
    formWidget<QPushButton>(panel, "pushButtonCompute")->click();
    EXPECT_NEAR(measuring->contrast, 0.1, 1e-15);
    EXPECT_EQ(measuring->inlierThreshold, 1.5);
    EXPECT_TRUE(measuring->showGradientImage);
    EXPECT_EQ(measuring->mode, Measuring::CircleInwards);
    EXPECT_EQ(measuring->sliceIndex, 0);
    // The 0.9 does not reach the algorithm, since Compute is not pressed again, so init puts the
    // stored 0.1 back, shown with two decimals.
    contrastBox(panel)->setValue(0.9);
    panel->init();
    EXPECT_EQ(contrastBox(panel)->text(), "0.10");
}

TEST_F(MeasuringControllerTest, DiscIsMeasuredAndDrawnAsACircle) {
    open(discImage());
    EXPECT_EQ(panel->annotationView(), window.display()->view2D(0));
    EXPECT_EQ(panel->annotationViewGroup(), nullptr);
    // The disc is brighter than its surroundings, so its gradients point towards the centre, which
    // is what the inwards mode looks for.
    modeBox(panel)->setCurrentIndex(Measuring::CircleInwards);
    gradientBox(panel)->setChecked(true);
    // Counted beforehand because the data model already holds the measured image.
    int const before = int(window.dataModel().getAll(0, 0).size());
    Log::ScopedCapture capture;
    panel->compute();
    ASSERT_EQ(measuring->status(), 0);
    ASSERT_NE(panel->circle(), nullptr);
    EXPECT_NEAR(panel->circle()->object()->radius(), 10.0, 0.25)
        << "20 pixels of 0.5 mm, within half a pixel";
    // count is given just the start of the message, so the measured numbers need not be known
    // here.
    EXPECT_EQ(capture.count("Circle center ", Log::Info), 1);
    EXPECT_EQ(int(window.dataModel().getAll(0, 0).size()), before + 1) << "the gradient image";
    auto const& placed = window.display()->view2D(0)->interactions();
    EXPECT_NE(std::find(placed.begin(), placed.end(), panel->circle()), placed.end());
}

TEST_F(MeasuringControllerTest, CircleResultIsLoggedWithCentreRadiusAndDiameter) {
    open(discImage());
    for (Measuring::Mode mode :
         {Measuring::CircleOutwards, Measuring::CircleInwards, Measuring::CircleBoth}) {
        Log::ScopedCapture capture;
        // The first entry is the centre and the x of the second is the radius; its 7 and 9 play no
        // part. The log line shows the centre's x and y and doubles the radius, 5 to 10.
        showResult(mode, {{10, 20, 30}, {5, 7, 9}});
        ASSERT_NE(panel->circle(), nullptr);
        GlCircle const& circle = *panel->circle()->object();
        EXPECT_EQ(circle.center(), Eigen::Vector3d(10, 20, 30));
        EXPECT_DOUBLE_EQ(circle.radius(), 5.0);
        EXPECT_TRUE(circle.axisA().normalized().isApprox(Eigen::Vector3d::UnitX()));
        EXPECT_TRUE(circle.axisB().normalized().isApprox(Eigen::Vector3d::UnitY()));
        EXPECT_FALSE(circle.editable());
        EXPECT_TRUE(circle.labelVisible());
        EXPECT_EQ(capture.count("Circle center 10 20, radius 5 mm (diameter 10 mm)", Log::Info), 1);
        EXPECT_EQ(annotationCount(), 1u);
    }
    // The same two entries draw nothing as a rectangle or a cube.
    for (Measuring::Mode mode : {Measuring::Rectangle, Measuring::Cube}) {
        // A rectangle needs four points and a cube eight, so two give neither a drawing nor a log
        // line, and the circle left by the loop above is cleared.
        Log::ScopedCapture capture;
        showResult(mode, {{10, 20, 30}, {5, 7, 9}});
        EXPECT_EQ(annotationCount(), 0u);
        EXPECT_TRUE(capture.entries().empty());
    }
}

TEST_F(MeasuringControllerTest, CubeEdgesAreLoggedInEdgeOrder) {
    open(discImage());
    std::vector<Eigen::Vector3d> corners;
    // Four corners around the bottom face, then the four above them in the same order. Edges 1 to
    // 4 go round the bottom, 5 to 8 round the top, and 9 to 12 join corner i to corner i + 4.
    for (double z : {0.0, 4.0})
        for (Eigen::Vector2d const& c :
             {Eigen::Vector2d(0, 0), Eigen::Vector2d(2, 0), Eigen::Vector2d(2, 3), Eigen::Vector2d(0, 3)})
            corners.emplace_back(c.x(), c.y(), z);
    Log::ScopedCapture capture;
    showResult(Measuring::Cube, corners);
    EXPECT_EQ(panel->points().size(), 8u);
    ASSERT_EQ(panel->lines().size(), 12u);
    std::vector<std::string> texts;
    for (auto const& entry : capture.entries()) {
        EXPECT_EQ(entry.level, Log::Info);
        EXPECT_EQ(entry.category, "");
        texts.push_back(entry.text);
    }
    // The mean is (4 * 2 + 4 * 3 + 4 * 4) / 12 = 3. The deviation divides by the full count of 12:
    // sqrt((4 * 1 + 4 * 0 + 4 * 1) / 12) = 0.816497.
    std::vector<std::string> const expected = {
        "Line 1: 2 mm",  "Line 2: 3 mm",  "Line 3: 2 mm",   "Line 4: 3 mm",        "Line 5: 2 mm",
        "Line 6: 3 mm",  "Line 7: 2 mm",  "Line 8: 3 mm",   "Line 9: 4 mm",        "Line 10: 4 mm",
        "Line 11: 4 mm", "Line 12: 4 mm", "Mean length: 3", "Std length: 0.816497"};
    EXPECT_EQ(texts, expected);
    // Edge 9 joins corners 0 and 4.
    EXPECT_EQ(panel->lines()[8]->object()->points(), (std::vector<Eigen::Vector3d>{corners[0], corners[4]}));
    GlPoint const& point = *panel->points()[5]->object();
    EXPECT_EQ(point.point(), corners[5]);
    EXPECT_EQ(point.color(), Eigen::Vector3d(1, 0, 1));
    EXPECT_EQ(point.pointSize(), 2.0f);
    EXPECT_FALSE(point.editable());
    EXPECT_FALSE(point.labelVisible());
}

TEST_F(MeasuringControllerTest, EqualEdgesNeverLogANanDeviation) {
    open(discImage());
    // Twelve edges of 0.191 mm: the one-pass variance rounds to a tiny negative number.
    std::vector<Eigen::Vector3d> corners;
    for (double z : {0.0, 0.191})
        for (Eigen::Vector2d const& c : {Eigen::Vector2d(0, 0), Eigen::Vector2d(0.191, 0),
                                         Eigen::Vector2d(0.191, 0.191), Eigen::Vector2d(0, 0.191)})
            corners.emplace_back(c.x(), c.y(), z);
    // The exact variance is 0, and the square root of a value rounded to just below 0 would be
    // nan, so the panel has to keep it from going negative.
    Log::ScopedCapture capture;
    showResult(Measuring::Cube, corners);
    EXPECT_EQ(capture.count("Mean length: 0.191"), 1);
    EXPECT_EQ(capture.count("Std length: 0"), 1);
    EXPECT_EQ(capture.count("nan"), 0);
}

TEST_F(MeasuringControllerTest, ResultsOfTheWrongSizeClearTheView) {
    open(discImage());
    // A valid rectangle is drawn first so that the result with three points has something to
    // clear. Three and five lie on either side of the required four.
    showResult(Measuring::Rectangle, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    EXPECT_EQ(panel->points().size(), 4u);
    EXPECT_EQ(panel->lines().size(), 4u);
    for (std::size_t count : {3u, 5u}) {
        Log::ScopedCapture capture;
        showResult(Measuring::Rectangle, std::vector<Eigen::Vector3d>(count, Eigen::Vector3d::Ones()));
        EXPECT_EQ(annotationCount(), 0u);
        EXPECT_TRUE(capture.entries().empty());
        EXPECT_TRUE(window.display()->view2D(0)->interactions().empty());
    }
}

TEST_F(MeasuringControllerTest, QuietLogStillDraws) {
    open(discImage());
    // The level is global to the program, so it is saved here and put back before the checks. The
    // circle message is Info, below Warning, and is dropped while the drawing goes on as usual.
    int const level = Log::globalLevel();
    Log::setGlobalLevel(Log::Warning);
    Log::ScopedCapture capture;
    showResult(Measuring::CircleBoth, {{1, 2, 3}, {4, 0, 0}});
    Log::setGlobalLevel(level);
    EXPECT_NE(panel->circle(), nullptr);
    EXPECT_TRUE(capture.entries().empty());
}

TEST_F(MeasuringControllerTest, VolumesUseThe3DViewAndTheViewGroup) {
    // With five slices instead of one the panel uses the view group as well as the 3D view, so the
    // circle must be found in each view of that group.
    open(discImage(5));
    EXPECT_EQ(panel->annotationView(), window.display()->view3D(0));
    EXPECT_EQ(panel->annotationViewGroup(), window.display()->viewGroup(0));
    showResult(Measuring::CircleBoth, {{1, 2, 3}, {4, 0, 0}});
    for (InteractiveView* view : window.display()->viewGroup(0)->views()) {
        auto const& placed = view->interactions();
        EXPECT_NE(std::find(placed.begin(), placed.end(), panel->circle()), placed.end());
    }
    window.closeAlgorithm(panel);
    // The loop covers the views of the whole display, not just the group, so a leftover elsewhere
    // would be noticed.
    for (InteractiveView* view : window.display()->views()) EXPECT_TRUE(view->interactions().empty());
}

TEST_F(MeasuringControllerTest, SelectionShowsOrHidesTheResult) {
    open(discImage());
    Testing::ImageSetOptions options;
    Data* other = window.addData(Testing::makeImageSet(options), "other");
    showResult(Measuring::Rectangle, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    // What counts is whether the measured image is among the selected data: {other} hides the
    // result, {other, image} shows it again and an empty selection hides it. The annotations are
    // kept and just change visibility.
    panel->onSelectedDataChanged(DataList({other}));
    for (auto const& point : panel->points()) EXPECT_FALSE(point->object()->visible());
    for (auto const& line : panel->lines()) EXPECT_FALSE(line->object()->visible());
    panel->onSelectedDataChanged(DataList({other, image}));
    for (auto const& line : panel->lines()) EXPECT_TRUE(line->object()->visible());
    panel->onSelectedDataChanged(DataList());
    EXPECT_FALSE(panel->lines()[0]->object()->visible());
}

TEST_F(MeasuringControllerTest, FailedMeasurementWarnsAndAddsNothing) {
    Testing::ImageSetOptions options;
    options.dims = {16, 16, 1};
    open(Testing::makeImageSet(options));  // all zero: no edges
    gradientBox(panel)->setChecked(true);
    // A circle is put up first so that the failed run has something to remove. With the gradient
    // box ticked, the unchanged data count shows that a failed run adds no gradient image.
    showResult(Measuring::CircleBoth, {{1, 2, 3}, {4, 0, 0}});
    ASSERT_NE(panel->circle(), nullptr);
    int const before = int(window.dataModel().getAll(0, 0).size());
    Log::ScopedCapture capture;
    panel->compute();
    EXPECT_EQ(measuring->status(), 1);
    EXPECT_EQ(capture.count("Measuring failed with status 1", Log::Warning), 1);
    EXPECT_EQ(int(window.dataModel().getAll(0, 0).size()), before);
    EXPECT_EQ(panel->circle(), nullptr) << "no stale result";
}

TEST_F(MeasuringControllerTest, SecondComputeReplacesTheAnnotations) {
    open(discImage());
    modeBox(panel)->setCurrentIndex(Measuring::Rectangle);
    panel->compute();
    ASSERT_EQ(panel->points().size(), 4u);
    panel->compute();
    EXPECT_EQ(panel->points().size(), 4u);
    // Four points and four lines; leftovers of the first run would make it 16.
    EXPECT_EQ(window.display()->view2D(0)->interactions().size(), 8u);
}

TEST(MeasuringControllerAlone, WorksWithoutViewsAndBeforeInit) {
    auto set = discImage();
    Measuring measuring(set.get());
    measuring.sliceIndex = 0;
    {
        // The block ends this panel before a second one is attached to the same algorithm. It has
        // no display widget, and init is not called on either panel, so compute has to work from
        // the form as it stands.
        MeasuringController panel(&measuring);
        modeBox(&panel)->setCurrentIndex(Measuring::CircleBoth);
        panel.compute();
        EXPECT_EQ(measuring.status(), 0);
        EXPECT_EQ(panel.circle(), nullptr) << "nothing to draw in";
        panel.onSelectedDataChanged(DataList());
    }
    // Declared before the panel that draws in it, and so destroyed after that panel.
    DisplayWidgetMulti display;
    MeasuringController panel(&measuring);
    panel.setDisplayWidget(&display);
    modeBox(&panel)->setCurrentIndex(Measuring::CircleBoth);
    panel.compute();
    ASSERT_NE(panel.circle(), nullptr);
    EXPECT_EQ(panel.annotationView(), display.view2D(0));
}
