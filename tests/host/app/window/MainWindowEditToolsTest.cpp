// The segmentation plug-in's label-map editing tools in the application, driven as a user drives
// them: the threshold tool through the Tools menu and its panel, the lasso by a scripted outline
// drawn over a slice view, and the brush's strokes taken back with Ctrl+Z.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest/QTest>
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "host/app/KalvenorLibPlugin.h"
#include "host/app/PluginLoader.h"
#include "host/app/SampleData.h"
#include "host/app/window/MainWindow.h"
#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/data/model/DataModel.h"
#include "host/gl/context/Context.h"
#include "host/gui/services/ScriptedDialogs.h"
#include "host/gui/views/GlView.h"
#include "host/gui/views/InteractiveView.h"
#include "host/gui/widgets/DisplayWidgetMulti.h"
#include "host/gui/window/ViewTool.h"
#include "host/testing/GlTestEnvironment.h"
#include "tests/host/app/window/SegPluginWindowTest.h"

using namespace Kalvenor;
using Testing::processEventsFor;

namespace {

/// The slice of the sample that holds the seeds; the axial view shows it.
constexpr int kSeedSlice = 16;

/// Waits (at most ten seconds) until `done` holds; whether it does.
bool waitFor(std::function<bool()> const& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 10000) processEventsFor(20);
    return done();
}

std::vector<unsigned char> valuesOf(SharedImageSet& set) {
    auto const& frame = dynamic_cast<TypedImage<unsigned char> const&>(*set.mem(-1));
    return std::vector<unsigned char>(frame.pointer(), frame.pointer() + SampleData::dimensions().prod());
}

class MainWindowEditToolsTest : public Testing::SegPluginWindowTest {
protected:
    /// Switches a tool on as the user does, through its entry in the Tools menu.
    ViewTool* switchOnFromMenu(std::string const& name) {
        ViewTool* tool = window->tool(name);
        if (!tool || !window->toolAction(tool) || !window->toolAction(tool)->isEnabled()) return nullptr;
        window->toolAction(tool)->trigger();
        processEventsFor(50);
        // The views make the context current for the tools, whoever released it last.
        GL::Context::global()->doneCurrent();
        return window->activeTool() == tool ? tool : nullptr;
    }

    /// Sends a mouse event to the view at the widget position of the voxel, as Qt delivers it.
    void sendMouse(InteractiveView& view, QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons held,
                   Eigen::Vector3d const& voxel) {
        GlView const& glView = *view.glView();
        Eigen::Vector3d const window = glView.viewState().project(labels().get(-1)->pixelToWorld(voxel));
        double const ratio = view.devicePixelRatioF();
        QPointF const position(window.x() / ratio, (glView.height() - 1 - window.y()) / ratio);
        QMouseEvent event(type, position, view.mapToGlobal(position.toPoint()), button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &event);
    }

    /// Presses `button` at the first voxel of the path, moves along it in small steps and releases
    /// at its last voxel.
    void drag(InteractiveView& view, Qt::MouseButton button, std::vector<Eigen::Vector3d> const& path) {
        sendMouse(view, QEvent::MouseButtonPress, button, button, path.front());
        for (std::size_t i = 1; i < path.size(); ++i)
            for (int step = 1; step <= 6; ++step)
                sendMouse(view, QEvent::MouseMove, Qt::NoButton, button,
                          path[i - 1] + (path[i] - path[i - 1]) * double(step) / 6.0);
        sendMouse(view, QEvent::MouseButtonRelease, button, Qt::NoButton, path.back());
        processEventsFor(50);
    }
};

}  // namespace

TEST_F(MainWindowEditToolsTest, TheThresholdFromTheToolsMenuLabelsTheRangeAndNothingElse) {
    ASSERT_NE(switchOnFromMenu("Threshold"), nullptr);
    auto* low = window->findChild<QDoubleSpinBox*>("thresholdLow");
    auto* high = window->findChild<QDoubleSpinBox*>("thresholdHigh");
    auto* label = window->findChild<QSpinBox*>("thresholdLabel");
    auto* apply = window->findChild<QPushButton*>("thresholdApply");
    ASSERT_TRUE(low && high && label && apply);
    EXPECT_TRUE(apply->isVisible());

    std::vector<unsigned char> const intensities = valuesOf(image());
    std::vector<unsigned char> const before = valuesOf(labels());
    // The second blob (intensity 140) and nothing of the background or the other blobs.
    high->setValue(150.0);
    low->setValue(130.0);
    label->setValue(3);
    apply->click();
    processEventsFor(50);

    std::vector<unsigned char> const after = valuesOf(labels());
    int inRange = 0, wrong = 0;
    for (std::size_t i = 0; i < after.size(); ++i) {
        bool const selected = intensities[i] >= 130 && intensities[i] <= 150;
        inRange += selected ? 1 : 0;
        wrong += after[i] != (selected ? 3 : before[i]) ? 1 : 0;
    }
    EXPECT_GT(inRange, 300);
    EXPECT_EQ(wrong, 0);

    // Switched off, the tool closes its panel.
    window->toolAction(window->activeTool())->trigger();
    processEventsFor(50);
    EXPECT_EQ(window->activeTool(), nullptr);
    EXPECT_EQ(window->findChild<QPushButton*>("thresholdApply"), nullptr);
}

