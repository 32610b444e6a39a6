#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabBar>
#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/core/log/Log.h"
#include "host/core/progress/Progress.h"
#include "host/core/properties/Properties.h"
#include "host/core/util/MemoryBudget.h"
#include "host/data/algorithm/AlgorithmUtils.h"
#include "host/data/factory/FactoryRegistry.h"
#include "host/gui/drawables/GlCircle.h"
#include "host/gui/input/InputEvent.h"
#include "host/gui/services/ScriptedDialogs.h"
#include "host/gui/views/GlView.h"
#include "host/gui/views/ImageView2D.h"
#include "host/gui/views/InteractiveView.h"
#include "host/gui/widgets/DisplayWidgetMulti.h"
#include "host/gui/widgets/SectionWidget.h"
#include "host/ml/MLAlgorithmFactory.h"
#include "host/testing/AllocationProbe.h"
#include "host/testing/EventLoop.h"
#include "labeling/InteractiveSegmentationAlgorithm.h"
#include "labeling/InteractiveSegmentationController.h"
#include "labeling/InteractiveSegmentationWatershedAlgorithm.h"
#include "labeling/LabelingManipulator.h"
#include "seg/tools/GlLabelRenderer.h"
#include "tests/labeling/RegisteredModelFactory.h"
#include "tests/seg/tools/SegToolsTestSupport.h"
#include "tests/segmentation/randomwalker/RandomWalkerFixtures.h"
#include "ui_InteractiveSegmentationController.h"

using namespace Kalvenor;
using Panel = InteractiveSegmentationController;
using Testing::ThinSeeds;

TEST(InteractiveSegmentationTexts, MemoryEstimates) {
    struct Case {
        std::uint64_t bytes;
        char const* text;
    } const cases[] = {
        {0, "N/A"},         {1000, "~1000 B"},       {1001, "~1 KB"},         {1000999, "~1000 KB"},
        {3000000, "~3 MB"}, {1500000000, "~1.5 GB"}, {999999999, "~1000 MB"},
    };
    for (Case const& c : cases) EXPECT_EQ(Panel::memoryText(c.bytes), c.text) << c.bytes;
}

TEST(InteractiveSegmentationTexts, SizesSwitchToCentimetresAboveTenThousand) {
    EXPECT_EQ(Panel::sizeText(10000, false), "10000 mm²");
    EXPECT_EQ(Panel::sizeText(25000, false), "250 cm²");
    EXPECT_EQ(Panel::sizeText(25000, true), "25 cm³");
    EXPECT_EQ(Panel::sizeText(10000, true), "10000 mm³");
    EXPECT_EQ(Panel::sizeText(Panel::twoDecimals(12.345), false), "12.35 mm²");
    EXPECT_EQ(Panel::twoDecimals(1.004), 1.0);
    EXPECT_EQ(Panel::sizeText(0, false), "0 mm²");
}

TEST(InteractiveSegmentationTexts, ExportResolutionAndSuperpixelCount) {
    EXPECT_NEAR(Panel::exportResolutionFor(80, 0.5), 16.3, 1e-12);
    EXPECT_NEAR(Panel::exportResolutionFor(1, 0.7), 0.7, 1e-12)
        << "the slider's minimum is the spacing itself";
    EXPECT_EQ(Panel::superpixelCountFor(100 * 100, 50), 625u);
    EXPECT_EQ(Panel::superpixelCountFor(100 * 100, 0), 0u);
}

TEST(InteractiveSegmentationForm, SetupAloneGivesTheFormDefaults) {
    QWidget widget;
    Ui_InteractiveSegmentationController form;
    form.setupUi(&widget);
    EXPECT_EQ(widget.objectName(), "InteractiveSegmentationController");
    EXPECT_EQ(form.horizontalSliderResolution->value(), 1);
    EXPECT_EQ(form.horizontalSliderSmoothness->value(), 10);
    EXPECT_EQ(form.sliderResolution->minimum(), 1);
    EXPECT_EQ(form.sliderResolution->maximum(), 4);
    EXPECT_EQ(form.horizontalSliderAdaptiveness->maximum(), 150);
    EXPECT_EQ(form.spinBoxSize->value(), 20);
    EXPECT_TRUE(form.checkBoxCloseAnnotation->isChecked());
    EXPECT_EQ(form.comboBox_stats->count(), 2);
    // "&&" is Qt's escape of the mnemonic character: one ampersand shows and no shortcut exists.
    EXPECT_EQ(form.pushButtonAcceptContinue->text(), "Accept && Segment New Object");
    EXPECT_TRUE(QKeySequence::mnemonic(form.pushButtonAcceptContinue->text()).isEmpty());
    EXPECT_EQ(form.mainLayout->count(), 7);
}

namespace {

TypedImage<unsigned char>& bytesOf(SharedImage& frame) {
    return static_cast<TypedImage<unsigned char>&>(*frame.mem());
}

/// The panel on a small 2D image or volume with a display, as the host places it.
class InteractiveSegmentationControllerTest : public SegTesting::SegGlTest {
protected:
    void open(Eigen::Vector3i const& dims, Eigen::Vector3d const& spacing = Eigen::Vector3d(1, 1, 1),
              bool watershed = false, bool givenLabels = false) {
        close();
        scene = SegTesting::makeImageAndLabels(dims, spacing);
        SharedImageSet* labels = givenLabels ? scene.labels.get() : nullptr;
        if (watershed)
            algorithm =
                std::make_unique<InteractiveSegmentationWatershedAlgorithm>(*scene.image, labels, nullptr);
        else
            algorithm = std::make_unique<InteractiveSegmentationAlgorithm>(*scene.image, labels, nullptr);
        display.setVisibleData(DataList({scene.image.get()}));
        panel = std::make_unique<Panel>(algorithm.get());
        panel->setDisplayWidget(&display);
        panel->init();
        for (InteractiveView* view : panel->views()) {
            view->resize(128, 128);
            view->syncViewport();
        }
    }

    void close() {
        panel.reset();
        algorithm.reset();
        display.setVisibleData(DataList());
    }

    void TearDown() override {
        close();
        SegTesting::SegGlTest::TearDown();
    }

    Ui_InteractiveSegmentationController& ui() { return *panel->form(); }
    TypedImage<unsigned char>& seeds() { return bytesOf(*panel->seedFrame()); }

