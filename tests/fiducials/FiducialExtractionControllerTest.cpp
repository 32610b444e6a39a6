/*
 * Tests the fiducial extraction panel against live views and an algorithm, with dialogs answered
 * from a script. A test builds a PanelScene, drives the panel through its slots, form or key and
 * mouse events, then compares list rows, circles, point cloud, view contents and log. Ids link
 * these parts: rows can be reordered and relabelled, while circles and centres are looked up by
 * id. Dialog answers are queued before the call that asks for them. Whatever should happen while
 * compute() is busy is posted as a zero timer beforehand, because compute() returns only after the
 * run or the wait for a seed click has ended.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <atomic>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "fiducials/FiducialPointList.h"
#include "host/core/log/Log.h"
#include "host/data/geometry/PointCloud.h"
#include "host/gui/annotations/InteractiveAnnotation.h"
#include "host/gui/annotations/PointBasedAnnotationManipulator.h"
#include "host/gui/drawables/GlCircle.h"
#include "host/gui/drawables/GlPoint.h"
#include "host/gui/drawables/GlPointCloud.h"
#include "host/gui/services/ScriptedDialogs.h"
#include "host/gui/views/GlSliceView.h"
#include "host/gui/views/InteractiveView.h"
#include "host/gui/views/ViewGroup.h"
#include "host/testing/EventLoop.h"
#include "host/testing/TemporaryFolder.h"
#include "tests/fiducials/FiducialPanelFixture.h"
#include "ui_FiducialExtractionWidget.h"

using namespace Kalvenor;
using namespace Kalvenor::FiducialTesting;
using Fiducial = FiducialExtractionAlgorithm::Fiducial;
using Kind = GUI::ScriptedDialogs::Kind;

namespace {

// Green is the expected colour of a circle that is not highlighted; magenta is that of a
// highlighted circle and of the point cloud.
Eigen::Vector3d const kGreen(0, 1, 0);
Eigen::Vector3d const kMagenta(1, 0, 1);

/// Every view object of every view of a display: interactive objects and GL objects per view.
struct ViewContents {
    // One inner vector per view, in the order of display.views(), so two snapshots are comparable
    // only if they come from the same display.
    std::vector<std::vector<InteractiveObject*>> interactions;
    std::vector<std::vector<GlObject*>> objects;
    // Compares pointers and their order, not what the objects look like: moving or recolouring a
    // circle leaves two snapshots equal, adding or removing one does not.
    bool operator==(ViewContents const& other) const {
        return interactions == other.interactions && objects == other.objects;
    }
};

ViewContents contentsOf(DisplayWidgetMulti const& display) {
    ViewContents contents;
    for (InteractiveView* view : display.views()) {
        contents.interactions.push_back(view->interactions());
        // A view without a GL view still gets an empty entry, so that index i means the same view
        // in both vectors.
        contents.objects.push_back(view->glView() ? view->glView()->objects() : std::vector<GlObject*>{});
    }
    return contents;
}

/// Three markers of 6 mm in the default phantom (48 x 44 x 36 voxels of 0.8 x 0.8 x 1 mm), at
/// different heights and well apart.
std::vector<Sphere> threeMarkers() {
    // The default options must match the phantom the scene builds, or the voxel positions would
    // turn into world points beside the markers. The 3.0 stored with each one is a radius, half of
    // the 6 mm diameter.
    PhantomOptions const options;
    std::vector<Sphere> spheres;
    for (Eigen::Vector3d const& voxel : {Eigen::Vector3d(14.3, 12.6, 15.6), Eigen::Vector3d(33.7, 15.2, 24.8),
                                         Eigen::Vector3d(22.1, 31.5, 16.2)})
        spheres.push_back({pixelToWorld(options, voxel), 3.0});
    return spheres;
}

/// The algorithm with a detection that, once it has started, waits until it is asked to abort
/// (polled as the scan polls it), so that a cancelled run is seen by the run whatever the timing.
class WaitingForAbort : public FiducialExtractionAlgorithm {
public:
    using FiducialExtractionAlgorithm::FiducialExtractionAlgorithm;
    // Counts the calls of the hook. It decides which call blocks, and lets a test prove that the
    // detection had really started.
    std::atomic<int> waits{0};

protected:
    void beforeAbortCheck(AbortCheck, int) override {
        // fetch_add returns the old value, so exactly one caller sees 0 and goes on to wait; later
        // calls return at once and don't slow down the rest of the scan.
        if (waits.fetch_add(1) > 0) return;
        // The wait is bounded: 20000 sleeps of at least 1 ms are some 20 seconds, after which a
        // run that was not aborted goes on and fails the status check instead of hanging the test.
        for (int i = 0; i < 20000 && !aborted.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

/// Scripted dialogs whose progress dialogs are cancelled as soon as they are shown.
class CancellingDialogs : public GUI::ScriptedDialogs {
public:
    // The base class still creates and records the dialog. It is cancelled before the caller
    // receives it, so the run meets a cancelled dialog from its first look, with no timer needed.
    std::unique_ptr<Progress> progressDialog(QWidget* parent, std::string const& title) override {
        std::unique_ptr<Progress> progress = ScriptedDialogs::progressDialog(parent, title);
        progress->cancel();
        return progress;
    }
};

// Gives the tests their scripted dialogs and short ways into a scene. The helpers are templates
// because PanelScene takes the algorithm's type, as in PanelScene<WaitingForAbort>.
class FiducialExtractionControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // ADD_FAILURE marks the test as failed without leaving it, so the checks after a dialog
        // problem still run and report.
        dialogs.setFailureHandler([](std::string const& message) { ADD_FAILURE() << message; });
    }

    // The list widget belongs to the panel's form, so the reference is dead after
    // scene.panel.reset().
    template <typename Scene>
    static QListWidget& listOf(Scene& scene) {
        return *scene.panel->form()->listWidgetFiducials;
    }
    template <typename Scene>
    static std::vector<std::string> labelsOf(Scene& scene) {
        std::vector<std::string> labels;
        QListWidget& list = listOf(scene);
        for (int row = 0; row < list.count(); ++row) labels.push_back(list.item(row)->text().toStdString());
        return labels;
    }
    // Ids in row order, read from the items' data. Together with labelsOf this tells a row that
    // moved from a row that was merely renumbered.
    template <typename Scene>
    static std::vector<int> idsOf(Scene& scene) {
        std::vector<int> ids;
        QListWidget& list = listOf(scene);
        for (int row = 0; row < list.count(); ++row)
            ids.push_back(list.item(row)->data(FiducialExtractionController::kIdRole).toInt());
        return ids;
    }
    /// Adds fiducials at (i, 10 i, z[i]) with radius 1 + i.
    template <typename Scene>
    static void addAt(Scene& scene, std::vector<double> const& heights) {
        // For heights {5, 7, 6} the second fiducial (i = 1) gets centre (1, 10, 7) and radius 2.
        // In a fresh panel i is also its id, which many tests rely on.
        for (std::size_t i = 0; i < heights.size(); ++i)
            scene.panel->addFiducial({Eigen::Vector3d(double(i), 10.0 * i, heights[i]), 1.0 + i});
    }
    template <typename Scene>
    static void select(Scene& scene, std::vector<int> const& rows) {
        QListWidget& list = listOf(scene);
        // Clearing first makes the given rows the whole selection. The list selects contiguously,
        // so callers pass neighbouring rows.
        list.clearSelection();
        for (int row : rows) list.item(row)->setSelected(true);
    }
    template <typename Scene>
    static GlSliceView& firstSliceView(Scene& scene) {
        // The cast is unchecked; it relies on slice view 0 holding a GlSliceView.
        return *static_cast<GlSliceView*>(scene.window.display()->viewSlice(0)->glView());
    }

    // As a member of the fixture it outlives the scenes, which are locals of the test bodies, so a
    // panel being destroyed can still reach it. shown() accumulates over a test, which is why some
    // checks use back() and others an index.
    GUI::ScriptedDialogs dialogs;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Form

TEST_F(FiducialExtractionControllerTest, TheFormShowsTheAlgorithmsSettings) {
    PanelScene<> scene;
    Ui_FiducialExtractionWidget& ui = *scene.panel->form();
    EXPECT_EQ(scene.panel->objectName(), "FiducialExtractionWidget");
    EXPECT_EQ(scene.panel->windowTitle(), "Fiducial Extraction");
    EXPECT_EQ(ui.comboBoxMode->currentText(), "3D");
    EXPECT_EQ(ui.spinBoxSliceStep->value(), 2);
    EXPECT_DOUBLE_EQ(ui.doubleSpinBoxROI->value(), 10.0);
    EXPECT_EQ(ui.doubleSpinBoxROI->suffix(), " mm");
    EXPECT_DOUBLE_EQ(ui.doubleSpinBoxDiameter->value(), 6.0);
    EXPECT_DOUBLE_EQ(ui.doubleSpinBoxMinCoverage->value(), 0.8);
    EXPECT_DOUBLE_EQ(ui.doubleSpinBoxScoreThreshold->value(), 0.75);
    EXPECT_DOUBLE_EQ(ui.doubleSpinBoxMinContrast->value(), 0.1);
    EXPECT_EQ(ui.listWidgetFiducials->selectionMode(), QAbstractItemView::ContiguousSelection);
    EXPECT_TRUE(ui.pushButtonCompute->isDefault());
    for (QPushButton* button :
         {ui.pushButtonDeleteFiducials, ui.pushButtonMoveFiducialsDown, ui.pushButtonMoveFiducialsUp})
        EXPECT_FALSE(button->icon().isNull()) << button->objectName().toStdString();
    EXPECT_TRUE(ui.checkBoxGlobalDetection->isEnabled());

    // An algorithm in mode 2D without a fixed diameter.
    FiducialExtractionAlgorithm other(scene.volume->get(0), FiducialExtractionAlgorithm::Mode2D);
    // The fields are set before the panel is built, because the checks below expect the form to
    // show them right after construction.
    other.fixedDiameter = false;
    other.sliceStep = 7;
    FiducialExtractionController panel(&other);
    Ui_FiducialExtractionWidget& form = *panel.form();
    EXPECT_EQ(form.comboBoxMode->currentText(), "2D");
    EXPECT_EQ(form.spinBoxSliceStep->value(), 7);
    EXPECT_FALSE(form.checkBoxFixedDiameter->isChecked());
    // Global detection is offered only with a fixed diameter, so its box starts disabled here,
    // together with the diameter's spin box and label_6.
    EXPECT_FALSE(form.checkBoxGlobalDetection->isEnabled());
    EXPECT_FALSE(form.doubleSpinBoxDiameter->isEnabled());
    EXPECT_FALSE(form.label_6->isEnabled());
    // Ticking the box has to enable the dependent widgets at once, without a run or a new panel.
    form.checkBoxFixedDiameter->setChecked(true);
    EXPECT_TRUE(form.checkBoxGlobalDetection->isEnabled());
    EXPECT_TRUE(form.doubleSpinBoxDiameter->isEnabled());
}

// ---------------------------------------------------------------------------------------------
// The list

TEST_F(FiducialExtractionControllerTest, AddingListsNumbersAndShowsEachFiducial) {
    PanelScene<> scene;
    addAt(scene, {5, 7, 6});
    EXPECT_EQ(labelsOf(scene), (std::vector<std::string>{"Fiducial #1", "Fiducial #2", "Fiducial #3"}));
    EXPECT_EQ(idsOf(scene), (std::vector<int>{0, 1, 2}));
    ASSERT_EQ(scene.panel->cloud()->numberOfPoints(), 3);
    EXPECT_EQ(scene.panel->cloud()->points()[1], Eigen::Vector3d(1, 10, 7));

    // Ids start at 0 and labels at #1, so id 1 is the fiducial labelled "Fiducial #2".
    auto* circle = scene.panel->circleObject(1);
    ASSERT_NE(circle, nullptr);
    EXPECT_EQ(circle->object()->center(), Eigen::Vector3d(1, 10, 7));
    EXPECT_DOUBLE_EQ(circle->object()->radius(), 2.0);
    EXPECT_EQ(circle->object()->color(), kGreen);
    EXPECT_FALSE(circle->object()->editable());
    // Circles go to the view group's views, the point cloud to those and the 3D view.
    for (InteractiveView* view : scene.window.display()->viewGroup(0)->views()) {
        auto const& objects = view->interactions();
        EXPECT_NE(std::find(objects.begin(), objects.end(), circle), objects.end());
        EXPECT_NE(std::find(objects.begin(), objects.end(), scene.panel->cloudObject()), objects.end());
    }
    EXPECT_EQ(scene.panel->cloudObject()->object()->color(), kMagenta);
    EXPECT_EQ(scene.panel->cloudObject()->object()->pointCloud(), scene.panel->cloud());
}

// Labels follow the number of rows, ids are not reused: after ids 0, 1 and 2 are cleared the next
// fiducial is "Fiducial #1" with id 3, and nextId() is then 4.
TEST_F(FiducialExtractionControllerTest, AfterClearingNumbersStartAgainWhileIdsGoOn) {
    PanelScene<> scene;
    addAt(scene, {1, 2, 3});
    ViewContents const withThree = contentsOf(*scene.window.display());
    scene.panel->onClearFiducials();
    EXPECT_EQ(listOf(scene).count(), 0);
    EXPECT_TRUE(scene.panel->centers().empty());
    EXPECT_EQ(scene.panel->cloud()->numberOfPoints(), 0);
    // Clearing must also take the circles out of the views, not just empty the list and the cloud.
    EXPECT_FALSE(contentsOf(*scene.window.display()) == withThree);
    scene.panel->addFiducial({Eigen::Vector3d(4, 5, 6), 2.0});
    EXPECT_EQ(labelsOf(scene), std::vector<std::string>{"Fiducial #1"});
    EXPECT_EQ(idsOf(scene), std::vector<int>{3});
    EXPECT_EQ(scene.panel->nextId(), 4);
}

TEST_F(FiducialExtractionControllerTest, DeletingRelabelsAndRebuildsTheCloudInIdOrder) {
    PanelScene<> scene;
    addAt(scene, {1, 2, 3, 4});
    // Reorder first, so that the cloud's rebuild in id order differs from the row order.
    select(scene, {3});
    // Moving row 3 up turns the ids 0, 1, 2, 3 into 0, 1, 3, 2.
    scene.panel->onMoveFiducialsUp();
    // Row 1 still holds id 1. Deleting it leaves the rows 0, 3, 2, while the cloud is rebuilt as
    // 0, 2, 3; with z = id + 1 its heights are 1, 3 and 4.
    select(scene, {1});
    scene.panel->onDeleteFiducials();
    EXPECT_EQ(labelsOf(scene), (std::vector<std::string>{"Fiducial #1", "Fiducial #2", "Fiducial #3"}));
    EXPECT_EQ(idsOf(scene), (std::vector<int>{0, 3, 2}));
    // A deleted id gives a null circle and has no centre, so code that keeps an id must be ready
    // for its fiducial to be gone.
    EXPECT_EQ(scene.panel->circleObject(1), nullptr);
    EXPECT_EQ(scene.panel->centers().count(1), 0u);
    std::vector<Eigen::Vector3d> const expected = {{0, 0, 1}, {2, 20, 3}, {3, 30, 4}};
    EXPECT_EQ(scene.panel->cloud()->points(), expected);
}

// The panel filters the list's events. It consumes Delete, returning true even with nothing
// selected, and returns false for other keys so that they go on to the list.
TEST_F(FiducialExtractionControllerTest, TheDeleteKeyDeletesAndOtherKeysReachTheList) {
    PanelScene<> scene;
    addAt(scene, {1, 2, 3});
    select(scene, {0});
    scene.panel->onMoveFiducialsDown();  // rows hold ids 1, 0, 2
    listOf(scene).clearSelection();
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    // Nothing selected: only the cloud's rebuild in id order and the relabelling.
    EXPECT_TRUE(scene.panel->eventFilter(&listOf(scene), &del));
    EXPECT_EQ(listOf(scene).count(), 3);
    // After the move the labels read #2, #1, #3. Delete renumbers them by row even though no row
    // goes away.
    EXPECT_EQ(labelsOf(scene), (std::vector<std::string>{"Fiducial #1", "Fiducial #2", "Fiducial #3"}));
    select(scene, {0});
    // Sent through Qt instead of calling the filter, which shows that the panel is really
    // installed on the list. Row 0 holds id 1, so the ids 0 and 2 remain.
    QCoreApplication::sendEvent(&listOf(scene), &del);
    EXPECT_EQ(idsOf(scene), (std::vector<int>{0, 2}));
    QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    EXPECT_FALSE(scene.panel->eventFilter(&listOf(scene), &other));
}

// Unlike deleting or sorting, moving keeps each label with its fiducial, so the labels can be out
// of order afterwards.
TEST_F(FiducialExtractionControllerTest, MovingShiftsTheSelectedBlockByOneRow) {
    PanelScene<> scene;
    addAt(scene, {1, 2, 3});
    select(scene, {2});
    scene.panel->onMoveFiducialsUp();
    EXPECT_EQ(labelsOf(scene), (std::vector<std::string>{"Fiducial #1", "Fiducial #3", "Fiducial #2"}));
    // Rows 0 and 1 now hold ids 0 and 2. With no row above them the block can't move, and it must
    // not swap its own rows either.
    select(scene, {0, 1});
    scene.panel->onMoveFiducialsUp();
    EXPECT_EQ(idsOf(scene), (std::vector<int>{0, 2, 1})) << "a block at the top stays";
    // Nothing is selected anew, so the selection has to travel with the block: ids 0 and 2 step
    // below id 1, giving 1, 0, 2, and the next move finds the block at the bottom.
    scene.panel->onMoveFiducialsDown();
    EXPECT_EQ(idsOf(scene), (std::vector<int>{1, 0, 2}));
    scene.panel->onMoveFiducialsDown();
    EXPECT_EQ(idsOf(scene), (std::vector<int>{1, 0, 2})) << "a block at the bottom stays";
    listOf(scene).clearSelection();
    // Without a selection a move changes nothing.
    scene.panel->onMoveFiducialsUp();
    EXPECT_EQ(idsOf(scene), (std::vector<int>{1, 0, 2}));
    // The cloud keeps the order of adding.
    EXPECT_EQ(scene.panel->cloud()->points()[0], Eigen::Vector3d(0, 0, 1));
}

// Heights 2, -5, 9, 4 belong to ids 0 to 3, so from the top the order is 9, 4, 2, -5, which is ids
// 2, 3, 0, 1. The labels are renumbered to match the rows.
TEST_F(FiducialExtractionControllerTest, SortingOrdersByHeightHighestFirst) {
    PanelScene<> scene;
    addAt(scene, {2, -5, 9, 4});
    scene.panel->onSortFiducials();
    EXPECT_EQ(idsOf(scene), (std::vector<int>{2, 3, 0, 1}));
    EXPECT_EQ(labelsOf(scene),
              (std::vector<std::string>{"Fiducial #1", "Fiducial #2", "Fiducial #3", "Fiducial #4"}));
    EXPECT_EQ(scene.panel->cloud()->points()[0], Eigen::Vector3d(0, 0, 2)) << "the cloud stays";
}

TEST_F(FiducialExtractionControllerTest, SelectedCirclesAreHighlightedAndStaySoWhenDeselected) {
    PanelScene<> scene;
    addAt(scene, {1, 2, 3});
    select(scene, {1, 2});
    EXPECT_EQ(scene.panel->circleObject(0)->object()->color(), kGreen);
    EXPECT_EQ(scene.panel->circleObject(1)->object()->color(), kMagenta);
    EXPECT_EQ(scene.panel->circleObject(2)->object()->color(), kMagenta);
    listOf(scene).clearSelection();
    // An emptied selection leaves the colours alone, so the last highlighted circles stay magenta.
    // The next selection that holds a row repaints them: id 0 turns magenta and id 1 goes back to
    // green.
    EXPECT_EQ(scene.panel->circleObject(1)->object()->color(), kMagenta);
    select(scene, {0});
    EXPECT_EQ(scene.panel->circleObject(0)->object()->color(), kMagenta);
    EXPECT_EQ(scene.panel->circleObject(1)->object()->color(), kGreen);
}

TEST_F(FiducialExtractionControllerTest, FiducialsAreShownWhileTheAlgorithmsDataIsSelected) {
    PanelScene<> scene;
    addAt(scene, {1, 2});
    auto other = phantom({});
    // Only a foreign volume is selected, so the circles and the cloud are hidden but not removed.
    scene.panel->onSelectedDataChanged(DataList({other.get()}));
    EXPECT_FALSE(scene.panel->circleObject(0)->object()->visible());
    EXPECT_FALSE(scene.panel->cloudObject()->object()->visible());
    scene.panel->addFiducial({Eigen::Vector3d(1, 2, 3), 1.0});
    EXPECT_FALSE(scene.panel->circleObject(2)->object()->visible()) << "a new one follows the others";
    // It is enough that the algorithm's volume is among the selected data; it need be neither the
    // first nor the only one. The fiducial added while hidden appears with the others.
    scene.panel->onSelectedDataChanged(DataList({other.get(), scene.volume.get()}));
    EXPECT_TRUE(scene.panel->circleObject(0)->object()->visible());
    EXPECT_TRUE(scene.panel->circleObject(2)->object()->visible());
    EXPECT_TRUE(scene.panel->cloudObject()->object()->visible());
}

TEST_F(FiducialExtractionControllerTest, DoubleClickingCentresTheSliceViewsOnTheFiducial) {
    PanelScene<> scene(threeMarkers());
    Eigen::Vector3d const centre = scene.spheres[1].center;
    scene.panel->addFiducial({centre, 3.0});
    // A null item must be tolerated without effect.
    scene.panel->onCenterOnFiducial(nullptr);
    scene.panel->onCenterOnFiducial(listOf(scene).item(0));
    for (int i = 0; i < scene.window.display()->numberSliceViews(); ++i) {
        auto* view = static_cast<GlSliceView*>(scene.window.display()->viewSlice(i)->glView());
        Slice const& slice = view->glSlice().slice();
        // Each slice view must have the fiducial as the centre of its slice, not merely somewhere
        // on its plane. The small tolerance allows for rounding.
        EXPECT_NEAR((slice.center() - centre).norm(), 0.0, 1e-9) << "view " << i;
    }
}

// Takes the views without a panel as the baseline, opens a panel with fiducials, destroys it and
// expects the baseline back. A pointer left behind in a view would dangle and be used at the next
// paint or event.
TEST_F(FiducialExtractionControllerTest, NoViewHoldsAnObjectOfADestroyedPanel) {
    PanelScene<> scene;
    scene.panel.reset();
    ViewContents const before = contentsOf(*scene.window.display());
    scene.openPanel();
    addAt(scene, {1, 2, 3});
    InteractiveView* view3D = scene.window.display()->view3D(0);
    auto const& in3D = view3D->interactions();
    EXPECT_NE(std::find(in3D.begin(), in3D.end(), scene.panel->cloudObject()), in3D.end());
    // Guards the final check: had the panel added nothing to the views, equality afterwards would
    // prove nothing.
    EXPECT_FALSE(contentsOf(*scene.window.display()) == before);
    scene.panel.reset();
    EXPECT_TRUE(contentsOf(*scene.window.display()) == before);
}

// ---------------------------------------------------------------------------------------------
// Point-list files and point annotations

TEST_F(FiducialExtractionControllerTest, ExportWritesTheSelectedCentresOrAll) {
    Testing::TemporaryFolder folder("fiducial-panel");
    PanelScene<> scene;
    for (int i = 0; i < 5; ++i) scene.panel->addFiducial({Eigen::Vector3d(1.5 * i, -20.25, 3 + i), 1.0});
    // Selected as 3 then 2, yet the file lists row 2 first: the export follows row order, not the
    // order of selecting.
    select(scene, {3, 2});
    dialogs.answerSaveFile(folder.path("two.txt"));
    scene.panel->onExportFiducialsToFile();
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].kind, Kind::SaveFile);
    EXPECT_EQ(dialogs.shown()[0].title, "Export fiducial points");
    EXPECT_EQ(dialogs.shown()[0].text, "All files (*)");
    EXPECT_EQ(dialogs.shown()[0].settingsKey, "exportFiducialsFile");
    std::ifstream two(folder.path("two.txt"));
    std::stringstream text;
    text << two.rdbuf();
    // Rows 2 and 3 have x = 1.5 * i = 3 and 4.5 and z = 3 + i = 5 and 6. Each number is
    // right-aligned to six characters, with one blank between columns.
    EXPECT_EQ(text.str(), "     3 -20.25      5\n   4.5 -20.25      6\n");

    listOf(scene).clearSelection();
    dialogs.answerSaveFile(folder.path("all.txt"));
    scene.panel->onExportFiducialsToFile();
    // With nothing selected all five are written. Reading the file back shows that the importer's
    // format and the exporter's agree.
    FiducialPointList::Parsed const all = FiducialPointList::readFile(folder.path("all.txt"), 1.0);
    ASSERT_EQ(all.fiducials.size(), 5u);
    EXPECT_EQ(all.fiducials[4].center, Eigen::Vector3d(6, -20.25, 7));

    dialogs.answerSaveFile("");  // cancelled: nothing happens
    scene.panel->onExportFiducialsToFile();
}

TEST_F(FiducialExtractionControllerTest, AFailedExportIsShownInAMessageBox) {
    Testing::TemporaryFolder folder("fiducial-panel");
    PanelScene<> scene;
    addAt(scene, {1});
    // A missing folder, and a folder where the file should go.
    std::vector<std::string> const targets = {folder.path("missing/points.txt"), folder.folder().string()};
    for (std::string const& target : targets) {
        // A new capture for each target, so that an error logged for the first can't satisfy the
        // check for the second.
        Log::ScopedCapture capture;
        dialogs.answerSaveFile(target);
        // Each failed export opens two dialogs, the file dialog and then the message box, and both
        // answers must be queued before the call.
        dialogs.answerMessage(0);
        scene.panel->onExportFiducialsToFile();
        ASSERT_EQ(dialogs.shown().back().kind, Kind::Message) << target;
        EXPECT_EQ(dialogs.shown().back().title, "Export fiducial points");
        EXPECT_NE(dialogs.shown().back().text.find("Couldn't write the fiducial points to " + target),
                  std::string::npos);
        EXPECT_TRUE(capture.contains("Couldn't write the fiducial points", Log::Error));
    }
}

TEST_F(FiducialExtractionControllerTest, ImportAppendsPointsWithTheirRadiiAfterTheList) {
    Testing::TemporaryFolder folder("fiducial-panel");
    std::string const path = folder.path("points.txt");
    // Seven lines, with CRLF ends and no newline after the last. The comment and the blank line
    // are passed over, "1 2" is skipped for want of a third coordinate, and four points remain. An
    // unreadable radius (x) or a negative one (-1) costs the radius only, not the point.
    std::ofstream(path) << "# comment\r\n\r\n1 2\r\n1 2 3\r\n4 5 6 2.5\r\n7 8 9 x\r\n4 5 6 -1";
    PanelScene<> scene;
    addAt(scene, {1, 2});
    select(scene, {1});
    // Leaves one row but two used ids, so that the imported fiducials show both rules: labels go
    // on from the row count at #2, ids from 2.
    scene.panel->onDeleteFiducials();
    scene.algorithm->diameter = 7.0;  // the default radius is the algorithm's, not the form's
    Log::ScopedCapture capture;
    dialogs.answerOpenFile(path);
    scene.panel->onImportFiducialsFromFile();
    EXPECT_EQ(dialogs.shown().back().settingsKey, "fiducials/import");
    EXPECT_EQ(dialogs.shown().back().title, "Import fiducial points");
    EXPECT_EQ(labelsOf(scene), (std::vector<std::string>{"Fiducial #1", "Fiducial #2", "Fiducial #3",
                                                         "Fiducial #4", "Fiducial #5"}));
    EXPECT_EQ(idsOf(scene), (std::vector<int>{0, 2, 3, 4, 5}));
    struct Expected {
        int id;
        Eigen::Vector3d center;
        double radius;
    };
    // Points without a usable radius get half the algorithm's diameter, 7.0 / 2 = 3.5; the one
    // with 2.5 keeps it.
    for (Expected const& e : {Expected{2, {1, 2, 3}, 3.5}, Expected{3, {4, 5, 6}, 2.5},
                              Expected{4, {7, 8, 9}, 3.5}, Expected{5, {4, 5, 6}, 3.5}}) {
        EXPECT_EQ(scene.panel->centers().at(e.id), e.center) << e.id;
        EXPECT_DOUBLE_EQ(scene.panel->circleObject(e.id)->object()->radius(), e.radius) << e.id;
    }
    EXPECT_EQ(scene.panel->cloud()->numberOfPoints(), 5);
    // Just "1 2" counts as skipped, since the comment and the blank line are no errors. The count
    // goes out as a single warning.
    EXPECT_EQ(capture.count("Skipped 1 lines of " + path, Log::Warning), 1);
}

TEST_F(FiducialExtractionControllerTest, ImportsOverTheBoundsAreRefusedWithAMessage) {
    Testing::TemporaryFolder folder("fiducial-panel");
    std::string const large = folder.path("large.txt");
    // The newlines alone fill the byte limit, and the six bytes of "1 2 3" with its line end push
    // the file over it. It holds one point, so its size must be what gets it refused.
    std::ofstream(large) << "1 2 3\n" << std::string(FiducialPointList::kMaxFileBytes, '\n');
    std::string const many = folder.path("many.txt");
    {
        // The inner scope closes the stream, so the file is complete on disk before the import
        // reads it.
        std::ofstream out(many);
        // The <= writes one point more than allowed. At no more than ten bytes a line, 10001 lines
        // stay far below the byte limit, so the number of points is what refuses this file.
        for (int i = 0; i <= FiducialPointList::kMaxPoints; ++i) out << i << " 0 0\n";
    }
    PanelScene<> scene;
    for (std::string const& path : {large, many, folder.path("missing.txt")}) {
        dialogs.answerOpenFile(path);
        dialogs.answerMessage(0);
        scene.panel->onImportFiducialsFromFile();
        EXPECT_EQ(dialogs.shown().back().kind, Kind::Message) << path;
        EXPECT_NE(dialogs.shown().back().text.find("Couldn't import the fiducial points of " + path),
                  std::string::npos);
    }
    // Each path shows two dialogs, the open dialog and then the message, so the messages have the
    // indices 1, 3 and 5.
    EXPECT_NE(dialogs.shown()[1].text.find("larger than 1048576 bytes"), std::string::npos);
    EXPECT_NE(dialogs.shown()[3].text.find("more than 10000 points"), std::string::npos);
    // A refused file adds nothing, not even the points before the limit.
    EXPECT_EQ(listOf(scene).count(), 0);
}

TEST_F(FiducialExtractionControllerTest, ExportAsLabelsNamesThePointsByTheBaseName) {
    PanelScene<> scene;
    AnnotationModel& model = scene.window.annotationModel();
    addAt(scene, {1, 2, 3, 4});

    // nullopt stands for a cancelled dialog and stops the export. An empty text is a valid answer,
    // as the second export below shows.
    dialogs.answerText(std::nullopt);  // cancelled
    scene.panel->onExportFiducialsAsLabels();
    EXPECT_EQ(model.size(), 0);
    EXPECT_EQ(dialogs.shown().back().title, "Enter fiducials base name");
    EXPECT_EQ(dialogs.shown().back().text, "Fiducials base name");

    dialogs.answerText("Fiducial");
    scene.panel->onExportFiducialsAsLabels();
    ASSERT_EQ(model.size(), 4);
    for (int i = 0; i < 4; ++i) {
        auto* annotation = dynamic_cast<InteractiveAnnotation*>(model.getAll()[i]);
        ASSERT_NE(annotation, nullptr);
        auto* point = dynamic_cast<GlPoint*>(annotation->annotation());
        ASSERT_NE(point, nullptr);
        EXPECT_EQ(annotation->name(), "Fiducial " + std::to_string(i + 1));
        EXPECT_EQ(point->labelText(), "Fiducial " + std::to_string(i + 1));
        EXPECT_TRUE(point->labelVisible());
        // The ids are 0 to 3 in row order here, so i serves as row, id and annotation index at
        // once.
        EXPECT_EQ(point->point(), scene.panel->centers().at(i));
        EXPECT_EQ(model.dataOf(annotation), scene.volume.get());
        EXPECT_EQ(model.frameOf(annotation), -1);
    }

    // The numbers count the exported items, in row order.
    select(scene, {2, 3});
    // An empty base name leaves the bare number, without a leading blank.
    dialogs.answerText("");
    scene.panel->onExportFiducialsAsLabels();
    ASSERT_EQ(model.size(), 6);
    auto nameOf = [&](int index) {
        return dynamic_cast<InteractiveAnnotation*>(model.getAll()[index])->name();
    };
    // The four earlier annotations stay, so the new ones are at 4 and 5. Their numbers start again
    // at 1 although they come from rows 2 and 3.
    EXPECT_EQ(nameOf(4), "1");
    EXPECT_EQ(nameOf(5), "2");
    EXPECT_EQ(dynamic_cast<GlPoint*>(dynamic_cast<InteractiveAnnotation*>(model.getAll()[5])->annotation())
                  ->point(),
              scene.panel->centers().at(3));
    EXPECT_EQ(listOf(scene).count(), 4) << "the list itself stays";
}

TEST_F(FiducialExtractionControllerTest, ExportAsLabelsOfAnEmptyListStillAsks) {
    PanelScene<> scene;
    dialogs.answerText("Fiducial");
    scene.panel->onExportFiducialsAsLabels();
    EXPECT_EQ(scene.window.annotationModel().size(), 0);
    // The queued answer was used up, so the dialog did open even though there was nothing to
    // export.
    EXPECT_EQ(dialogs.pendingAnswers(), 0);
}

// ---------------------------------------------------------------------------------------------
// Taking results over

TEST_F(FiducialExtractionControllerTest, OverlappingNeighboursInHeightOrderAreDropped) {
    PanelScene<> scene;
    // In z order: A (z 10), B overlapping A, C overlapping B but not A; then D and E whose radii
    // sum exactly to their distance, and F far below.
    std::vector<Fiducial> const results = {{{0, 0, 6.5}, 2.0}, {{0, 0, 10}, 2.0}, {{0, 0, 8.5}, 2.0},
                                           {{20, 0, 3}, 1.5},  {{20, 0, 0}, 1.5}, {{0, 30, -50}, 1.0}};
    // Given out of height order on purpose: the result has to be sorted from the top before
    // neighbours are compared, and the surviving fiducials are listed in that order.
    scene.algorithm->fiducials = results;
    scene.panel->onAlgorithmOutputChanged();
    std::vector<Eigen::Vector3d> kept;
    for (int id : idsOf(scene)) kept.push_back(scene.panel->centers().at(id));
    // The second fiducial, at z 8.5, lies 1.5 from the one at 10, less than their radii's sum of
    // 4, so it is dropped. Those at z 3 and z 0 are 3 apart, exactly 1.5 + 1.5, and both stay:
    // touching is not overlapping.
    EXPECT_EQ(kept, (std::vector<Eigen::Vector3d>{{0, 0, 10}, {20, 0, 3}, {20, 0, 0}, {0, 30, -50}}));
}

TEST_F(FiducialExtractionControllerTest, AFreeDiameterIsLoggedPerFiducial) {
    PanelScene<> scene;
    scene.panel->form()->checkBoxFixedDiameter->setChecked(false);
    scene.algorithm->fiducials = {{{0, 0, 0}, 6.0}};
    Log::ScopedCapture capture;
    scene.panel->onAlgorithmOutputChanged();
    // The algorithm reports a radius and the log a diameter, hence 12 mm for a radius of 6.
    EXPECT_EQ(capture.count("Diameter 12 mm", Log::Info), 1);
}

// With global detection off the user has pointed at a marker, so an empty result falls back to
// that point instead of leaving the list unchanged. Its radius is half the algorithm's diameter,
// 5.0 / 2 = 2.5.
TEST_F(FiducialExtractionControllerTest, AnEmptyResultWithoutGlobalDetectionListsTheClickedPoint) {
    PanelScene<> scene;
    scene.panel->form()->checkBoxGlobalDetection->setChecked(false);
    scene.algorithm->point = Eigen::Vector3d(1, 2, 3);
    scene.algorithm->diameter = 5.0;
    Log::ScopedCapture capture;
    scene.panel->onAlgorithmOutputChanged();
    ASSERT_EQ(listOf(scene).count(), 1);
    EXPECT_EQ(scene.panel->centers().at(0), Eigen::Vector3d(1, 2, 3));
    EXPECT_DOUBLE_EQ(scene.panel->circleObject(0)->object()->radius(), 2.5);
    EXPECT_TRUE(capture.contains("Couldn't extract fiducial, using clicked point", Log::Warning));
}

TEST_F(FiducialExtractionControllerTest, ResultsAnnouncedOnAnotherThreadAreNotTakenOver) {
    PanelScene<> scene;
    scene.algorithm->fiducials = {{{0, 0, 0}, 1.0}};
    // The result is set before the thread starts and join() ends it before the list is read, so
    // the test itself has no data race.
    std::thread worker([&] { scene.algorithm->outputChanged.emitSignal(); });
    worker.join();
    EXPECT_EQ(listOf(scene).count(), 0);
    scene.algorithm->outputChanged.emitSignal();  // on the GUI thread
    EXPECT_EQ(listOf(scene).count(), 1);
}

// ---------------------------------------------------------------------------------------------
// Runs

TEST_F(FiducialExtractionControllerTest, AGlobalRunAddsTheMarkersAndTheListGrowsAcrossRuns) {
    PanelScene<> scene(threeMarkers());
    scene.panel->compute();
    EXPECT_EQ(scene.algorithm->status(), 0);
    ASSERT_EQ(listOf(scene).count(), 3) << "each marker once, taken over once";
    for (Sphere const& sphere : scene.spheres) {
        // Starts far above the tolerance, so a marker with no centre found near it fails the
        // check. The 0.3 mm allowed is less than half a voxel's width of 0.8 mm.
        double nearest = 1e9;
        for (auto const& [id, center] : scene.panel->centers())
            nearest = std::min(nearest, (center - sphere.center).norm());
        EXPECT_LT(nearest, 0.3);
    }
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].kind, Kind::Progress);
    EXPECT_EQ(dialogs.shown()[0].title, "Fiducial extraction");

    // The form's settings reach the algorithm: mode "2D" is mode 0, global detection only with a
    // fixed diameter, the slice of the first slice view.
    scene.panel->compute();
    // The same three markers are listed again: a run does not compare its results with fiducials
    // already in the list.
    EXPECT_EQ(listOf(scene).count(), 6);
    EXPECT_EQ(scene.algorithm->slice, firstSliceView(scene).glSlice().currentSlice());
    EXPECT_EQ(scene.algorithm->mode, FiducialExtractionAlgorithm::Mode3D);
    // Index 1 is the form's "2D" entry, which must reach the algorithm as Mode2D.
    scene.panel->form()->comboBoxMode->setCurrentIndex(1);
    scene.panel->form()->spinBoxSliceStep->setValue(3);
    scene.panel->form()->doubleSpinBoxROI->setValue(12.5);
    scene.panel->form()->checkBoxDetectOnSlice->setChecked(true);
    scene.panel->compute();
    EXPECT_EQ(scene.algorithm->mode, FiducialExtractionAlgorithm::Mode2D);
    EXPECT_EQ(scene.algorithm->sliceStep, 3);
    EXPECT_DOUBLE_EQ(scene.algorithm->roiSize, 12.5);
    EXPECT_TRUE(scene.algorithm->sliceSphere);
    EXPECT_TRUE(scene.algorithm->globalDetection);
    // No marker crosses the middle slice far enough for a circle of 6 mm.
    EXPECT_EQ(listOf(scene).count(), 6);
    // The empty 2D run reports through a message that comes later from the event loop. The test
    // handles events until the answer is used, so the message doesn't outlast the scene.
    dialogs.answerMessage(0);
    ASSERT_TRUE(Testing::processEventsUntil([&] { return dialogs.pendingAnswers() == 0; }));
}

TEST_F(FiducialExtractionControllerTest, AnEmptyGlobalRunPostsAMessageAndKeepsTheList) {
    // No markers, only the background's noise, in a small volume: the scan finds nothing.
    PhantomOptions small;
    small.dims = {20, 18, 12};
    PanelScene<> scene({}, small);
    scene.panel->addFiducial({Eigen::Vector3d(1, 2, 3), 1.0});
    scene.panel->compute();
    EXPECT_EQ(scene.algorithm->status(), 0);
    // The message is posted, not shown inside compute(), so at this point the last dialog is still
    // the progress dialog.
    EXPECT_EQ(dialogs.shown().back().kind, Kind::Progress) << "the message comes after the run";
    dialogs.answerMessage(0);
    ASSERT_TRUE(Testing::processEventsUntil([&] { return dialogs.pendingAnswers() == 0; }));
    EXPECT_EQ(dialogs.shown().back().title, "Fiducial extraction");
    EXPECT_EQ(dialogs.shown().back().text, "Couldn't extract any fiducials");
    // The fiducial added by hand survives a run that finds nothing.
    EXPECT_EQ(listOf(scene).count(), 1);
}

// The progress dialog is cancelled before the run looks at it, and the detection blocks at its
// first abort check until the abort arrives. Status 1 therefore doesn't depend on how fast the
// scan is.
TEST_F(FiducialExtractionControllerTest, CancellingEndsTheRunWithTheAlgorithmsStatus1) {
    CancellingDialogs cancelling;
    cancelling.setFailureHandler([](std::string const& message) { ADD_FAILURE() << message; });
    PanelScene<WaitingForAbort> scene(threeMarkers());
    scene.panel->compute();
    EXPECT_EQ(scene.algorithm->status(), 1);
    // Shows that the detection had begun, so status 1 comes from an abort in the middle of the run
    // and not from a run that was not started.
    EXPECT_GT(scene.algorithm->waits.load(), 0);
    EXPECT_FALSE(scene.panel->running());
    cancelling.answerMessage(0);  // an aborted global run found nothing
    ASSERT_TRUE(Testing::processEventsUntil([&] { return cancelling.pendingAnswers() == 0; }));
}

TEST_F(FiducialExtractionControllerTest, ARunWithoutAnImageInTheSliceViewsIsRefused) {
    PanelScene<> scene;
    // With no visible data the slice views show no image, which compute() must notice before it
    // touches the algorithm.
    scene.window.display()->setVisibleData(DataList());
    dialogs.answerMessage(0);
    Log::ScopedCapture capture;
    scene.panel->compute();
    EXPECT_EQ(dialogs.shown().back().title, "Fiducial extraction");
    EXPECT_EQ(dialogs.shown().back().text, "Extracting fiducials needs a slice view that shows an image.");
    // The status is -1 until a first run, so an unchanged -1 proves that none was started.
    EXPECT_EQ(scene.algorithm->status(), -1) << "not run";

    // A panel without a display at all.
    FiducialExtractionController bare(scene.algorithm.get());
    dialogs.answerMessage(0);
    bare.compute();
    EXPECT_EQ(scene.algorithm->status(), -1);
}

namespace {

/// Clicks into the first slice view where it shows `world` (which must lie on its plane).
void clickAt(InteractiveView& view, Eigen::Vector3d const& world) {
    // The viewport has to be brought up to date first, because the projection below depends on the
    // view's size, which the tests change with resize().
    view.syncViewport();
    Eigen::Vector3d const window = view.glView()->viewState().project(world);
    double const ratio = view.devicePixelRatioF();
    // Projected coordinates count device pixels from the bottom, Qt positions count logical pixels
    // from the top. In a GL view 400 high, window y 0 becomes 399, or 199.5 at a pixel ratio of 2.
    QPointF const position(window.x() / ratio, (view.glView()->height() - 1 - window.y()) / ratio);
    QMouseEvent press(QEvent::MouseButtonPress, position, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    view.deliverEvent(&press);
    // On release the state of held buttons no longer includes the one being released, hence
    // NoButton here and LeftButton for the press.
    QMouseEvent release(QEvent::MouseButtonRelease, position, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    view.deliverEvent(&release);
}

/// Moves the first slice view's plane through `world`.
void moveSliceTo(GlSliceView& view, Eigen::Vector3d const& world) {
    // Works on a copy and changes its centre alone, so the plane keeps its orientation; setSlice
    // then puts it into effect.
    Slice slice = view.glSlice().slice();
    slice.setCenter(world);
    view.glSlice().setSlice(slice);
}

}  // namespace

TEST_F(FiducialExtractionControllerTest, WithAFreeDiameterTheRunWaitsForTheSeedClick) {
    PanelScene<> scene(threeMarkers());
    Ui_FiducialExtractionWidget& ui = *scene.panel->form();
    ui.checkBoxFixedDiameter->setChecked(false);
    InteractiveView& view = *scene.window.display()->viewSlice(0);
    view.resize(400, 400);
    Sphere const marker = scene.spheres[0];
    // A click can only hit points on the shown plane, so the plane is first moved through the
    // marker.
    moveSliceTo(firstSliceView(scene), marker.center);
    // About 0.64 mm from the centre: inside the 3 mm radius, but further off than the 0.3 mm
    // allowed for the result below.
    Eigen::Vector3d const seed = marker.center + Eigen::Vector3d(0.5, -0.4, 0.0);

    bool sawWait = false;
    // The timer must be posted before compute(), which handles events while it waits for the click
    // and returns only when the run is over.
    QTimer::singleShot(0, [&] {
        // Kept in a flag and checked after compute(), so the test also fails if the timer's code
        // never ran during the wait.
        sawWait = scene.panel->waitingForSeed();
        // The panel is locked meanwhile, except for the button that cancels the wait.
        EXPECT_FALSE(ui.listWidgetFiducials->isEnabled());
        EXPECT_FALSE(ui.pushButtonImportFiducialsFromFile->isEnabled());
        EXPECT_TRUE(ui.pushButtonCompute->isEnabled());
        EXPECT_EQ(ui.pushButtonCompute->text(), "Cancel");
        auto const& objects = view.interactions();
        EXPECT_NE(std::find(objects.begin(), objects.end(), scene.panel->seedPicker()), objects.end());
        scene.panel->onClearFiducials();  // what re-entrance the panel allows changes nothing
        clickAt(view, seed);
    });
    Log::ScopedCapture capture;
    scene.panel->compute();
    EXPECT_TRUE(sawWait);
    EXPECT_FALSE(scene.panel->waitingForSeed());
    EXPECT_TRUE((scene.algorithm->point - seed).norm() < 1e-6) << scene.algorithm->point.transpose();
    EXPECT_FALSE(scene.algorithm->globalDetection) << "global detection needs a fixed diameter";
    ASSERT_EQ(listOf(scene).count(), 1);
    // Closer to the marker's centre than the click was, so this is a detected fiducial and not the
    // fallback to the clicked point.
    EXPECT_LT((scene.panel->centers().at(0) - marker.center).norm(), 0.3);
    EXPECT_EQ(capture.count("Diameter ", Log::Info), 1);
    EXPECT_TRUE(ui.listWidgetFiducials->isEnabled());
    EXPECT_FALSE(ui.checkBoxGlobalDetection->isEnabled()) << "disabled before the wait, so still";
    EXPECT_EQ(ui.pushButtonCompute->text(), "Extract fiducials");
    // The picker is gone: the view holds the point cloud and the new fiducial's circle.
    std::vector<InteractiveObject*> const expected = {scene.panel->cloudObject(),
                                                      scene.panel->circleObject(0)};
    EXPECT_EQ(view.interactions(), expected);
}

TEST_F(FiducialExtractionControllerTest, TheSeedWaitEndsOnEscapeOrCancelWithoutARun) {
    struct Case {
        char const* name;
        // The action that ends the wait; it gets both the panel and the view because the ways out
        // start in different places.
        std::function<void(FiducialExtractionController&, InteractiveView&)> end;
    };
    std::vector<Case> const cases = {
        {"escape in the panel",
         [](FiducialExtractionController& panel, InteractiveView&) {
             QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QCoreApplication::sendEvent(&panel, &escape);
         }},
        {"the cancel button", [](FiducialExtractionController& panel,
                                 InteractiveView&) { panel.form()->pushButtonCompute->click(); }},
        {"a right click in the view",
         [](FiducialExtractionController&, InteractiveView& view) {
             view.syncViewport();
             QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 10), Qt::RightButton, Qt::RightButton,
                               Qt::NoModifier);
             view.deliverEvent(&press);
         }},
    };
    // A new scene for each case, so that status -1 and the empty list can't be left over from the
    // case before.
    for (Case const& c : cases) {
        PanelScene<> scene(threeMarkers());
        // Even with a fixed diameter, a run without global detection needs a seed, so compute()
        // waits.
        scene.panel->form()->checkBoxGlobalDetection->setChecked(false);
        InteractiveView& view = *scene.window.display()->viewSlice(0);
        view.resize(300, 300);
        // Capturing by reference is sound because the timer fires inside compute(), while c, scene
        // and view are still alive.
        QTimer::singleShot(0, [&] { c.end(*scene.panel, view); });
        scene.panel->compute();
        EXPECT_FALSE(scene.panel->waitingForSeed()) << c.name;
        EXPECT_FALSE(scene.panel->running()) << c.name;
        EXPECT_EQ(scene.algorithm->status(), -1) << c.name << ": not run";
        EXPECT_EQ(listOf(scene).count(), 0) << c.name;
        EXPECT_TRUE(scene.panel->form()->listWidgetFiducials->isEnabled()) << c.name;
    }
}

TEST_F(FiducialExtractionControllerTest, ClosingThePanelDuringTheSeedWaitEndsTheWaitFirst) {
    PanelScene<> scene(threeMarkers());
    scene.panel->form()->checkBoxGlobalDetection->setChecked(false);
    // Removes the first panel to record the views without one. The new panel has a new form, so
    // the box has to be cleared again.
    scene.panel.reset();
    ViewContents const before = contentsOf(*scene.window.display());
    scene.openPanel();
    scene.panel->form()->checkBoxGlobalDetection->setChecked(false);
    scene.panel->addFiducial({Eigen::Vector3d(1, 2, 3), 1.0});
    QTimer::singleShot(0, [&] { scene.panel.reset(); });
    // The timer empties scene.panel while compute() is still on the stack, so the call goes
    // through a plain pointer. That pointer dangles once compute() returns and must not be used
    // again.
    FiducialExtractionController* panel = scene.panel.get();
    panel->compute();  // returns once the panel is gone
    EXPECT_EQ(scene.panel, nullptr);
    // The cloud, the circle and the seed picker must all have left the views, although the wait
    // was cut short by the destructor.
    EXPECT_TRUE(contentsOf(*scene.window.display()) == before);
    EXPECT_EQ(scene.algorithm->status(), -1);
}

TEST_F(FiducialExtractionControllerTest, ClosingThePanelDuringARunAbortsAndWaitsForIt) {
    // The detection blocks until it is aborted and these dialogs don't cancel, so the run is still
    // going when the timer destroys the panel, and that destruction is what aborts it.
    PanelScene<WaitingForAbort> scene(threeMarkers());
    QTimer::singleShot(0, [&] { scene.panel.reset(); });
    FiducialExtractionController* panel = scene.panel.get();
    panel->compute();
    EXPECT_EQ(scene.panel, nullptr);
    EXPECT_EQ(scene.algorithm->status(), 1) << "aborted, and finished before the panel was gone";
}