TEST_F(MainWindowEditToolsTest, ALassoOutlineCutsTheLabelsInsideItThroughTheVolume) {
    ASSERT_NE(switchOnFromMenu("Lasso"), nullptr);
    InteractiveView& axial = *window->display()->viewSlice(0);
    std::vector<unsigned char> const before = valuesOf(labels());
    // A square around the first blob and its seeds, in the plane of the seeds.
    double const x0 = 4, y0 = 6, x1 = 36, y1 = 38;
    std::vector<Eigen::Vector3d> const outline = {{x0, y0, kSeedSlice},
                                                  {x1, y0, kSeedSlice},
                                                  {x1, y1, kSeedSlice},
                                                  {x0, y1, kSeedSlice},
                                                  {x0, y0 + 1, kSeedSlice}};
    drag(axial, Qt::LeftButton, outline);
    std::vector<unsigned char> const after = valuesOf(labels());

    Eigen::Vector3i const size = SampleData::dimensions();
    int labelledInside = 0, leftInside = 0, changedOutside = 0;
    for (int z = 0; z < size.z(); ++z)
        for (int y = 0; y < size.y(); ++y)
            for (int x = 0; x < size.x(); ++x) {
                std::size_t const i = std::size_t(index({x, y, z}));
                // A pixel of margin on each side of the outline: its edge is a matter of rounding.
                bool const inside = x > x0 + 1 && x < x1 - 1 && y > y0 + 1 && y < y1 - 1;
                bool const outside = x < x0 - 1 || x > x1 + 1 || y < y0 - 1 || y > y1 + 1;
                if (inside) {
                    labelledInside += before[i] != 0 ? 1 : 0;
                    leftInside += after[i] != 0 ? 1 : 0;
                } else if (outside) {
                    changedOutside += after[i] != before[i] ? 1 : 0;
                }
            }
    EXPECT_GT(labelledInside, 50) << "the outline encloses no labels to cut";
    EXPECT_EQ(leftInside, 0) << "labels stayed inside the outline";
    EXPECT_EQ(changedOutside, 0) << "the cut reached beyond the outline";
    EXPECT_EQ(image().get(-1)->mask(), nullptr) << "the image was given a mask";
}