    /// Inside seeds in the left columns and outside seeds in the right ones of a 2D seed frame.
    void paintSeeds(bool outside = true) {
        TypedImage<unsigned char>& frame = seeds();
        int const object = panel->objectLabel();
        for (int y = 0; y < frame.height(); ++y) {
            frame.setValue((unsigned char)object, 1, y, 0);
            if (outside) frame.setValue((unsigned char)(object + 1), frame.width() - 2, y, 0);
        }
        panel->seedFrame()->setDirtyMem();
    }

    /// The panel on the volume of `ThinSeeds` (a bright ball) with its seeds in `slices` slices.
    void openOnThinSeeds(bool watershed, bool givenLabels, int slices) {
        open(ThinSeeds::size(), Eigen::Vector3d(1, 1, 1), watershed, givenLabels);
        auto& values = static_cast<TypedImage<float>&>(*scene.image->mem(0));
        std::unique_ptr<TypedImage<float>> const ball = ThinSeeds::volume();
        std::copy(ball->pointer(), ball->pointer() + ball->elementCount(), values.pointer());
        scene.image->get(0)->setDirtyMem();
        paintThinSeeds(slices);
    }

    /// The object's inside seeds of `ThinSeeds` in `slices` slices (again where a run's contour
    /// covers them).
    void paintThinSeeds(int slices) {
        ThinSeeds::paint(seeds(), slices, panel->objectLabel());
        panel->seedFrame()->setDirtyMem();
    }

    std::vector<unsigned char> seedValues() {
        TypedImage<unsigned char> const& frame = seeds();
        return std::vector<unsigned char>(frame.pointer(), frame.pointer() + frame.elementCount());
    }

    /// Two runs on the panel's label map of a 16 x 12 image, the map's values after each: the first
    /// with the object on the left (inside seeds in column 1, whose ends (1, 0) and (1, 11) lie on
    /// the image's edge, where the contour covers them), the second with the object on the right
    /// (the seeds of column 1 turned outside but for those ends, which the first contour keeps).
    std::pair<std::vector<unsigned char>, std::vector<unsigned char>> runLeftThenRight() {
        paintSeeds();
        panel->onRunSeg();
        EXPECT_EQ(algorithm->status(), 0);
        std::vector<unsigned char> const first = seedValues();
        TypedImage<unsigned char>& frame = seeds();
        int const object = panel->objectLabel();
        for (int y = 0; y < frame.height(); ++y) {
            if (y > 0 && y + 1 < frame.height()) frame.setValue((unsigned char)(object + 1), 1, y, 0);
            frame.setValue((unsigned char)object, frame.width() - 2, y, 0);
        }
        panel->seedFrame()->setDirtyMem();
        panel->onRunSeg();
        EXPECT_EQ(algorithm->status(), 0);
        return {first, seedValues()};
    }

    int count(unsigned char value) {
        TypedImage<unsigned char>& frame = seeds();
        int n = 0;
        for (std::uint64_t i = 0; i < frame.elementCount(); ++i)
            n += static_cast<unsigned char const*>(frame.data())[i] == value;
        return n;
    }

    GUI::ScriptedDialogs dialogs;
    DisplayWidgetMulti display;
    SegTesting::ImageAndLabels scene;
    std::unique_ptr<InteractiveSegmentationAlgorithm> algorithm;
    std::unique_ptr<Panel> panel;
};

}  // namespace

TEST_F(InteractiveSegmentationControllerTest, InitLaysOutTabsSectionsAndStartValues) {
    open({16, 12, 1}, Eigen::Vector3d(0.5, 0.5, 1.0));
    ASSERT_NE(panel->tabBar(), nullptr);
    ASSERT_EQ(panel->tabBar()->count(), 3) << "no prediction without the model plug-in";
    EXPECT_EQ(panel->tabBar()->tabText(2), "Refine");
    EXPECT_TRUE(ui().widget_predict->isHidden());
    ASSERT_NE(panel->sections(), nullptr);
    EXPECT_EQ(panel->sections()->count(), 3);
    EXPECT_TRUE(panel->sections()->workflowMode());
    EXPECT_EQ(ui().mainLayout->indexOf(panel->sections()), 0);

    EXPECT_TRUE(ui().pushButtonAccept->isHidden());
    EXPECT_TRUE(ui().pushButtonAcceptContinue->isHidden());
    EXPECT_TRUE(ui().pushButtonRemoveContour->isHidden());
    EXPECT_FALSE(ui().pushButtonConvertContour->isEnabled());
    EXPECT_FALSE(ui().pushButtonUndo->isEnabled());
    EXPECT_EQ(ui().labelTransparency->text(), "50");
    EXPECT_EQ(ui().labelAdaptiveness->text(), "50");
    EXPECT_NEAR(panel->renderer()->opacity(), 0.5, 1e-12);
    EXPECT_EQ(ui().labelSmoothness->text(), "20");
    EXPECT_EQ(ui().horizontalSliderResolution->value(), 80);
    EXPECT_EQ(ui().labelResolution->text(), "16.30 mm");
    EXPECT_NEAR(panel->getExportResolutionSetting(), 16.3, 1e-12);
    EXPECT_EQ(ui().sliderResolution->value(), 3);
    EXPECT_NEAR(ui().doubleSpinBoxNarrowBand->value(), 10.0, 1e-9);
    EXPECT_EQ(ui().spinBoxAdaptiveness->value(), 75);
    EXPECT_EQ(algorithm->adaptiveness, 75.0);
    EXPECT_EQ(ui().labelComputationSize->text(), "N/A");
    EXPECT_FALSE(panel->statsVisible());
    EXPECT_TRUE(ui().horizontalSliderSuperpixels->isHidden());
    EXPECT_EQ(ui().labelSurfaceName->text(), "Area");
    EXPECT_FALSE(ui().SegmentationParametersWidget->isHidden());
    EXPECT_EQ(panel->views(),
              (std::vector<InteractiveView*>{static_cast<InteractiveView*>(display.view2D(0))}));
    EXPECT_TRUE(display.view2D(0)->glView()->hasObject(panel->renderer()));

    // The panel's own label map goes to the algorithm, which owns it.
    EXPECT_EQ(algorithm->labels(), panel->labelMap());
    EXPECT_EQ(panel->labelMap()->modality(), Data::LABEL);
    EXPECT_FALSE(panel->labelMapGiven());

    GlObject const* renderer = panel->renderer();
    close();
    EXPECT_FALSE(display.view2D(0)->glView()->hasObject(renderer));
}

