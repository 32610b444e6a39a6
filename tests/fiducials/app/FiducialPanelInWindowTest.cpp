#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <string>
#include <thread>

#include "fiducials/FiducialExtractionAlgorithm.h"
#include "fiducials/FiducialExtractionController.h"
#include "host/app/window/MainWindow.h"
#include "host/app/window/MessageDock.h"
#include "host/core/threading/ThreadStacks.h"
#include "host/data/factory/FactoryRegistry.h"
#include "host/data/geometry/PointCloud.h"
#include "host/gui/drawables/GlCircle.h"
#include "host/gui/services/ScriptedDialogs.h"
#include "host/gui/views/GlSliceView.h"
#include "host/gui/views/InteractiveView.h"
#include "host/gui/widgets/DisplayWidgetMulti.h"
#include "host/testing/EventLoop.h"
#include "host/testing/GlTestEnvironment.h"
#include "plugin/SegAlgorithmControllerFactory.h"
#include "plugin/SegAlgorithmFactory.h"
#include "tests/fiducials/FiducialPhantom.h"
#include "ui_FiducialExtractionWidget.h"

using namespace Kalvenor;
using namespace Kalvenor::FiducialTesting;
using Panel = FiducialExtractionController;

namespace {

/// The host application, shown, with the plug-in's factories and a phantom of three markers
/// selected; the panel is opened from the menu entry "Segmentation;Fiducial Extraction".
class FiducialPanelInWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(GlTestEnvironment::require());
        dialogs.setFailureHandler([](std::string const& message) { ADD_FAILURE() << message; });
        FactoryRegistry::get().addFactory(std::make_unique<SegAlgorithmFactory>(),
                                          "FiducialPanelInWindowTest");
        window = std::make_unique<MainWindow>(std::vector<AlgorithmControllerFactory const*>{&controllers});
        // Just large enough for each marker's fit region (17 x 17 x 15 voxels around a seed): every
        // noise candidate inside the volume costs the run a full refinement.
        PhantomOptions options;
        options.dims = {40, 40, 28};
        for (Eigen::Vector3d const& voxel :
             {Eigen::Vector3d(9.3, 9.6, 7.6), Eigen::Vector3d(28.7, 12.2, 16.8),
              Eigen::Vector3d(17.1, 28.5, 8.2)})
            spheres.push_back({pixelToWorld(options, voxel), 3.0});
        volume = static_cast<SharedImageSet*>(window->addData(phantom(spheres, options), "markers"));
        window->rebuildAlgorithmMenu();
        window->resize(1200, 900);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    void TearDown() override {
        window.reset();
        FactoryRegistry::get().removeOwner("FiducialPanelInWindowTest");
    }

    Panel* openFromMenu() {
        QAction* action = window->algorithmAction("Seg.FiducialExtraction");
        EXPECT_NE(action, nullptr);
        if (!action) return nullptr;
        EXPECT_EQ(action->text(), "Fiducial Extraction");
        auto* menu = qobject_cast<QMenu*>(action->parent());
        EXPECT_TRUE(menu && menu->title() == "Segmentation");
        window->refreshAlgorithmMenu();
        EXPECT_TRUE(action->isEnabled());
        action->trigger();
        auto* panel = dynamic_cast<Panel*>(window->findController("Fiducial Extraction"));
        if (panel) Testing::processEventsFor(50);  // laid out and painted
        return panel;
    }

    InteractiveView& sliceView() { return *window->display()->viewSlice(0); }
    GlSliceView& glSliceView() { return *static_cast<GlSliceView*>(sliceView().glView()); }

    /// Where the first slice view shows a world point on its plane, in widget coordinates.
    QPoint shownAt(Eigen::Vector3d const& world) {
        sliceView().syncViewport();
        Eigen::Vector3d const windowPoint = glSliceView().viewState().project(world);
        double const ratio = sliceView().devicePixelRatioF();
        return QPoint(int(std::lround(windowPoint.x() / ratio)),
                      int(std::lround((glSliceView().height() - 1 - windowPoint.y()) / ratio)));
    }

    std::vector<std::vector<InteractiveObject*>> viewObjects() const {
        std::vector<std::vector<InteractiveObject*>> objects;
        for (InteractiveView* view : window->display()->views()) objects.push_back(view->interactions());
        return objects;
    }

    GUI::ScriptedDialogs dialogs;
    SegAlgorithmControllerFactory controllers;
    std::unique_ptr<MainWindow> window;
    std::vector<Sphere> spheres;
    SharedImageSet* volume = nullptr;
};

}  // namespace

