/*
 * Drives the structures panel inside a real main window: it is opened from its menu entry, then
 * clicked, edited and configured, and the results are read back from the label component, the
 * voxels, the renderer and the data widget. The window's data model owns the image and the label
 * map, which the tests hold as raw pointers. Dialogs, messages and context menus get scripted
 * replies, which have to be queued before the call that opens them. The table shows its rows
 * through a sort model, so a proxy row must be mapped to its source row before it leads to a
 * structure.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QListWidget>
#include <QSlider>
#include <utility>
#include <vector>

#include "StructuresTestSupport.h"
#include "host/app/window/MainWindow.h"
#include "host/data/factory/FactoryRegistry.h"
#include "host/data/model/DataModel.h"
#include "host/gui/services/ScriptedDialogs.h"
#include "host/gui/widgets/DataFilterModel.h"
#include "host/gui/widgets/DataWidget.h"
#include "host/gui/widgets/DoubleAdjusterWidget.h"
#include "host/testing/EventLoop.h"
#include "labeling/LabelingController.h"
#include "plugin/SegAlgorithmControllerFactory.h"
#include "plugin/SegAlgorithmFactory.h"
#include "seg/structures/StructuresViewAlgorithm.h"
#include "seg/structures/StructuresViewAlgorithmController.h"
#include "seg/structures/StructuresViewRenderer.h"
#include "seg/structures/StructuresViewWidget.h"
#include "tests/seg/tools/SegToolsTestSupport.h"

using namespace Kalvenor;
using namespace Kalvenor::StructuresTesting;
using Panel = Seg::StructuresViewAlgorithmController;
using Table = Seg::StructuresViewWidget;

namespace {

/// The host application with the plug-in's factories, an image and a label map (structures 3 and
/// 7) in its data model, and the structures panel opened from its menu entry.
class StructuresPanelInWindowTest : public SegTesting::SegGlTest {
protected:
    // The algorithm factory is registered before the window is built, and the data is in the model
    // before the menu is rebuilt and refreshed. The name given at registration is the key by which
    // TearDown withdraws the factory again.
    void SetUp() override {
        SegTesting::SegGlTest::SetUp();
        // Turns whatever the scripted dialogs report as a failure into a failure of the running
        // test, with their message.
        dialogs.setFailureHandler([](std::string const& message) { ADD_FAILURE() << message; });
        FactoryRegistry::get().addFactory(std::make_unique<SegAlgorithmFactory>(),
                                          "StructuresPanelInWindowTest");
        window = std::make_unique<MainWindow>(std::vector<AlgorithmControllerFactory const*>{&controllers});
        auto scene = SegTesting::makeImageAndLabels({12, 10, 1}, Eigen::Vector3d(1, 1, 1));
        image = static_cast<SharedImageSet*>(window->addData(std::move(scene.image), "image"));
        auto labels = makeLabelMap({12, 10, 1}, {3, 7});
        // Replaces the non-identity matrix set by makeLabelMap, so that the labels lie on the
        // image.
        labels->setMatrix(image->matrix(0), 0);
        // One voxel for each structure, 3 at (1, 1) and 7 at (5, 5), so that a deletion can be
        // checked for the right voxels.
        voxels(*labels).setValue(3, 1, 1, 0);
        voxels(*labels).setValue(7, 5, 5, 0);
        labelMap = static_cast<SharedImageSet*>(window->dataModel().add(std::move(labels), "labels"));
        window->rebuildAlgorithmMenu();
        // The menu entry has to be enabled even with nothing selected, since openFromMenu gives up
        // on a disabled action.
        window->selectData(DataList());
        window->refreshAlgorithmMenu();
    }

    void TearDown() override {
        // The window goes first, while the factory is still registered and the base fixture has
        // not been torn down.
        window.reset();
        FactoryRegistry::get().removeOwner("StructuresPanelInWindowTest");
        SegTesting::SegGlTest::TearDown();
    }

    // Triggers the menu action and then looks up the controller by its display name. The result is
    // null when the action is missing or disabled or when no controller of the panel's type is
    // found, so callers assert it before use.
    Panel* openFromMenu() {
        QAction* action = window->algorithmAction("Seg.StructuresView");
        EXPECT_NE(action, nullptr);
        if (!action || !action->isEnabled()) return nullptr;
        action->trigger();
        return dynamic_cast<Panel*>(window->findController("Structures View"));
    }

    /// The proxy row that shows the structure of this label value.
    int rowOf(Table& table, int value) {
        // Walks the proxy rows and maps each one to its source row, where the custom model can
        // name the structure. The result is -1 when no row shows the value, and it holds only
        // until rows are moved, added or removed.
        for (int row = 0; row < table.sortModel()->rowCount(); ++row) {
            Seg::Structure* s = table.customModel()->structureAt(
                table.sortModel()->mapToSource(table.sortModel()->index(row, 0)).row());
            if (s && s->labelValue() == value) return row;
        }
        return -1;
    }

    bool listedInDataWidget(Data const* data) const {
        QListWidget* list = window->dataWidget()->list();
        // Compares display names and decides on the first match, so the data of a test need
        // distinct names. An item that is absent counts the same as one that is hidden.
        for (int row = 0; row < list->count(); ++row)
            if (list->item(row)->text() == QString::fromStdString(data->name()))
                return !list->item(row)->isHidden();
        return false;
    }

    GUI::ScriptedDialogs dialogs;
    // The window receives a pointer to this factory, so the factory has to outlive it.
    SegAlgorithmControllerFactory controllers;
    std::unique_ptr<MainWindow> window;
    // Both pointers refer to data owned by the window's data model and are no longer valid once
    // the window is reset.
    SharedImageSet* image = nullptr;
    SharedImageSet* labelMap = nullptr;
};

TEST_F(StructuresPanelInWindowTest, OpensFromItsMenuEntryAndHidesTheLabelMaps) {
    Panel* panel = openFromMenu();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->tableWidget()->sortModel()->rowCount(), 2);
    EXPECT_FALSE(listedInDataWidget(labelMap));
    EXPECT_TRUE(listedInDataWidget(image));

    // Data hidden by others stays hidden when the panel shows its label maps again.
    std::set<Data*> hidden = window->dataWidget()->filterModel()->filterOutData();
    // The image is added to the present contents because the setter takes the complete set;
    // starting from an empty one would drop whatever the panel had put there.
    hidden.insert(image);
    window->dataWidget()->filterModel()->setFilterOutData(hidden);
    panel->hideCheckBox()->setChecked(false);
    EXPECT_FALSE(panel->hidesLabelMapsInDataModel());
    EXPECT_TRUE(listedInDataWidget(labelMap));
    EXPECT_FALSE(listedInDataWidget(image));
    panel->hideCheckBox()->setChecked(true);
    EXPECT_FALSE(listedInDataWidget(labelMap));

    // A label map added later is hidden as soon as it has structures.
    auto* later = window->dataModel().add(makeLabelMap({12, 10, 1}, {1}), "later");
    EXPECT_FALSE(listedInDataWidget(later));
    // Closing the panel must bring back both label maps, the one it found on opening and the one
    // added later.
    window->closeAllAlgorithms();
    EXPECT_TRUE(listedInDataWidget(labelMap));
    EXPECT_TRUE(listedInDataWidget(later));
}

TEST_F(StructuresPanelInWindowTest, EditStructureOpensLabelingWithItsLabel) {
    Panel* panel = openFromMenu();
    ASSERT_NE(panel, nullptr);
    // Gives the labeling an image beside the label map; the two data sets counted below are these.
    window->selectData(DataList({image}));
    Table& table = *panel->tableWidget();
    int const row = rowOf(table, 7);
    ASSERT_GE(row, 0);
    table.selectRow(row);
    // The reply has to be waiting before showContextMenu runs. The position passed there is the
    // centre of a cell in the row selected above, so the menu is opened on structure 7.
    dialogs.answerMenu("Edit Structure");
    table.showContextMenu(table.visualRect(table.sortModel()->index(row, 2)).center(), QPoint());
    auto* labeling = dynamic_cast<LabelingController*>(window->findController("Labeling"));
    ASSERT_NE(labeling, nullptr);
    EXPECT_EQ(labeling->currentLabel(), 7);
    Algorithm* algorithm = window->algorithmOf(labeling);
    ASSERT_NE(algorithm, nullptr);
    EXPECT_EQ(algorithm->factoryInfo().data.size(), 2);
    EXPECT_TRUE(algorithm->factoryInfo().data.contains(labelMap));
}

TEST_F(StructuresPanelInWindowTest, CreateNewLabelMapNeedsASelection) {
    Panel* panel = openFromMenu();
    ASSERT_NE(panel, nullptr);
    window->selectData(DataList());
    // Answers the message that the next call raises because nothing is selected. After it, no
    // labeling controller may exist.
    dialogs.answerMessage(0);
    panel->triggerSegmentationAlgo(nullptr);
    ASSERT_FALSE(dialogs.shown().empty());
    EXPECT_EQ(dialogs.shown().back().title, "Data");
    EXPECT_EQ(dialogs.shown().back().text,
              "No data selected. Please select a data-set before creating a new structure.");
    EXPECT_EQ(window->findController("Labeling"), nullptr);

    // The same call with an image selected goes through to the labeling, and no reply is queued
    // for it because no message is expected.
    window->selectData(DataList({image}));
    panel->triggerSegmentationAlgo(nullptr);
    ASSERT_NE(window->findController("Labeling"), nullptr);
}

TEST_F(StructuresPanelInWindowTest, MeshModeAndSettingsRefreshTheWidgetsSilently) {
    Panel* panel = openFromMenu();
    ASSERT_NE(panel, nullptr);
    // Counts the adjuster's signal, because switching to meshes refreshes the widgets and that
    // refresh must not look like an edit by the user.
    int emitted = 0;
    QObject::connect(panel->thicknessAdjuster(), &DoubleAdjusterWidget::valueChanged,
                     [&](double) { ++emitted; });
    panel->meshCheckBox()->setChecked(true);
    EXPECT_TRUE(panel->renderer()->usesMeshBasedVisualization());
    EXPECT_NE(panel->renderer()->meshComputer(), nullptr);
    EXPECT_EQ(emitted, 0);

    // Unlike the refresh above, a value set on an adjuster has to reach the renderer.
    panel->thicknessAdjuster()->setValue(3.0);
    panel->opacityAdjuster()->setValue(0.3);
    EXPECT_DOUBLE_EQ(panel->renderer()->lineThicknessPx(), 3.0);
    EXPECT_DOUBLE_EQ(panel->renderer()->labelRendererOpacity(), 0.3);

    Properties stored;
    panel->configuration(&stored);
    // Both locals start at values other than the expected ones, so a read that leaves them
    // untouched cannot pass.
    bool mesh = false;
    double thickness = 0.0;
    ASSERT_TRUE(stored.param("usesMeshBasedVisualization", mesh));
    ASSERT_TRUE(stored.param("lineThicknessPx", thickness));
    EXPECT_TRUE(mesh);
    EXPECT_DOUBLE_EQ(thickness, 3.0);
    // No reference image was assigned, so the section is absent rather than stored empty.
    EXPECT_EQ(stored.subProperties("ReferenceImageMapping"), nullptr);
    // Lets events queued by the changes above run while the window still exists.
    Testing::processEventsFor(50);
}

TEST_F(StructuresPanelInWindowTest, ReferenceImageMappingRoundTripsByName) {
    Panel* panel = openFromMenu();
    ASSERT_NE(panel, nullptr);
    auto& algorithm = dynamic_cast<Seg::StructuresViewAlgorithm&>(*window->algorithmOf(panel));
    algorithm.addReferenceImage(labelMap, image);
    Properties stored;
    panel->configuration(&stored);
    ASSERT_NE(stored.subProperties("ReferenceImageMapping"), nullptr);
    // Emptied first, so that the entry found after configure can only come from the stored
    // properties.
    algorithm.referenceImages().clear();
    panel->configure(&stored);
    ASSERT_EQ(algorithm.referenceImages().size(), 1u);
    EXPECT_EQ(algorithm.referenceImages().begin()->second, image);
    // Properties without a mapping clear the present one instead of leaving it in place.
    Properties empty;
    panel->configure(&empty);
    EXPECT_TRUE(algorithm.referenceImages().empty());
}

TEST_F(StructuresPanelInWindowTest, TableEditsOpacityColourVisibilityAndName) {
    Panel* panel = openFromMenu();
    ASSERT_NE(panel, nullptr);
    Table& table = *panel->tableWidget();
    int const row = rowOf(table, 3);
    // The custom model counts in source rows, so the proxy row is mapped before it is used.
    Seg::Structure* structure = table.customModel()->structureAt(
        table.sortModel()->mapToSource(table.sortModel()->index(row, 0)).row());
    // The percentage is rounded to the nearest whole number, halves away from zero.
    for (auto const& [alpha, text] : std::vector<std::pair<double, char const*>>{
             {0.296, "30%"}, {0.125, "13%"}, {0.994, "99%"}, {0.995, "100%"}, {0.004, "0%"}}) {
        // 0.125 is exact in binary and gives a true half, 12.5, shown as 13% where rounding halves
        // to even would give 12%. 0.994 gives 99.4 and stays at 99%.
        structure->setColor({0.2, 0.4, 0.6, alpha});
        QModelIndex const shown = table.sortModel()->index(rowOf(table, 3), Table::OpacityColumn);
        EXPECT_EQ(shown.data(Qt::DisplayRole).toString().toStdString(), text) << alpha;
    }
    structure->setColor({0.2, 0.4, 0.6, 0.5});
    QModelIndex const opacity = table.sortModel()->index(row, Table::OpacityColumn);
    EXPECT_EQ(opacity.data(Qt::DisplayRole).toString(), "50%");

    // Plays the user inside the dialog: the slider must start at the current 50% and is then moved
    // to 30. The handler is queued here because onClicked opens the dialog.
    dialogs.answerDialog([](QDialog& dialog) {
        auto* slider = dialog.findChild<QSlider*>();
        EXPECT_NE(slider, nullptr);
        // EXPECT_NE does not stop the handler, and ASSERT_NE cannot be used in a function that
        // returns a value, so the null case leaves by hand.
        if (!slider) return 0;
        EXPECT_EQ(slider->value(), 50);
        slider->setValue(30);
        return 0;
    });
    table.onClicked(opacity);
    // Only the fourth component moves, from 0.5 to 30 / 100 = 0.3; the colour itself stays.
    EXPECT_TRUE(structure->color().isApprox(Eigen::Vector4d(0.2, 0.4, 0.6, 0.3), 1e-6));

    QModelIndex const color = table.sortModel()->index(row, Table::ColorColumn);
    // The QColor is fully opaque, yet the structure keeps its opacity of 0.3: this column replaces
    // red, green and blue alone.
    EXPECT_TRUE(table.sortModel()->setData(color, QColor::fromRgbF(1.0, 0.0, 0.0), Qt::EditRole));
    EXPECT_TRUE(structure->color().isApprox(Eigen::Vector4d(1.0, 0.0, 0.0, 0.3), 1e-6));
    // A plain number is no colour, so the edit is refused and the structure keeps its red.
    EXPECT_FALSE(table.sortModel()->setData(color, 0.7, Qt::EditRole));
    EXPECT_TRUE(structure->color().isApprox(Eigen::Vector4d(1.0, 0.0, 0.0, 0.3), 1e-6));

    // A single click switches off the 2D and the 3D flag together.
    table.onClicked(table.sortModel()->index(row, Table::VisibilityColumn));
    EXPECT_FALSE(structure->isVisible2d());
    EXPECT_FALSE(structure->isVisible3d());

    QModelIndex const name = table.sortModel()->index(row, Table::NameColumn);
    // An empty name is refused, while the same cell accepts a proper one right after.
    EXPECT_FALSE(table.sortModel()->setData(name, QString(), Qt::EditRole));
    EXPECT_TRUE(table.sortModel()->setData(name, QString("Liver"), Qt::EditRole));
    EXPECT_EQ(structure->name(), "Liver");
}

TEST_F(StructuresPanelInWindowTest, ThumbnailLeavesTheConfigurationsAndSendsNothing) {
    Panel* panel = openFromMenu();
    ASSERT_NE(panel, nullptr);
    Table& table = *panel->tableWidget();
    // The window is shown and its events are run first, so that the table has a real size and
    // layout to paint into.
    window->show();
    Testing::processEventsFor(100);
    // A copy, not a reference, so later changes in the component would show up as a difference.
    auto const before = labelsOf(*labelMap).getLabelConfigs();
    int notifications = 0;
    SignalReceiver receiver;
    labelsOf(*labelMap).changedSignal.connect(&receiver, [&](LabelDataComponent*) { ++notifications; });
    // Unlike update(), repaint() draws before it returns, so the checks below already see its
    // effects.
    table.viewport()->repaint();
    EXPECT_EQ(notifications, 0);
    EXPECT_EQ(labelsOf(*labelMap).getLabelConfigs(), before);
    // Painting must not leave the signal blocked, or later edits would reach no listener.
    EXPECT_FALSE(labelsOf(*labelMap).changedSignal.isBlocked());
    // One filled thumbnail is enough; the other entries may be null.
    ASSERT_GE(table.delegate()->thumbnails.size(), 1u);
    EXPECT_TRUE(std::any_of(table.delegate()->thumbnails.begin(), table.delegate()->thumbnails.end(),
                            [](auto const& t) { return t != nullptr; }));
}

TEST_F(StructuresPanelInWindowTest, MovingRowsAndDeletingAfterConfirmation) {
    Panel* panel = openFromMenu();
    ASSERT_NE(panel, nullptr);
    Table& table = *panel->tableWidget();
    // Structure 7 has to start in the second of the two rows; if 3 stood there, moving it up would
    // leave 7 in row 1.
    table.selectRow(1);
    table.moveSelectedLabelUp();
    EXPECT_EQ(rowOf(table, 7), 0);

    // The row is looked up again because the move has changed it.
    table.selectRow(rowOf(table, 7));
    // Replies are button indices. Declining must leave both the configuration and the voxel of
    // structure 7 in place.
    dialogs.answerMessage(1);  // No
    table.removeSelected();
    EXPECT_TRUE(labelsOf(*labelMap).hasLabel(7));
    EXPECT_EQ(voxels(*labelMap).value(5, 5, 0), 7);
    dialogs.answerMessage(0);  // Yes
    // Once confirmed, the removal takes the configuration together with its voxels: (5, 5) falls
    // to 0, while the voxel of structure 3 keeps its value.
    table.removeSelected();
    EXPECT_FALSE(labelsOf(*labelMap).hasLabel(7));
    EXPECT_EQ(voxels(*labelMap).value(5, 5, 0), 0);
    EXPECT_EQ(voxels(*labelMap).value(1, 1, 0), 3);
    EXPECT_EQ(table.sortModel()->rowCount(), 1);
    Testing::processEventsFor(20);
}

}  // namespace