TEST_F(InteractiveSegmentationControllerTest, VolumesUseTheSliceViewsAndTheWatershedHidesItsParameters) {
    open({8, 8, 4}, Eigen::Vector3d(1, 1, 1), true);
    EXPECT_EQ(panel->views().size(), 3u);
    EXPECT_EQ(ui().labelSurfaceName->text(), "Volume");
    EXPECT_EQ(ui().horizontalSliderResolution->value(), 20);
    EXPECT_TRUE(ui().SegmentationParametersWidget->isHidden());
    EXPECT_EQ(panel->maxObjectLabel(), 252);
}

TEST_F(InteractiveSegmentationControllerTest, SettingsKeysReachWidgetsAndAlgorithm) {
    open({16, 12, 1});
    Properties adaptiveness;
    adaptiveness.setParam("adaptiveness", 120);
    panel->configure(&adaptiveness);
    EXPECT_EQ(ui().horizontalSliderAdaptiveness->value(), 120);
    EXPECT_EQ(ui().spinBoxAdaptiveness->value(), 120);
    EXPECT_EQ(algorithm->adaptiveness, 120.0);
    EXPECT_EQ(ui().sliderResolution->value(), 3) << "a missing key leaves its widget";

    ASSERT_EQ(algorithm->numLevels, 4);
    Properties level;
    level.setParam("pyramidMinLevel", 2);
    level.setParam("predictionModel", std::string("models/liver.yaml"));
    level.setParam("predictionOutMargin", 7);
    panel->configure(&level);
    EXPECT_EQ(ui().sliderResolution->value(), 3);
    EXPECT_EQ(ui().lineEditPredictionConfig->text(), "models/liver.yaml");
    EXPECT_EQ(ui().spinBoxOutMargin->value(), 7);
    EXPECT_EQ(ui().spinBoxInMargin->value(), 10);
    EXPECT_EQ(panel->tabBar()->currentIndex(), 0)
        << "no \"Predict\" tab to bring forward, and never \"Refine\"";

    Properties written;
    panel->configuration(&written);
    int value = 0;
    EXPECT_TRUE(written.param("pyramidMinLevel", value));
    EXPECT_EQ(value, 2);
    EXPECT_TRUE(written.param("adaptiveness", value));
    EXPECT_EQ(value, 120);
    panel->configure(nullptr);
    panel->configuration(nullptr);
}

TEST_F(InteractiveSegmentationControllerTest, ConfigureBeforeInitFillsTheWidgetsWithoutATabBar) {
    scene = SegTesting::makeImageAndLabels({16, 12, 1}, Eigen::Vector3d(1, 1, 1));
    algorithm = std::make_unique<InteractiveSegmentationAlgorithm>(*scene.image, nullptr, nullptr);
    panel = std::make_unique<Panel>(algorithm.get());
    Properties properties;
    properties.setParam("predictionModel", std::string("model.yaml"));
    panel->configure(&properties);
    EXPECT_EQ(ui().lineEditPredictionConfig->text(), "model.yaml");
    EXPECT_EQ(panel->tabBar(), nullptr);
}

TEST_F(InteractiveSegmentationControllerTest, RunNeedsInsideAndOutsideSeeds) {
    open({16, 12, 1});
    paintSeeds(false);
    {
        Log::ScopedCapture capture;
        panel->onRunSeg();
        EXPECT_TRUE(capture.contains(
            "You must define both inside and outside labels before refining the segmentation.",
            Log::Warning));
    }
    EXPECT_EQ(algorithm->status(), -1) << "nothing ran";
    EXPECT_TRUE(ui().pushButtonAccept->isHidden());
    EXPECT_EQ(count(255), 0);

    paintSeeds(true);
    panel->onRunSeg();
    EXPECT_EQ(algorithm->status(), 0);
    EXPECT_FALSE(ui().pushButtonAccept->isHidden());
    EXPECT_FALSE(ui().pushButtonAcceptContinue->isHidden());
    EXPECT_EQ(algorithm->minLevel, 2) << "Num Levels 4 - slider 3 + 1";
    EXPECT_GT(count(255), 0) << "the run marks its contour";

    panel->setAllowMultipleLabels(false);
    panel->onRunSeg();
    EXPECT_FALSE(ui().pushButtonAccept->isHidden());
    EXPECT_TRUE(ui().pushButtonAcceptContinue->isHidden());
}

TEST_F(InteractiveSegmentationControllerTest, AcceptAndContinueFreesTheOutsideSeedsAndMovesToTheNextObject) {
    open({16, 12, 1});
    paintSeeds();
    panel->onRunSeg();
    ASSERT_EQ(panel->objectLabel(), 1);
    panel->onAcceptSegAndContinue();
    EXPECT_EQ(panel->objectLabel(), 2);
    EXPECT_EQ(count(2), 0) << "every outside seed of the accepted object is free again";
    EXPECT_GT(count(1), 0) << "the object keeps its label";
    EXPECT_EQ(count(255), 0);
    EXPECT_EQ(count(0) + count(1), int(seeds().elementCount()));
    EXPECT_TRUE(ui().pushButtonAccept->isHidden());
}

TEST_F(InteractiveSegmentationControllerTest, ChoosingToRunAgainAcceptsNothingAndKeepsTheObjectLabel) {
    open({16, 12, 1});
    paintSeeds();
    panel->onRunSeg();
    panel->onChangeStats();  // marks the seeds as changed since the run
    // A change of the statistics choice only counts while the group is open; mark them directly.
    panel->onDrawIn();
    ASSERT_NE(panel->manipulator(), nullptr);
    panel->manipulator()->labelsModified = true;
    dialogs.answerMessage(0);  // "Yes": run again
    panel->onAcceptSegAndContinue();
    EXPECT_EQ(dialogs.shown().back().text,
              "Labels have been modified since the last algorithm run. Do you want to run it again ?");
    EXPECT_EQ(panel->objectLabel(), 1) << "no accept happened";
    EXPECT_GT(count(2), 0) << "the outside seeds stay";
    EXPECT_FALSE(ui().pushButtonAccept->isHidden()) << "the new run offers its result";
}

TEST_F(InteractiveSegmentationControllerTest, AcceptNeedsARunThatEndedWell) {
    open({16, 12, 1});
    paintSeeds();
    std::vector<unsigned char> const before(
        static_cast<unsigned char*>(seeds().data()),
        static_cast<unsigned char*>(seeds().data()) + seeds().elementCount());
    panel->onAcceptSeg();  // no run yet
    panel->onAcceptSegAndContinue();
    EXPECT_EQ(panel->objectLabel(), 1);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), static_cast<unsigned char*>(seeds().data())));
}

