/*
 * Drives the centerline panel as a user would: the fixture puts a tube phantom into a real
 * MainWindow, opens the algorithm by name, and the tests click Compute and inspect the annotations
 * and images that appear. Form values reach the algorithm at Compute, while the compute mode is
 * set on the algorithm directly. Message boxes are answered by ScriptedDialogs, so an answer must
 * be queued before the click that raises the question. Tests that want results without that
 * question call drawLine first, since the algorithm starts from a line annotation on the volume.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include "detection/CenterlineExtractionAlgorithm.h"
#include "detection/CenterlineExtractionController.h"
#include "host/app/window/MainWindow.h"
#include "host/core/log/Log.h"
#include "host/core/properties/Properties.h"
#include "host/data/factory/FactoryRegistry.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/model/DataModel.h"
#include "host/gui/annotations/AnnotationModel.h"
#include "host/gui/annotations/InteractiveAnnotation.h"
#include "host/gui/annotations/PointBasedAnnotationManipulator.h"
#include "host/gui/drawables/GlPolyLine.h"
#include "host/gui/drawables/GlSpline.h"
#include "host/gui/services/ScriptedDialogs.h"
#include "host/gui/widgets/DisplayWidgetMulti.h"
#include "host/testing/GlTestEnvironment.h"
#include "plugin/SegAlgorithmControllerFactory.h"
#include "plugin/SegAlgorithmFactory.h"
#include "tests/detection/TubePhantom.h"
#include "ui_CenterlineExtractionController.h"

using namespace Kalvenor;
using Panel = CenterlineExtractionController;

namespace {

// Compared in full with the dialog's text, so a change of wording in the panel has to be repeated
// here. Adjacent literals join without a separator, which is why the pieces carry their own
// trailing spaces.
char const* const kQuestion =
    "The algorithm needs a line annotation as an initialization. Do you want to create one ? (you will have "
    "to "
    "click again on Compute after the line has been drawn)";

/// The panel opened from the menu entry on the tube phantom in the application window.
class CenterlineExtractionControllerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Registered once for the suite. The returned pointer is kept because TearDownTestSuite
        // needs it to remove the same factory.
        factory = FactoryRegistry::get().addFactory(std::make_unique<SegAlgorithmFactory>(),
                                                    "centerline-panel-test");
    }
    static void TearDownTestSuite() { FactoryRegistry::get().removeFactory(factory); }

    void SetUp() override {
        ASSERT_TRUE(GlTestEnvironment::require());
        // Turns whatever the scripted dialogs report as a failure into a non-fatal failure of the
        // running test.
        dialogs.setFailureHandler([](std::string const& message) { ADD_FAILURE() << message; });
        // The image set is moved out of the phantom here, so later code reaches it through volume;
        // the phantom still supplies axisWorld.
        volume = static_cast<SharedImageSet*>(window.addData(std::move(phantom.set), "Tube"));
        // openAlgorithm receives just a name, so the volume has to be selected before it is
        // called.
        window.selectData(DataList({volume}));
        panel = dynamic_cast<Panel*>(window.openAlgorithm("Seg.CenterlineExtraction"));
        ASSERT_NE(panel, nullptr);
        algorithm = dynamic_cast<CenterlineExtractionAlgorithm*>(panel->algorithm());
        ASSERT_NE(algorithm, nullptr);
        // These two values sit in the form until Compute copies them over, so they apply to the
        // runs started by clickCompute.
        panel->form()->doubleSpinBoxResolution->setValue(1.0);
        panel->form()->doubleSpinBoxMaxI->setValue(5000.0);
    }

    /// A polyline along the tube's axis on the volume.
    void drawLine() {
        auto* line = new GlPolyLine();
        line->setName("Drawn");
        // The points lie at 0.1, 0.5 and 0.9 along the axis, which keeps both ends of the line
        // inside the tube's extent.
        line->setPoints({phantom.axisWorld(0.1), phantom.axisWorld(0.5), phantom.axisWorld(0.9)});
        model().add(new Interactive<GlPolyLine, Manipulator>(line, nullptr, true), volume, -1);
    }

    // Bypasses the form. The mode set here has to survive the copying of form values at Compute,
    // and ComputeModesChooseTheResultsShown depends on that.
    void setMode(int mode) {
        Properties properties;
        properties.setParam("computeMode", mode);
        algorithm->configure(&properties);
    }

    int countNamed(std::string const& name) {
        int count = 0;
        // The comparison yields 0 or 1, so the sum is the number of items in the whole data model
        // with exactly this name.
        for (Data* item : window.dataModel().getAll()) count += item->name() == name;
        return count;
    }
    std::vector<InteractiveAnnotation*> centerlines() {
        std::vector<InteractiveAnnotation*> found;
        for (InteractiveObject* object : model().getAnnotations(volume, true))
            if (auto* annotation = dynamic_cast<InteractiveAnnotation*>(object))
                if (annotation->name() == "Centerline") found.push_back(annotation);
        return found;
    }

    void clickCompute() { QTest::mouseClick(panel->form()->pushButtonCompute, Qt::LeftButton); }

    AnnotationModel& model() { return window.annotationModel(); }

    static inline AlgorithmFactory* factory = nullptr;
    GUI::ScriptedDialogs dialogs;
    Testing::TubePhantom phantom;
    // Declared before window because window's initializer takes its address; members are destroyed
    // in reverse order, so the window goes first and the factory outlives it.
    SegAlgorithmControllerFactory controllers;
    MainWindow window{{&controllers}};
    // Plain pointers filled in by SetUp and not deleted by the fixture. They start at null for
    // each test, because GoogleTest builds a new fixture object per test.
    SharedImageSet* volume = nullptr;
    Panel* panel = nullptr;
    CenterlineExtractionAlgorithm* algorithm = nullptr;
};

}  // namespace

TEST_F(CenterlineExtractionControllerTest, FormShowsTheAlgorithmsSettings) {
    Ui_CenterlineExtractionController* ui = panel->form();
    EXPECT_EQ(panel->windowTitle(), "Centerline Extraction");
    EXPECT_EQ(ui->doubleSpinBoxMargins->value(), 1.0) << "the algorithm's margin, not the form's 0";
    EXPECT_DOUBLE_EQ(ui->doubleSpinBoxSmoothness->value(), 0.05);
    EXPECT_EQ(ui->spinBoxSamples->value(), 20);
    EXPECT_TRUE(ui->checkBoxBright->isChecked());
    EXPECT_EQ(ui->doubleSpinBoxMinI->minimum(), -99999.0);
    EXPECT_EQ(ui->spinBoxSamples->minimum(), 2);
    EXPECT_EQ(ui->spinBoxSamples->maximum(), 999);

    // Widgets reach the algorithm only on Compute; the smoothness box is the isotropic constant.
    ui->doubleSpinBoxSmoothness->setValue(0.2);
    ui->checkBoxBright->setChecked(false);
    Properties before;
    algorithm->configuration(&before);
    float constant = 0;
    ASSERT_TRUE(before.param("Isotropic Constant", constant));
    // The box already shows 0.2, yet the algorithm still reports 0.05: editing a widget alone
    // changes nothing.
    EXPECT_EQ(constant, 0.05f);
    // Called directly instead of through clickCompute, so the settings are transferred without
    // starting a run.
    panel->setParametersToAlgorithm();
    Properties after;
    algorithm->configuration(&after);
    // Starts at true so that the later EXPECT_FALSE can hold only if the unchecked box really
    // arrived.
    bool bright = true;
    ASSERT_TRUE(after.param("Isotropic Constant", constant));
    ASSERT_TRUE(after.param("Bright", bright));
    EXPECT_FLOAT_EQ(constant, 0.2f);
    EXPECT_FALSE(bright);
    // 0.7 is never sent, so reloading the form has to replace it with the 0.2 the algorithm
    // received.
    ui->doubleSpinBoxSmoothness->setValue(0.7);
    panel->setParametersFromAlgorithm();
    EXPECT_DOUBLE_EQ(ui->doubleSpinBoxSmoothness->value(), 0.2);
}

TEST_F(CenterlineExtractionControllerTest, WithoutAnnotationAsksAndYesLeavesAnEmptyPolylineToDraw) {
    dialogs.answerMessage(0);  // "Yes"
    clickCompute();
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].title, "Centerline Extraction");
    EXPECT_EQ(dialogs.shown()[0].text, kQuestion);
    // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
    // The order matters too: answerMessage(0) picks the first button.
    EXPECT_EQ(dialogs.shown()[0].buttons, (std::vector<std::string>{"Yes", "No"}));
    std::vector<InteractiveObject*> const added = model().getAnnotations(volume, true);
    ASSERT_EQ(added.size(), 1u);
    auto* line = dynamic_cast<GlPolyLine*>(added[0]->object());
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->name(), "Centerline Initialization");
    EXPECT_TRUE(line->points().empty());
    auto* manipulator = dynamic_cast<PointBasedAnnotationManipulator*>(added[0]->manipulator());
    ASSERT_NE(manipulator, nullptr);
    EXPECT_EQ(manipulator->interactionMode(), PointBasedAnnotationManipulator::Place);
    EXPECT_TRUE(algorithm->centerline().empty()) << "nothing ran";

    // The user draws the line, then Compute uses it.
    line->setPoints({phantom.axisWorld(0.1), phantom.axisWorld(0.9)});
    // Opened after the first click, so the count below covers the second Compute alone.
    Log::ScopedCapture capture;
    clickCompute();
    EXPECT_EQ(capture.count("Using the annotation 'Centerline Initialization' as initialization", Log::Info),
              1);
    EXPECT_EQ(centerlines().size(), 1u);
}

TEST_F(CenterlineExtractionControllerTest, NoCreatesNothing) {
    dialogs.answerMessage(1);  // "No"
    clickCompute();
    EXPECT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(model().size(), 0);
}

// Results pile up on the volume, so the expectations are running totals. After modes -1, 0, 1 and
// 2 they are 1, 1, 1, 2 centerlines, 0, 1, 2, 3 probability maps and 0, 0, 1, 2 action maps.
TEST_F(CenterlineExtractionControllerTest, ComputeModesChooseTheResultsShown) {
    drawLine();
    struct Case {
        int mode;
        int centerlines, probabilityMaps, actionMaps;
    };
    int lines = 0, probabilities = 0, actions = 0;
    for (Case const c : {Case{-1, 1, 0, 0}, Case{0, 0, 1, 0}, Case{1, 0, 1, 1}, Case{2, 1, 1, 1}}) {
        setMode(c.mode);
        clickCompute();
        lines += c.centerlines;
        probabilities += c.probabilityMaps;
        actions += c.actionMaps;
        EXPECT_EQ(int(centerlines().size()), lines) << c.mode;
        EXPECT_EQ(countNamed("Probability Map"), probabilities) << c.mode;
        EXPECT_EQ(countNamed("Action Map"), actions) << c.mode;
    }
    InteractiveAnnotation* centerline = centerlines().front();
    auto* spline = dynamic_cast<GlSpline*>(centerline->annotation());
    ASSERT_NE(spline, nullptr);
    // 20 is the sample count the form shows by default, which this test leaves unchanged.
    EXPECT_EQ(spline->points().size(), 20u);
    EXPECT_EQ(spline->color(), Eigen::Vector3d(0, 1, 0));
    EXPECT_EQ(spline->pointColor(), Eigen::Vector3d(0, 1, 0));
    EXPECT_EQ(spline->labelColor(), Eigen::Vector3d(0, 1, 0));
    EXPECT_EQ(centerline->manipulator(), nullptr);
    EXPECT_EQ(model().dataOf(centerline), volume);
}

TEST_F(CenterlineExtractionControllerTest, AFailedRunIsReportedInsteadOfResults) {
    drawLine();
    // A minimum of 3000 above a maximum of 2000 is an empty intensity window, which the run
    // reports as status 2.
    panel->form()->doubleSpinBoxMinI->setValue(3000.0);
    panel->form()->doubleSpinBoxMaxI->setValue(2000.0);
    // The line already exists, so the one dialog expected is the error report; the queued answer
    // closes it.
    dialogs.answerMessage(0);
    clickCompute();
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].title, "Centerline Extraction");
    EXPECT_NE(dialogs.shown()[0].text.find("status 2"), std::string::npos);
    EXPECT_TRUE(centerlines().empty());
    EXPECT_EQ(algorithm->status(), 2);
}
