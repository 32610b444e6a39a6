// The plug-in's interactive segmentation in the application: both of its menu entries open its
// panel, on the image alone or on the image with its label map, and the panel's brush answers the
// space key wherever the focus is.
#include <gtest/gtest.h>

#include <QAction>
#include <QDockWidget>
#include <QPushButton>
#include <QtTest/QTest>

#include "host/app/window/MainWindow.h"
#include "host/gui/controllers/AlgorithmController.h"
#include "tests/host/app/window/SegPluginWindowTest.h"

using namespace Kalvenor;
using Testing::processEventsFor;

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

    static QPushButton* button(QWidget* panel, QString const& text) {
        for (QPushButton* candidate : panel->findChildren<QPushButton*>())
            if (candidate->text() == text) return candidate;
        return nullptr;
    }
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