TEST_F(InteractiveSegmentationControllerTest, ContinueStopsAtTheLastObjectLabel) {
    open({16, 12, 1});
    algorithm->setCurrentObjectLabel(252, 0);
    paintSeeds();
    panel->onRunSeg();
    EXPECT_TRUE(ui().pushButtonAcceptContinue->isEnabled());
    panel->onAcceptSegAndContinue();
    EXPECT_EQ(panel->objectLabel(), 253);
    paintSeeds();
    panel->onRunSeg();
    EXPECT_FALSE(ui().pushButtonAcceptContinue->isEnabled()) << "254 + 1 would be the contour marker";
    panel->onAcceptSegAndContinue();
    EXPECT_EQ(panel->objectLabel(), 253);
}

TEST_F(InteractiveSegmentationControllerTest, ClearAsksAndOnlyYesClearsTheSeedFrame) {
    open({16, 12, 1});
    paintSeeds();
    dialogs.answerMessage(1);   // No
    dialogs.answerMessage(-1);  // closed with Escape
    panel->onClear();
    panel->onClear();
    EXPECT_GT(count(1), 0);
    EXPECT_EQ(dialogs.shown().back().text, "Do you really want to clear the labels ?");
    dialogs.answerMessage(0);
    panel->onClear();
    EXPECT_EQ(count(0), int(seeds().elementCount()));
}

TEST_F(InteractiveSegmentationControllerTest, StatisticsFollowTheObjectAndBackgroundLabels) {
    open({16, 12, 1});
    TypedImage<unsigned char>& frame = seeds();
    // An object accepted earlier (label 1) while the current object is 2: the rows of labels 1, 2
    // and 3 must be told apart by value, not position.
    for (int y = 0; y < 12; ++y) frame.setValue(1, 0, y, 0);
    algorithm->setCurrentObjectLabel(2, 0);
    for (int y = 0; y < 4; ++y) frame.setValue(2, 5, y, 0);
    for (int y = 0; y < 3; ++y) frame.setValue(3, 9, y, 0);
    panel->seedFrame()->setDirtyMem();
    ui().groupBoxShowStatistics->setChecked(true);
    panel->onChangeStats();
    EXPECT_EQ(ui().labelSurface->text(), "4 mm²");
    EXPECT_EQ(ui().labelIntensities->text(), "Mean: 50  / S. Dev.: 0");
    EXPECT_EQ(ui().labelIntensities2->text(), "Minimum: 50  /  Maximum:  50");
    ui().comboBox_stats->setCurrentIndex(1);
    EXPECT_EQ(ui().labelSurface->text(), "3 mm²");
    EXPECT_EQ(ui().labelIntensities->text(), "Mean: 90  / S. Dev.: 0");

    // No background seeds: zero size and no intensities.
    for (int y = 0; y < 3; ++y) frame.setValue(0, 9, y, 0);
    panel->seedFrame()->setDirtyMem();
    panel->onChangeStats();
    EXPECT_EQ(ui().labelSurface->text(), "0 mm²");
    EXPECT_EQ(ui().labelIntensities->text(), "N/A");

    // A frame without labels: everything "N/A".
    std::fill_n(static_cast<unsigned char*>(frame.data()), frame.elementCount(), 0);
    panel->seedFrame()->setDirtyMem();
    panel->onChangeStats();
    EXPECT_EQ(ui().labelSurface->text(), "N/A");
    EXPECT_EQ(ui().labelComputationSize->text(), "N/A");
}

TEST_F(InteractiveSegmentationControllerTest, DeletingAGivenLabelMapStartsOverWithAnEmptyOne) {
    open({16, 12, 1}, Eigen::Vector3d(1, 1, 1), false, true);
    EXPECT_TRUE(panel->labelMapGiven());
    EXPECT_EQ(panel->labelMap(), scene.labels.get());
    paintSeeds();
    {
        Log::ScopedCapture capture;
        scene.labels.reset();
        EXPECT_TRUE(capture.contains("Labels Deleted ! Restarting from scratch...", Log::Warning));
    }
    EXPECT_FALSE(panel->labelMapGiven());
    ASSERT_NE(panel->labelMap(), nullptr);
    EXPECT_EQ(algorithm->labels(), panel->labelMap());
    EXPECT_EQ(panel->renderer()->labelMap(), panel->seedFrame());
    EXPECT_EQ(count(0), int(seeds().elementCount()));
    paintSeeds();
    panel->onRunSeg();
    EXPECT_EQ(algorithm->status(), 0);
    EXPECT_GT(count(255), 0);
}

// After the given map is deleted, the panel works on a map of its own as a panel opened without one
// does: a later run clears the contour of an earlier one to 0, and nothing it covered, in that map or
// in the deleted one, comes back.
TEST_F(InteractiveSegmentationControllerTest,
       RunsAfterTheGivenLabelMapIsDeletedClearTheContourAsOnAMapOfTheirOwn) {
    for (bool const watershed : {false, true}) {
        SCOPED_TRACE(watershed ? "watershed" : "random walker");
        open({16, 12, 1}, Eigen::Vector3d(1, 1, 1), watershed);
        auto const [ownFirst, own] = runLeftThenRight();
        std::size_t const end = 1;  // the element of (1, 0)
        ASSERT_EQ(ownFirst[end], 255) << "the first contour leaves the end of the inside seeds uncovered";
        EXPECT_EQ(own[end], 0) << "the second run gave back what the first contour covered";

        // The same image with a map the user gave: a run covers the user's label 7 beside the seeds,
        // then the map is deleted.
        open({16, 12, 1}, Eigen::Vector3d(1, 1, 1), watershed, true);
        ASSERT_TRUE(panel->labelMapGiven());
        seeds().setValue(7, 2, 0, 0);
        paintSeeds();
        panel->onRunSeg();
        ASSERT_EQ(algorithm->status(), 0);
        scene.labels.reset();
        ASSERT_FALSE(panel->labelMapGiven());
        ASSERT_EQ(count(0), int(seeds().elementCount()));

        auto const [replacedFirst, replaced] = runLeftThenRight();
        EXPECT_TRUE(replacedFirst == ownFirst)
            << "the first run differs from one on a map of the panel's own";
        EXPECT_EQ(replaced[end], 0) << "the second run gave back what the first contour covered";
        EXPECT_EQ(std::count(replaced.begin(), replaced.end(), 7), 0) << "the deleted map's label came back";
        EXPECT_TRUE(replaced == own) << "the second run differs from one on a map of the panel's own";
    }
}