TEST_F(FiducialPanelInWindowTest, ExtractsListsAndDeletesFiducialsFromThePanel) {
    auto const before = viewObjects();
    Panel* panel = openFromMenu();
    ASSERT_NE(panel, nullptr);
    Ui_FiducialExtractionWidget& ui = *panel->form();
    EXPECT_TRUE(ui.pushButtonCompute->isVisible());

    QTest::mouseClick(ui.pushButtonCompute, Qt::LeftButton);
    ASSERT_EQ(ui.listWidgetFiducials->count(), 3);
    EXPECT_EQ(panel->cloud()->numberOfPoints(), 3);
    window->display()->update();
    Testing::processEventsFor(50);  // the circles and the cloud are drawn in the views

    // Double-clicking a fiducial moves the slice views to it.
    QListWidgetItem* second = ui.listWidgetFiducials->item(1);
    int const id = second->data(Panel::kIdRole).toInt();
    QRect const rect = ui.listWidgetFiducials->visualItemRect(second);
    QTest::mouseClick(ui.listWidgetFiducials->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    QTest::mouseDClick(ui.listWidgetFiducials->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    Eigen::Vector3d const centre = panel->centers().at(id);
    EXPECT_LT((glSliceView().glSlice().slice().center() - centre).norm(), 1e-9);
    EXPECT_EQ(panel->circleObject(id)->object()->color(), Eigen::Vector3d(1, 0, 1)) << "highlighted";

    // The Delete key deletes the selected fiducial.
    ui.listWidgetFiducials->setFocus();
    QTest::keyClick(ui.listWidgetFiducials, Qt::Key_Delete);
    EXPECT_EQ(ui.listWidgetFiducials->count(), 2);
    EXPECT_EQ(panel->centers().count(id), 0u);
    EXPECT_EQ(ui.listWidgetFiducials->item(1)->text(), "Fiducial #2");

    ASSERT_TRUE(window->closeAlgorithm(panel));
    EXPECT_EQ(viewObjects(), before) << "no view keeps an object of the closed panel";
}

// A run whose worker thread the system refuses to start (another program of the user took the
// room after the check) takes place on the GUI thread and lists its fiducials as a worker's run
// does. Qt's pool could not tell a thread that failed to start: the run stayed unrun and the panel
// waited for it for ever.
TEST_F(FiducialPanelInWindowTest, ARunWhoseWorkerIsRefusedRunsOnTheGuiThread) {
    Panel* panel = openFromMenu();
    ASSERT_NE(panel, nullptr);
    Ui_FiducialExtractionWidget& ui = *panel->form();
    std::thread::id ranOn;
    // The algorithm announces its output at the end of its run, on the thread that ran it.
    auto const announced =
        panel->algorithm()->outputChanged.connect(nullptr, [&ranOn] { ranOn = std::this_thread::get_id(); });
    for (int nth = 1; nth <= 2; ++nth) {
        Threading::ThreadStacks::FailingStart const failing(nth);
        ranOn = std::thread::id();
        QTest::mouseClick(ui.pushButtonCompute, Qt::LeftButton);
        EXPECT_EQ(ui.listWidgetFiducials->count(), 3 * nth) << "failing start " << nth;
        EXPECT_NE(ranOn, std::thread::id());
        EXPECT_EQ(ranOn == std::this_thread::get_id(), nth == 1) << "failing start " << nth;
    }
    announced->disconnect();
}

TEST_F(FiducialPanelInWindowTest, TheSeedIsClickedIntoTheSliceView) {
    Panel* panel = openFromMenu();
    ASSERT_NE(panel, nullptr);
    Ui_FiducialExtractionWidget& ui = *panel->form();
    // On the box itself: the check box's widget reaches far beyond its text.
    QTest::mouseClick(ui.checkBoxFixedDiameter, Qt::LeftButton, Qt::NoModifier,
                      QPoint(8, ui.checkBoxFixedDiameter->height() / 2));
    ASSERT_FALSE(ui.checkBoxFixedDiameter->isChecked());
    EXPECT_FALSE(ui.checkBoxGlobalDetection->isEnabled());

    Sphere const marker = spheres[2];
    Slice slice = glSliceView().glSlice().slice();
    slice.setCenter(marker.center);
    glSliceView().glSlice().setSlice(slice);

    bool waited = false;
    std::string shownHint;
    QTimer::singleShot(0, [&] {
        waited = panel->waitingForSeed();
        // What the wait is for shows in the window while it lasts.
        window->messageDock()->showQueued();
        shownHint = window->statusBar()->currentMessage().toStdString();
        QTest::mouseClick(&sliceView(), Qt::LeftButton, Qt::NoModifier, shownAt(marker.center));
    });
    QTest::mouseClick(ui.pushButtonCompute, Qt::LeftButton);
    EXPECT_TRUE(waited);
    EXPECT_EQ(shownHint, "Click on the fiducial in a slice view; Escape or Cancel ends the wait");
    ASSERT_EQ(ui.listWidgetFiducials->count(), 1);
    EXPECT_LT((panel->centers().at(0) - marker.center).norm(), 0.3);
    EXPECT_NEAR(panel->circleObject(0)->object()->radius(), 3.0, 0.3) << "the diameter was measured";

    // Escape ends the next wait without a run.
    QTimer::singleShot(0, [&] { QTest::keyClick(&sliceView(), Qt::Key_Escape); });
    QTest::mouseClick(ui.pushButtonCompute, Qt::LeftButton);
    EXPECT_FALSE(panel->waitingForSeed());
    EXPECT_EQ(ui.listWidgetFiducials->count(), 1);
    EXPECT_EQ(ui.pushButtonCompute->text(), "Extract fiducials");
    EXPECT_TRUE(ui.listWidgetFiducials->isEnabled());

    // Closing the panel while it waits ends the wait first.
    auto const seedWait = [&] {
        QTimer::singleShot(0, [&] {
            EXPECT_TRUE(panel->waitingForSeed());
            window->closeAlgorithm(panel);
        });
        panel->compute();
    };
    seedWait();
    EXPECT_EQ(window->findController("Fiducial Extraction"), nullptr);
}
