// The plug-in's interactive segmentation in the application: both of its menu entries open its
// panel, on the image alone or on the image with its label map, and the panel's brush answers the
// space key wherever the focus is in the window, a floating dock of it included, but not in a
// dialog: a space on the focused Cancel of another panel's run cancels that run.
#include <gtest/gtest.h>

#include <QAction>
#include <QDialog>
#include <QDockWidget>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include "host/app/window/MainWindow.h"
#include "host/app/window/WindowProgress.h"
#include "host/data/algorithm/Algorithm.h"
#include "host/gui/controllers/AlgorithmController.h"
#include "tests/host/app/window/SegPluginWindowTest.h"
#include "tests/host/app/window/SteppedRun.h"

using namespace Kalvenor;
using Testing::processEventsFor;
using Testing::settle;
using Testing::SteppedRun;

namespace {

class MainWindowInteractiveSegmentationTest : public Testing::SegPluginWindowTest {
protected:
    /// Opens the algorithm of `id` on the selection through its menu entry; the panel's widget.
    QWidget* openFromMenu(std::string const& id) {
        QAction* action = window->algorithmAction(id);
        if (!action || !action->isEnabled()) return nullptr;
        action->trigger();
        processEventsFor(50);
        for (AlgorithmController* controller : window->controllers()) {
            auto* panel = dynamic_cast<QWidget*>(controller);
            if (panel && std::string(panel->metaObject()->className()) ==
                             "Kalvenor::InteractiveSegmentationController")
                return panel;
        }
        return nullptr;
    }

    std::vector<AlgorithmControllerFactory const*> testPanels() const override {
        return {&steppedRun.panels()};
    }

    Testing::SteppedRunRegistration const steppedRun;
};

}  // namespace

TEST_F(MainWindowInteractiveSegmentationTest, BothMenuEntriesOpenThePanel) {
    window->selectData(DataList({&image()}));
    QWidget* panel = openFromMenu("Seg.InteractiveSegmentation");
    ASSERT_NE(panel, nullptr);
    EXPECT_NE(button(panel, "Run Segmentation"), nullptr);
    ASSERT_TRUE(window->closeAlgorithm(dynamic_cast<AlgorithmController*>(panel)));
    processEventsFor(50);

    window->selectData(DataList({&image(), &labels()}));
    panel = openFromMenu("Seg.InteractiveSegmentationWatershed");
    ASSERT_NE(panel, nullptr);
    QPushButton* paintObject = button(panel, "Paint Object");
    QPushButton* paintBackground = button(panel, "Paint Background");
    ASSERT_NE(paintObject, nullptr);
    ASSERT_NE(paintBackground, nullptr);
    paintObject->click();
    processEventsFor(50);
    EXPECT_TRUE(paintObject->isChecked());
    // The key goes to the window, not the panel: the panel hears it anyway.
    QTest::keyClick(window.get(), Qt::Key_Space);
    processEventsFor(50);
    EXPECT_TRUE(paintBackground->isChecked());
    EXPECT_FALSE(paintObject->isChecked());
    paintBackground->click();
    processEventsFor(50);
    EXPECT_FALSE(paintBackground->isChecked());
    QTest::keyClick(window.get(), Qt::Key_Space);
    EXPECT_FALSE(paintObject->isChecked()) << "without a brush the key passes on";
}

TEST_F(MainWindowInteractiveSegmentationTest, SpaceOnTheFocusedCancelOfARunsDialogCancelsTheRun) {
    // The panel's brush paints the object; its dock floats beside the window, where the key still
    // swaps the paint modes.
    window->selectData(DataList({&image(), &labels()}));
    QWidget* segmentation = openFromMenu("Seg.InteractiveSegmentation");
    ASSERT_NE(segmentation, nullptr);
    QPushButton* paintObject = button(segmentation, "Paint Object");
    QPushButton* paintBackground = button(segmentation, "Paint Background");
    ASSERT_TRUE(paintObject && paintBackground);
    QDockWidget* dock = window->dockOf(dynamic_cast<AlgorithmController*>(segmentation));
    ASSERT_NE(dock, nullptr);
    dock->setFloating(true);
    ASSERT_TRUE(
        Testing::deliverUntil([dock] { return dock->windowHandle() && dock->windowHandle()->isExposed(); }));
    paintObject->click();
    QTest::keyClick(paintBackground, Qt::Key_Space);
    settle();
    ASSERT_TRUE(paintBackground->isChecked()) << "the space key did not reach the panel in its floating dock";
    QTest::keyClick(paintBackground, Qt::Key_Space);
    settle();
    ASSERT_TRUE(paintObject->isChecked());

    // Then the user runs another panel on the image, in the dialog of a default panel or in the
    // window's own, moves the focus to the dialog's Cancel and presses the space key there, once
    // the run has gone on for a while.
    Testing::ApplicationProgressDialogs applicationDialogs;
    auto* progress = dynamic_cast<WindowProgress*>(window->progress());
    ASSERT_NE(progress, nullptr);
    struct Case {
        char const* entry;
        QString runButton;
        /// The run's dialog while it is up.
        std::function<QDialog*(QWidget& panel)> dialog;
    };
    Case const cases[] = {
        {"Stepped Run", "pushButtonCompute",
         [](QWidget& panel) -> QDialog* { return panel.findChild<QProgressDialog*>(); }},
        {"Stepped Run in Its Panel", "steppedRunCompute",
         [progress](QWidget&) { return progress->dialog(); }},
    };
    for (Case const& at : cases) {
        SCOPED_TRACE(at.entry);
        window->selectData(DataList({&image()}));
        settle();
        ASSERT_TRUE(chooseMenu({"Algorithms", "Testing", at.entry}));
        AlgorithmController* controller = window->controllers().back();
        auto* panel = dynamic_cast<QWidget*>(controller);
        Algorithm* algorithm = window->algorithmOf(controller);
        auto* run = panel ? panel->findChild<QPushButton*>(at.runButton) : nullptr;
        ASSERT_TRUE(algorithm && run);
        bool pressed = false;
        QTimer watcher;
        watcher.setInterval(0);
        QObject::connect(&watcher, &QTimer::timeout, [&] {
            QDialog* dialog = at.dialog(*panel);
            QPushButton* cancel = dialog ? dialog->findChild<QPushButton*>() : nullptr;
            if (pressed || !cancel || !dialog->isVisible() || SteppedRun::stepsReported() < 20) return;
            pressed = true;
            QApplication::setActiveWindow(dialog);
            cancel->setFocus();
            QTest::keyClick(cancel, Qt::Key_Space);
        });
        watcher.start();
        click(*run);
        watcher.stop();
        settle();

        ASSERT_TRUE(pressed) << "the run's dialog never came up";
        EXPECT_EQ(algorithm->status(), 1000) << "the space key did not cancel the run";
        EXPECT_TRUE(paintObject->isChecked()) << "the space key switched the paint mode";
        EXPECT_FALSE(paintBackground->isChecked());
    }
}