TEST_F(MainWindowEditToolsTest, CtrlZTakesBackTheBrushStrokesOneByOne) {
    ASSERT_NE(switchOnFromMenu("Brush"), nullptr);
    InteractiveView& axial = *window->display()->viewSlice(0);
    std::vector<unsigned char> const original = valuesOf(labels());
    QDir const undoFiles(QString::fromStdString(window->undoFolder() + "/brush"), "*.bin");
    auto const fileCount = [&undoFiles] { return int(QDir(undoFiles).entryList(QDir::Files).size()); };

    drag(axial, Qt::LeftButton, {{36, 40, kSeedSlice}, {52, 44, kSeedSlice}});
    std::vector<unsigned char> const first = valuesOf(labels());
    drag(axial, Qt::LeftButton, {{40, 56, kSeedSlice}, {56, 58, kSeedSlice}});
    std::vector<unsigned char> const second = valuesOf(labels());
    ASSERT_NE(first, original);
    ASSERT_NE(second, first);
    // The label map before the brush, then after each stroke, in this run's undo folder.
    EXPECT_TRUE(waitFor([&] { return fileCount() == 3; })) << fileCount() << " undo files";

    pressKey(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(valuesOf(labels()), first) << "Ctrl+Z did not take back the second stroke";
    EXPECT_TRUE(waitFor([&] { return fileCount() == 2; }));
    pressKey(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(valuesOf(labels()), original) << "Ctrl+Z did not take back the first stroke";
    // Nothing is left to take back.
    EXPECT_FALSE(window->undo());
    EXPECT_EQ(valuesOf(labels()), original);

    // A stroke after undoing is taken back like any other.
    drag(axial, Qt::LeftButton, {{40, 56, kSeedSlice}, {56, 58, kSeedSlice}});
    EXPECT_NE(valuesOf(labels()), original);
    EXPECT_TRUE(window->undo());
    EXPECT_EQ(valuesOf(labels()), original);

    // Switched off, the brush ends its history and removes its files.
    window->switchToolOff();
    EXPECT_EQ(fileCount(), 0);
    EXPECT_FALSE(window->undo());
}

TEST_F(MainWindowEditToolsTest, EditUndoIsOffWithNothingToTakeBackAndCtrlZTakesBackThresholdAndLasso) {
    InteractiveView& axial = *window->display()->viewSlice(0);
    auto const ctrlZ = [&] { pressKey(Qt::Key_Z, Qt::ControlModifier); };
    processEventsFor(50);
    EXPECT_FALSE(window->undoAction()->isEnabled()) << "nothing was done, nothing to take back";

    // Threshold: "Apply" twice, then Ctrl+Z twice goes back through both.
    ASSERT_NE(switchOnFromMenu("Threshold"), nullptr);
    EXPECT_FALSE(window->undoAction()->isEnabled());
    auto* low = window->findChild<QDoubleSpinBox*>("thresholdLow");
    auto* high = window->findChild<QDoubleSpinBox*>("thresholdHigh");
    auto* label = window->findChild<QSpinBox*>("thresholdLabel");
    auto* apply = window->findChild<QPushButton*>("thresholdApply");
    ASSERT_TRUE(low && high && label && apply);
    std::vector<unsigned char> const original = valuesOf(labels());
    high->setValue(150.0);
    low->setValue(130.0);
    label->setValue(3);
    apply->click();
    processEventsFor(50);
    std::vector<unsigned char> const first = valuesOf(labels());
    ASSERT_NE(first, original);
    high->setValue(255.0);
    low->setValue(200.0);
    label->setValue(4);
    apply->click();
    processEventsFor(50);
    ASSERT_NE(valuesOf(labels()), first);
    EXPECT_TRUE(window->undoAction()->isEnabled());
    ctrlZ();
    EXPECT_EQ(valuesOf(labels()), first) << "Ctrl+Z did not take back the second Apply";
    ctrlZ();
    EXPECT_EQ(valuesOf(labels()), original) << "Ctrl+Z did not take back the first Apply";
    EXPECT_FALSE(window->undoAction()->isEnabled());

    // Lasso: a cut, taken back.
    ASSERT_NE(switchOnFromMenu("Lasso"), nullptr);
    drag(axial, Qt::LeftButton,
         {{4, 6, kSeedSlice},
          {36, 6, kSeedSlice},
          {36, 38, kSeedSlice},
          {4, 38, kSeedSlice},
          {4, 7, kSeedSlice}});
    ASSERT_NE(valuesOf(labels()), original) << "the outline cut nothing";
    EXPECT_TRUE(window->undoAction()->isEnabled());
    ctrlZ();
    EXPECT_EQ(valuesOf(labels()), original) << "Ctrl+Z did not take back the cut";
    EXPECT_FALSE(window->undoAction()->isEnabled());
}

TEST_F(MainWindowEditToolsTest, CtrlZTakesBackTheWatershedToolsAppliedResultThenItsSeeds) {
    InteractiveView& axial = *window->display()->viewSlice(0);
    ASSERT_NE(switchOnFromMenu("Watershed"), nullptr);
    std::vector<unsigned char> const original = valuesOf(labels());
    EXPECT_FALSE(window->undoAction()->isEnabled());

    // Background seeds in a corner of the seed slice, away from the blobs; the stroke floods.
    pressKey(Qt::Key_B);
    drag(axial, Qt::LeftButton, {{4, 58, kSeedSlice}, {12, 60, kSeedSlice}});
    std::vector<unsigned char> const seeded = valuesOf(labels());
    ASSERT_NE(seeded, original) << "the stroke painted no seeds";
    // Return applies the flooding, at once or as soon as it is there.
    pressKey(Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return valuesOf(labels()) != seeded; })) << "Return applied no result";
    EXPECT_TRUE(window->undoAction()->isEnabled());

    pressKey(Qt::Key_Z, Qt::ControlModifier);
    // The flooding runs beside: the effect is awaited.
    EXPECT_TRUE(waitFor([&] { return valuesOf(labels()) == seeded; }))
        << "Ctrl+Z did not take back the applied result";
    pressKey(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(waitFor([&] { return valuesOf(labels()) == original; }))
        << "Ctrl+Z did not take back the seed stroke";
    EXPECT_FALSE(window->undoAction()->isEnabled());
}
