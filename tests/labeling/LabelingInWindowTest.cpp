/*
 * Runs the labeling tool inside the real main window: the factories are registered, an image goes
 * into the window's data model, and the panel is opened by its menu entry. From then on the tests
 * work on the panel and its view, and check what the export and the deletion of data mean for the
 * window. The panel closes from the event loop and not within the deletion signal, so events have
 * to be processed before the window is found empty.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSpinBox>

#include "host/app/window/MainWindow.h"
#include "host/core/log/Log.h"
#include "host/data/factory/FactoryRegistry.h"
#include "host/data/model/DataModel.h"
#include "host/gui/input/InputEvent.h"
#include "host/gui/services/ScriptedDialogs.h"
#include "host/gui/views/GlView.h"
#include "host/gui/views/ImageView2D.h"
#include "host/gui/widgets/DisplayWidgetMulti.h"
#include "host/testing/EventLoop.h"
#include "labeling/LabelingAlgorithm.h"
#include "labeling/LabelingController.h"
#include "labeling/LabelingManipulator.h"
#include "plugin/SegAlgorithmControllerFactory.h"
#include "plugin/SegAlgorithmFactory.h"
#include "tests/seg/tools/SegToolsTestSupport.h"
#include "ui_LabelingWidget.h"

using namespace Kalvenor;
using Event = GUI::InputEvent;

namespace {

/// The host application with the plug-in's factories, an image in its data model, and the
/// labeling tool opened from its menu entry.
class LabelingInWindowTest : public SegTesting::SegGlTest {
protected:
    void SetUp() override {
        SegTesting::SegGlTest::SetUp();
        dialogs.setFailureHandler([](std::string const& message) { ADD_FAILURE() << message; });
        // The registry owns the factory; the owner name given here is the key by which TearDown()
        // removes it again.
        factory = FactoryRegistry::get().addFactory(std::make_unique<SegAlgorithmFactory>(),
                                                    "LabelingInWindowTest");
        // The window is given a plain pointer to the controller factory, so controllers is
        // declared before window and outlives it.
        window = std::make_unique<MainWindow>(std::vector<AlgorithmControllerFactory const*>{&controllers});
        auto scene = SegTesting::makeImageAndLabels({16, 12, 1}, Eigen::Vector3d(1, 1, 1));
        // The window takes over the image and only a plain pointer stays here, valid as long as
        // the data model holds it.
        image = static_cast<SharedImageSet*>(window->addData(std::move(scene.image), "image"));
        window->rebuildAlgorithmMenu();
    }

    void TearDown() override {
        // The window goes first, with the panels and algorithms that the factories made, and only
        // then are the factory and the base fixture taken down.
        window.reset();
        FactoryRegistry::get().removeOwner("LabelingInWindowTest");
        SegTesting::SegGlTest::TearDown();
    }

    LabelingController* openFromMenu() {
        QAction* action = window->algorithmAction("Seg.Labeling");
        EXPECT_NE(action, nullptr);
        // EXPECT does not stop the function and ASSERT cannot be used in one that returns a value,
        // so the null case is handled by hand.
        if (!action) return nullptr;
        EXPECT_TRUE(action->isEnabled());
        action->trigger();
        auto* panel = dynamic_cast<LabelingController*>(window->findController("Labeling"));
        if (panel) {
            view = window->display()->view2D(0);
            view->resize(128, 128);
            view->syncViewport();
        }
        return panel;
    }

    void click(int button, double x, double y) {
        Eigen::Vector3d const world = SegTesting::worldAt(*image, Eigen::Vector3d(x, y, 0.5));
        Event::MouseEvent m;
        m.button = button;
        m.buttons = button;
        m.position = view->glView()->viewState().project(world).head<2>();
        m.kind = Event::Press;
        view->dispatchInputEvent(Event(m));
        m.kind = Event::Release;
        m.buttons = Event::NoButton;
        view->dispatchInputEvent(Event(m));
    }

    static int labelAt(LabelingController& panel, int x, int y) {
        return static_cast<TypedImage<unsigned char> const&>(*panel.labelImage()->mem()).value(x, y);
    }

    GUI::ScriptedDialogs dialogs;
    SegAlgorithmControllerFactory controllers;
    AlgorithmFactory* factory = nullptr;
    std::unique_ptr<MainWindow> window;
    SharedImageSet* image = nullptr;
    InteractiveView* view = nullptr;
};

}  // namespace

TEST_F(LabelingInWindowTest, TheToolRunsEndToEndFromItsMenuEntry) {
    LabelingController* panel = openFromMenu();
    ASSERT_NE(panel, nullptr);
    Ui_LabelingWidget& ui = *panel->form();
    EXPECT_EQ(panel->views(), (std::vector<InteractiveView*>{window->display()->view2D(0)}));

    ui.spinBoxLabel->setValue(2);
    ui.pushButtonStart->click();
    click(Event::LeftButton, 8.5, 6.5);
    EXPECT_EQ(labelAt(*panel, 8, 6), 2) << "paint";
    click(Event::RightButton, 8.5, 6.5);
    EXPECT_EQ(labelAt(*panel, 8, 6), 0) << "erase";
    // Undo takes back the last stroke, which was the erasing one, so the painted 2 returns.
    ui.pushButtonUndo->click();
    EXPECT_EQ(labelAt(*panel, 8, 6), 2) << "undo";

    ui.spinBoxLabel->setValue(5);
    ui.pushButtonFloodFill->click();
    click(Event::LeftButton, 1.5, 1.5);
    panel->manipulator()->finishFloodFills();
    // The fill started at (1, 1) and reaches the far edge at (0, 11), while the painted spot is
    // not 0 and so keeps its 2.
    EXPECT_EQ(labelAt(*panel, 0, 11), 5) << "flood fill";
    EXPECT_EQ(labelAt(*panel, 8, 6), 2);

    ui.pushButtonClear->click();
    EXPECT_EQ(labelAt(*panel, 0, 11), 0) << "clear";
    ui.spinBoxLabel->setValue(3);
    // The frame was just cleared, so all 16 x 12 = 192 pixels get label 3, the count the
    // statistics below expect.
    ui.pushButtonFill->click();
    EXPECT_EQ(labelAt(*panel, 15, 11), 3) << "fill unlabelled pixels";

    Log::ScopedCapture capture;
    ui.pushButtonStatistics->click();
    EXPECT_TRUE(capture.contains("1 labels comprising 192 of 192 pixels (100%)", Log::Info));

    ui.pushButtonCopy->click();
    DataList const labelSets = window->dataModel().getAll(0, Data::LABEL);
    ASSERT_EQ(labelSets.size(), 1);
    EXPECT_EQ(labelSets[0]->name(), "Labels");
    EXPECT_EQ(static_cast<SharedImageSet*>(labelSets[0])->get(0), panel->labelImage());

    // Deleting the exported data closes the tool.
    ASSERT_TRUE(window->dataModel().remove(labelSets[0]));
    // The panel is destroyed here, so panel and ui must not be used after this line.
    Testing::processEventsFor(50);
    EXPECT_EQ(window->findController("Labeling"), nullptr);
    EXPECT_TRUE(window->controllers().empty());
}

TEST_F(LabelingInWindowTest, ThePanelClosesOnceTheDeletionSignalHasReturned) {
    LabelingController* panel = openFromMenu();
    ASSERT_NE(panel, nullptr);
    panel->onCopy();
    Data* exported = panel->exportedLabels();
    ASSERT_NE(exported, nullptr);
    // The deletion signal as the data item emits it when it goes; the panel must outlive it.
    bool panelAliveAfterSlot = false;
    SignalReceiver listener;
    exported->deletedSignal.connect(
        &listener, [&](Data const*) { panelAliveAfterSlot = window->findController("Labeling") == panel; });
    // Emitted by hand. From here on exported serves only as an address to compare with.
    exported->deletedSignal.emitSignal(exported);
    EXPECT_TRUE(panelAliveAfterSlot);
    EXPECT_EQ(panel->exportedLabels(), nullptr);
    // The window still knows the panel at this point, because the close waits for the event loop;
    // the algorithm has already dropped the set.
    auto* algorithm = static_cast<LabelingAlgorithm*>(window->algorithmOf(panel));
    ASSERT_NE(algorithm, nullptr);
    EXPECT_EQ(algorithm->labels, nullptr) << "the algorithm lets go of the deleted set";
    EXPECT_FALSE(algorithm->input().contains(exported));
    Testing::processEventsFor(50);
    EXPECT_TRUE(window->controllers().empty());
}

TEST_F(LabelingInWindowTest, AGivenLabelMapSelectsTheImageAlone) {
    auto labels = Seg::createCompatibleLabelMap(*image);
    Data* labelMap = window->dataModel().add(std::move(labels), "labels");
    // Both are selected before the menu entry is triggered, so the algorithm is created with the
    // image and its label map.
    window->selectData(DataList({image, labelMap}));
    LabelingController* panel = openFromMenu();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->labelMap(), labelMap);
    EXPECT_EQ(window->selectedData().size(), 1);
    EXPECT_EQ(window->selectedData()[0], image);
}