TEST_F(InteractiveSegmentationControllerTest, TheBrushPaintsObjectAndBackgroundLabelsWithTheirColours) {
    open({16, 12, 1});
    panel->onDrawIn();
    ASSERT_NE(panel->brush(), nullptr);
    EXPECT_EQ(panel->drawMode(), 1);
    EXPECT_TRUE(ui().pushButtonDrawIn->isChecked());
    EXPECT_EQ(panel->manipulator()->currentLabel(), 1);
    EXPECT_TRUE(panel->indicator()->color().isApprox(panel->renderer()->colors()[0].cast<double>()));
    EXPECT_NEAR(panel->manipulator()->painter.radiusPixels(), 10.0f, 1e-6);
    EXPECT_EQ(ui().labelComputationSize->text(), "N/A");
    EXPECT_TRUE(display.view2D(0)->hasViewObject(panel->brush()));

    panel->onDrawOut();
    EXPECT_EQ(panel->drawMode(), 2);
    EXPECT_FALSE(ui().pushButtonDrawIn->isChecked());
    EXPECT_TRUE(ui().pushButtonDrawOut->isChecked());
    EXPECT_EQ(panel->manipulator()->currentLabel(), 2);
    EXPECT_TRUE(panel->indicator()->color().isApprox(panel->renderer()->colors()[1].cast<double>()));

    panel->onDrawErase();
    EXPECT_EQ(panel->manipulator()->currentLabel(), 0);
    EXPECT_TRUE(panel->indicator()->color().isApprox(Eigen::Vector3d(1, 1, 1)));
    panel->onDrawErase();  // its own button switches it off
    EXPECT_EQ(panel->drawMode(), -1);
    EXPECT_FALSE(ui().pushButtonErase->isChecked());
    EXPECT_FALSE(display.view2D(0)->hasViewObject(panel->brush()));
}

TEST_F(InteractiveSegmentationControllerTest, SpaceSwapsThePaintModesOnlyWhileTheBrushPaints) {
    // With the model plug-in, so that the prediction's text field is on a page of its own.
    RegisteredModelFactory models;
    open({16, 12, 1});
    auto const pressSpace = [this] {
        QKeyEvent event(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
        return QApplication::sendEvent(panel.get(), &event) && event.isAccepted();
    };
    EXPECT_FALSE(panel->handleKey(Qt::Key_Space)) << "no brush: the key passes on";
    panel->onDrawIn();
    EXPECT_TRUE(panel->handleKey(Qt::Key_Space));
    EXPECT_EQ(panel->drawMode(), 2);
    EXPECT_TRUE(ui().pushButtonDrawOut->isChecked());
    EXPECT_TRUE(pressSpace());
    EXPECT_EQ(panel->drawMode(), 1) << "delivered through the application's filter";
    EXPECT_TRUE(ui().pushButtonDrawIn->isChecked());

    EXPECT_FALSE(panel->handleKey(Qt::Key_A));

    panel->onDrawErase();
    EXPECT_FALSE(panel->handleKey(Qt::Key_Space)) << "erasing: the key passes on";
    EXPECT_EQ(panel->drawMode(), 0);

    // A text field with the focus keeps its spaces (its page, the prediction's, comes forward first).
    panel->onDrawIn();
    ASSERT_EQ(panel->tabBar()->tabText(3), "Predict");
    panel->tabBar()->setCurrentIndex(3);
    panel->show();
    // The X server maps and activates the window in its own time (a busy machine takes a while, and
    // may deactivate it once more), so the focus is asked for until it has arrived.
    QLineEdit* const field = ui().lineEditPredictionConfig;
    Testing::processEventsUntil(
        [&] {
            if (QApplication::focusWidget() == field) return true;
            QApplication::setActiveWindow(panel.get());
            field->setFocus();
            return false;
        },
        5000);
    ASSERT_EQ(QApplication::focusWidget(), field);
    ui().lineEditPredictionConfig->clear();
    QKeyEvent typed(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
    QApplication::sendEvent(ui().lineEditPredictionConfig, &typed);
    EXPECT_EQ(ui().lineEditPredictionConfig->text(), " ") << "delivered through the application's filter";
    EXPECT_EQ(panel->drawMode(), 1);
    close();
}

TEST_F(InteractiveSegmentationControllerTest, ControlWheelSizesTheBrushAndOtherWheelsPassOn) {
    open({16, 12, 1});
    EXPECT_EQ(ui().spinBoxSize->value(), 20);
    ui().spinBoxSize->setValue(30);  // before the first start only the widget changes
    panel->onDrawIn();
    LabelingManipulator& handler = *panel->manipulator();
    EXPECT_NEAR(handler.painter.radiusPixels(), 15.0f, 1e-6);
    EXPECT_EQ(handler.wheelHandler(true, GUI::InputEvent::ControlModifier).propagation, 1);
    EXPECT_EQ(ui().spinBoxSize->value(), 31);
    EXPECT_NEAR(handler.painter.radiusPixels(), 15.5f, 1e-6);
    handler.wheelHandler(false, GUI::InputEvent::ControlModifier);
    handler.wheelHandler(false, GUI::InputEvent::ControlModifier);
    EXPECT_EQ(ui().spinBoxSize->value(), 29);
    EXPECT_EQ(handler.wheelHandler(true, GUI::InputEvent::NoModifier).propagation, 0);
    EXPECT_EQ(handler.wheelHandler(true, GUI::InputEvent::ControlModifier | GUI::InputEvent::ShiftModifier)
                  .propagation,
              0);
    EXPECT_EQ(ui().spinBoxSize->value(), 29);
}

TEST_F(InteractiveSegmentationControllerTest, ClicksWhileUpdatingAreIgnored) {
    open({16, 12, 1});
    paintSeeds();
    panel->onDrawIn();
    // Queued as a click would be: it arrives while "Updating..." lets events through, and must
    // neither run nor ask its question then.
    QMetaObject::invokeMethod(panel.get(), "onClear", Qt::QueuedConnection);
    panel->stopDrawing(true, true);
    EXPECT_TRUE(dialogs.shown().empty() ||
                dialogs.shown().back().kind != GUI::ScriptedDialogs::Kind::Message);
    EXPECT_GT(count(1), 0);
}

TEST_F(InteractiveSegmentationControllerTest, WithTheModelPlugInThePredictTabSeedsFromAPrediction) {
    RegisteredModelFactory models;
    open({32, 12, 1});
    ASSERT_EQ(panel->tabBar()->count(), 4);
    EXPECT_EQ(panel->tabBar()->tabText(3), "Predict");
    panel->tabBar()->setCurrentIndex(3);
    EXPECT_FALSE(ui().widget_predict->isHidden()) << "the page shows when its tab is chosen";
    Properties properties;
    properties.setParam("predictionModel",
                        std::string(KALVENOR_SOURCE_DIR "/tests/host/ml/models/window.yaml"));
    properties.setParam("predictionInMargin", 1);
    properties.setParam("predictionOutMargin", 1);
    panel->configure(&properties);
    EXPECT_EQ(panel->tabBar()->currentIndex(), 3) << "the key brings its own tab forward";

    // Intensities rise 10 per column; the model's probability passes 0.5 at 150.
    panel->onInitFromPrediction();
    EXPECT_EQ(seeds().value(31, 5, 0), 1);
    EXPECT_GT(count(2), 0) << "outside seeds in a band around the object";
    EXPECT_EQ(seeds().value(31, 5, 0) + seeds().value(0, 5, 0), 1) << "far from the band stays free";
    EXPECT_NE(ui().labelComputationSize->text(), "N/A") << "the algorithm was prepared on the new seeds";

    ui().lineEditPredictionConfig->setText(KALVENOR_SOURCE_DIR "/tests/host/ml/models/torch.yaml");
    {
        Log::ScopedCapture capture;
        panel->onInitFromPrediction();
        EXPECT_TRUE(capture.contains("Could not initialize the segmentation", Log::Error));
    }
    EXPECT_EQ(seeds().value(31, 5, 0), 1) << "a failed prediction keeps the seeds";
    ui().lineEditPredictionConfig->clear();
    panel->onInitFromPrediction();  // nothing to do
    close();
}

TEST_F(InteractiveSegmentationControllerTest, APanelOnAnImageAndItsLabelMapStillOffersThePredictTab) {
    // A prediction runs on the image alone, so the label map given beside it changes nothing.
    RegisteredModelFactory models;
    for (bool watershed : {false, true}) {
        open({32, 12, 1}, Eigen::Vector3d(1, 1, 1), watershed, true);
        ASSERT_EQ(algorithm->input().size(), 2u);
        ASSERT_EQ(panel->tabBar()->count(), 4) << watershed;
        EXPECT_EQ(panel->tabBar()->tabText(3), "Predict");
        panel->tabBar()->setCurrentIndex(3);
        EXPECT_FALSE(ui().widget_predict->isHidden()) << "the page shows when its tab is chosen";
    }
    close();
}

TEST_F(InteractiveSegmentationControllerTest, WithoutSegmentationsTheRefineMenuOffersNothingToChoose) {
    open({16, 12, 1});
    paintSeeds();
    int const seeded = count(1);
    dialogs.answerMenu("<None available>");
    panel->onInitFromSegmentation();
    EXPECT_EQ(count(1), seeded);
    EXPECT_EQ(dialogs.shown().back().kind, GUI::ScriptedDialogs::Kind::Menu);
}

namespace {

/// The two variants of the panel's algorithm: random walker (false) and watershed (true).
class InteractiveSegmentationAcceptTest : public InteractiveSegmentationControllerTest,
                                          public ::testing::WithParamInterface<bool> {
protected:
    /// A way of accepting the result shown, as the user takes it.
    struct Accept {
        char const* button;
        bool nextObject;
        std::function<void(Panel&, GUI::ScriptedDialogs&)> press;
    };

    static std::vector<Accept> accepts() {
        return {
            {"Accept Segmentation", false, [](Panel& p, GUI::ScriptedDialogs&) { p.onAcceptSeg(); }},
            {"Accept && Segment New Object", true,
             [](Panel& p, GUI::ScriptedDialogs&) { p.onAcceptSegAndContinue(); }},
            {"Export as Label Map, answered Accept and Export Label Map", false,
             [](Panel& p, GUI::ScriptedDialogs& dialogs) {
                 dialogs.answerMessage(0);
                 Log::ScopedCapture log;  // a given map is in the data list already: only the accept
                 p.onExportLabelMap();
             }},
        };
    }

    /// What accepting the result the algorithm holds now burns in: its run's box thresholded, the
    /// outside seeds freed after "Accept && Segment New Object".
    std::vector<unsigned char> acceptedResult(bool nextObject) {
        std::vector<unsigned char> expected = Testing::acceptedObject(
            static_cast<TypedImage<float> const&>(*algorithm->probabilitySet()->mem(0)),
            algorithm->resultOffset(), algorithm->resultSize(), 1);
        if (nextObject) std::replace(expected.begin(), expected.end(), (unsigned char)2, (unsigned char)0);
        return expected;
    }
};

/// A progress whose every task reports itself cancelled, as after a click on Cancel.
class CancelledProgress : public Progress {
public:
    CancelledProgress() { cancel(); }
};

/// Runs out of memory once the run has its answer and starts on the result (the random walker's
/// probability map over the label frame, the watershed's probability from its flood), as a full
/// memory would: every later request for more than a few kilobytes fails until the run ends.
class MemoryRunningOutAtTheResult : public Progress {
public:
    void updateTask(Task const* task) override {
        bool const atTheResult = (task->text() == "Segmenting..." && task->currentStep() == 2) ||
                                 (task->text() == "Computing..." && task->currentStep() == 70);
        if (atTheResult && !m_probe) m_probe.emplace(4096);
    }
    void removeTask(Task const* task) override {
        if (task->text() == "Segmenting..." || task->text() == "Computing...") m_probe.reset();
    }

private:
    std::optional<Testing::AllocationProbe> m_probe;
};

/// A run of the panel that ends without a result, and the status it ends at.
struct RunWithoutResult {
    char const* what;
    int status;
    std::function<void(Panel&, InteractiveSegmentationAlgorithm&)> run;
};

std::vector<RunWithoutResult> runsWithoutResult(bool watershed) {
    std::vector<RunWithoutResult> runs = {
        {"a refused run", 2,
         [](Panel& p, InteractiveSegmentationAlgorithm&) {
             MemoryBudget::ScopedCap const limit(1);
             p.onRunSeg();
         }},
        {"a run that fails", 1,
         [](Panel& p, InteractiveSegmentationAlgorithm& algorithm) {
             MemoryRunningOutAtTheResult fullMemory;
             algorithm.setProgress(&fullMemory);
             p.onRunSeg();
             algorithm.setProgress(nullptr);
         }},
    };
    if (!watershed)
        runs.push_back({"a cancelled run", AlgorithmUtils::kCancelledStatus,
                        [](Panel& p, InteractiveSegmentationAlgorithm& algorithm) {
                            CancelledProgress cancelled;
                            algorithm.setProgress(&cancelled);
                            p.onRunSeg();
                            algorithm.setProgress(nullptr);
                        }});
    return runs;
}

INSTANTIATE_TEST_SUITE_P(Variants, InteractiveSegmentationAcceptTest, ::testing::Values(false, true),
                         [](::testing::TestParamInfo<bool> const& info) {
                             return info.param ? "Watershed" : "RandomWalker";
                         });

}  // namespace

// Every way of accepting keeps the object of the run it accepts: exactly the voxels of that run's
// crop box whose probability is at least 0.5, on the panel's own label map and on a given one, with
// seeds in one or two slices of a volume (whose contour covers every inside seed, so that the
// preparation before the accept crops elsewhere). Undo takes the accept back as one step: the frame
// as the run left it and, after "Accept && Segment New Object", the object label.
TEST_P(InteractiveSegmentationAcceptTest, AcceptingKeepsTheRunsObjectAndUndoTakesItBack) {
    for (bool given : {false, true})
        for (int slices : {1, 2})
            for (Accept const& accept : accepts()) {
                SCOPED_TRACE(std::string(given ? "given" : "own") + " label map, " + std::to_string(slices) +
                             " seed slices, " + accept.button);
                openOnThinSeeds(GetParam(), given, slices);
                panel->onRunSeg();
                ASSERT_EQ(algorithm->status(), 0);
                ASSERT_FALSE(ui().pushButtonAccept->isHidden());
                ASSERT_EQ(algorithm->cropSize().z(), slices);
                ASSERT_EQ(count(1), 0) << "the contour does not cover the inside seeds: nothing to show";
                std::vector<unsigned char> expected = Testing::acceptedObject(
                    static_cast<TypedImage<float> const&>(*algorithm->probabilitySet()->mem(0)),
                    algorithm->cropOffset(), algorithm->cropSize(), 1);
                ASSERT_GT(std::count(expected.begin(), expected.end(), 1), 30 * slices) << "no object";
                if (accept.nextObject)
                    std::replace(expected.begin(), expected.end(), (unsigned char)2, (unsigned char)0);
                std::vector<unsigned char> const run = seedValues();

                accept.press(*panel, dialogs);
                std::vector<unsigned char> const accepted = seedValues();
                EXPECT_EQ(std::count(accepted.begin(), accepted.end(), 1),
                          std::count(expected.begin(), expected.end(), 1));
                EXPECT_TRUE(accepted == expected);
                EXPECT_EQ(panel->objectLabel(), accept.nextObject ? 2 : 1);
                EXPECT_TRUE(ui().pushButtonAccept->isHidden());

                ASSERT_TRUE(panel->canUndo());
                EXPECT_TRUE(panel->undo());
                EXPECT_TRUE(seedValues() == run) << "Undo did not give back the frame the run left";
                EXPECT_EQ(panel->objectLabel(), 1);
                EXPECT_FALSE(panel->canUndo());
            }
    EXPECT_EQ(dialogs.pendingAnswers(), 0);
    close();
}

// "Run Segmentation" without inside seeds says what is missing; when the last run's contour covers
// them (seeds in one slice of a volume), a second line says so and what to do. A 255 of the map's
// own, before any run, is no run's contour.
TEST_P(InteractiveSegmentationAcceptTest, ARunWhoseContourCoversTheInsideSeedsSaysSoWhenRunAgain) {
    std::string const missing =
        "You must define both inside and outside labels before refining the segmentation.";
    std::string const covered =
        "The last run's contour covers the inside seeds: accept the result, or paint inside seeds again.";
    for (bool given : {false, true}) {
        SCOPED_TRACE(given ? "given label map" : "own label map");
        openOnThinSeeds(GetParam(), given, 1);
        std::vector<unsigned char> const seeded = seedValues();
        TypedImage<unsigned char>& frame = seeds();
        std::replace(frame.pointer(), frame.pointer() + frame.elementCount(), (unsigned char)1,
                     (unsigned char)255);
        panel->seedFrame()->setDirtyMem();
        {
            Log::ScopedCapture log;
            panel->onRunSeg();
            EXPECT_EQ(log.count(missing, Log::Warning), 1);
            EXPECT_FALSE(log.contains(covered));
        }
        std::copy(seeded.begin(), seeded.end(), frame.pointer());
        panel->seedFrame()->setDirtyMem();
        panel->onRunSeg();
        ASSERT_EQ(algorithm->status(), 0);
        ASSERT_EQ(count(1), 0);
        std::vector<unsigned char> const run = seedValues();
        {
            Log::ScopedCapture log;
            panel->onRunSeg();
            std::vector<Log::Entry> const entries = log.entries();
            ASSERT_EQ(log.count(missing, Log::Warning), 1);
            ASSERT_EQ(log.count(covered, Log::Warning), 1);
            auto const at = [&entries](std::string const& text) {
                return std::find_if(entries.begin(), entries.end(),
                                    [&text](Log::Entry const& entry) { return entry.text == text; });
            };
            EXPECT_LT(at(missing) - entries.begin(), at(covered) - entries.begin())
                << "the usual line comes first";
        }
        EXPECT_TRUE(seedValues() == run) << "nothing ran";
    }
    close();
}

// A run that ends without a result of its own (cancelled, refused, failed) leaves the result of the
// run before it in the views, with the accept buttons, and every way of accepting burns in that
// result: the object of the earlier run, on the panel's own label map and on a given one.
TEST_P(InteractiveSegmentationAcceptTest, AcceptAfterALaterRunWithoutResultKeepsTheResultShown) {
    for (bool given : {false, true})
        for (RunWithoutResult const& later : runsWithoutResult(GetParam()))
            for (Accept const& accept : accepts()) {
                SCOPED_TRACE(std::string(given ? "given" : "own") + " label map, " + later.what + ", " +
                             accept.button);
                openOnThinSeeds(GetParam(), given, 3);
                panel->onRunSeg();
                ASSERT_EQ(algorithm->status(), 0);
                std::vector<unsigned char> const expected = acceptedResult(accept.nextObject);
                ASSERT_GT(std::count(expected.begin(), expected.end(), 1), 90) << "no object";
                // The seeds again where the contour covers them, so that the panel runs once more.
                paintThinSeeds(3);

                {
                    Log::ScopedCapture log;
                    later.run(*panel, *algorithm);
                }
                ASSERT_EQ(algorithm->status(), later.status);
                ASSERT_FALSE(ui().pushButtonAccept->isHidden()) << "the earlier result is still offered";

                accept.press(*panel, dialogs);
                EXPECT_TRUE(seedValues() == expected) << "not the object of the run shown";
                EXPECT_EQ(panel->objectLabel(), accept.nextObject ? 2 : 1);
                EXPECT_TRUE(ui().pushButtonAccept->isHidden());
                EXPECT_TRUE(panel->canUndo());
            }
    EXPECT_EQ(dialogs.pendingAnswers(), 0);
    close();
}

// Without any result (the first run failed), accepting changes nothing, says why and hides the
// buttons; it keeps no undo step and leaves the brush's stroke to be taken back. A first run that
// was cancelled offers nothing to accept.
TEST_P(InteractiveSegmentationAcceptTest, AcceptWithoutAnyResultSaysSoAndChangesNothing) {
    for (bool given : {false, true})
        for (RunWithoutResult const& first : runsWithoutResult(GetParam()))
            for (Accept const& accept : accepts()) {
                SCOPED_TRACE(std::string(given ? "given" : "own") + " label map, " + first.what + ", " +
                             accept.button);
                openOnThinSeeds(GetParam(), given, 3);
                {
                    Log::ScopedCapture log;
                    first.run(*panel, *algorithm);
                }
                ASSERT_EQ(algorithm->status(), first.status);
                ASSERT_EQ(algorithm->probabilitySet(), nullptr);
                // Only a run that ended at status 1 shows the buttons (it might have found no free pixel).
                if (first.status != 1) {
                    EXPECT_TRUE(ui().pushButtonAccept->isHidden());
                    continue;
                }
                // A stroke of the brush, which Undo takes back.
                panel->onDrawIn();
                ASSERT_NE(panel->manipulator(), nullptr);
                panel->manipulator()->recordUndo();
                ASSERT_TRUE(panel->canUndo());
                std::vector<unsigned char> const before = seedValues();

                Log::ScopedCapture log;
                accept.press(*panel, dialogs);
                EXPECT_TRUE(log.contains("Probability map not available - please run the graph algorithm.",
                                         Log::Error));
                EXPECT_TRUE(seedValues() == before);
                EXPECT_EQ(panel->objectLabel(), 1);
                EXPECT_TRUE(ui().pushButtonAccept->isHidden());
                EXPECT_TRUE(ui().pushButtonAcceptContinue->isHidden());
                ASSERT_NE(panel->manipulator(), nullptr);
                EXPECT_TRUE(panel->manipulator()->undoAvailable())
                    << "the stroke can no longer be taken back";
                EXPECT_TRUE(panel->undo());
                EXPECT_FALSE(panel->canUndo()) << "the accept kept an undo step";
            }
    EXPECT_EQ(dialogs.pendingAnswers(), 0);
    close();
}

// Undo of an accept gives the panel back as it was before it: the result can be accepted again, and
// gives the same object; a new run and accept after it go as if the undone accept had never been.
TEST_P(InteractiveSegmentationAcceptTest, UndoOfAnAcceptOffersTheResultAgainAsItWas) {
    for (bool given : {false, true})
        for (Accept const& accept : accepts()) {
            SCOPED_TRACE(std::string(given ? "given" : "own") + " label map, " + accept.button);
            // Without the accept: a second run on more seeds, accepted.
            openOnThinSeeds(GetParam(), given, 2);
            panel->onRunSeg();
            ASSERT_EQ(algorithm->status(), 0);
            paintThinSeeds(4);
            panel->onRunSeg();
            ASSERT_EQ(algorithm->status(), 0);
            accept.press(*panel, dialogs);
            std::vector<unsigned char> const withoutTheAccept = seedValues();

            openOnThinSeeds(GetParam(), given, 2);
            panel->onRunSeg();
            ASSERT_EQ(algorithm->status(), 0);
            accept.press(*panel, dialogs);
            std::vector<unsigned char> const firstAccept = seedValues();
            ASSERT_TRUE(panel->undo());
            EXPECT_FALSE(ui().pushButtonAccept->isHidden());
            EXPECT_EQ(ui().pushButtonAcceptContinue->isHidden(), ui().pushButtonAccept->isHidden());
            EXPECT_EQ(panel->objectLabel(), 1);

            accept.press(*panel, dialogs);
            EXPECT_TRUE(seedValues() == firstAccept) << "accepted again, the object differs";
            ASSERT_TRUE(panel->undo());

            paintThinSeeds(4);
            panel->onRunSeg();
            ASSERT_EQ(algorithm->status(), 0);
            accept.press(*panel, dialogs);
            EXPECT_TRUE(seedValues() == withoutTheAccept) << "the undone accept still counts";
        }
    EXPECT_EQ(dialogs.pendingAnswers(), 0);
    close();
}

// A second run whose seeds span more slices solves in another crop box than the first; every way of
// accepting burns in the second run's object, within the second run's box.
TEST_P(InteractiveSegmentationAcceptTest, AcceptAfterASecondRunInAnotherBoxKeepsThatRunsObject) {
    for (bool given : {false, true})
        for (Accept const& accept : accepts()) {
            SCOPED_TRACE(std::string(given ? "given" : "own") + " label map, " + accept.button);
            openOnThinSeeds(GetParam(), given, 2);
            panel->onRunSeg();
            ASSERT_EQ(algorithm->status(), 0);
            Eigen::Vector3i const firstOffset = algorithm->resultOffset(),
                                  firstSize = algorithm->resultSize();
            paintThinSeeds(5);
            panel->onRunSeg();
            ASSERT_EQ(algorithm->status(), 0);
            ASSERT_TRUE(algorithm->cropOffset() != firstOffset || algorithm->cropSize() != firstSize)
                << "both runs solved in one box";
            std::vector<unsigned char> expected = Testing::acceptedObject(
                static_cast<TypedImage<float> const&>(*algorithm->probabilitySet()->mem(0)),
                algorithm->cropOffset(), algorithm->cropSize(), 1);
            if (accept.nextObject)
                std::replace(expected.begin(), expected.end(), (unsigned char)2, (unsigned char)0);

            accept.press(*panel, dialogs);
            EXPECT_TRUE(seedValues() == expected) << "not the second run's object";
        }
    EXPECT_EQ(dialogs.pendingAnswers(), 0);
    close();
}
