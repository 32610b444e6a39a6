// The application as a user meets it: menus chosen and buttons pressed with the mouse, strokes
// dragged over the views and keys typed, all through the window system; what the views show is read
// back from the screen, as the last redraw left it.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDockWidget>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTabBar>
#include <QTableWidget>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/core/log/Log.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/gui/controllers/AlgorithmController.h"
#include "host/gui/input/ViewObject.h"
#include "host/gui/widgets/DisplayWidgetMulti.h"
#include "host/io/MetaImage.h"
#include "host/testing/TemporaryFolder.h"
#include "tests/host/app/window/SegPluginWindowTest.h"

using namespace Kalvenor;
using Testing::settle;

namespace {

/// The slice of the sample that holds the seed ring.
constexpr int kSeedSlice = 16;

class MainWindowUserTest : public Testing::SegPluginWindowTest {
protected:
    void SetUp() override {
        SegPluginWindowTest::SetUp();
        if (!HasFatalFailure()) activate();
    }

    /// The open panel of this class, or null.
    QWidget* panel(char const* className) const {
        for (AlgorithmController* controller : window->controllers()) {
            auto* widget = dynamic_cast<QWidget*>(controller);
            if (widget && std::string(widget->metaObject()->className()) == className) return widget;
        }
        return nullptr;
    }

    /// Opens an algorithm's generated panel through the menu and clicks its "Compute"; false when
    /// the entry or the button is missing.
    bool computeFromMenu(QStringList const& path) {
        if (!chooseMenu(path) || window->controllers().empty()) return false;
        auto* form = dynamic_cast<QWidget*>(window->controllers().back());
        QPushButton* compute = form ? form->findChild<QPushButton*>("pushButtonCompute") : nullptr;
        if (!compute) return false;
        click(*compute);
        return true;
    }

    /// How many voxels of the label map hold `label`.
    long count(int label) const {
        std::vector<unsigned char> const values = labelValues();
        return std::count(values.begin(), values.end(), (unsigned char)label);
    }

    /// Whether Edit > Undo is offered when the user opens the Edit menu (the menu is closed again).
    /// A menu that never opens fails the test; it answers nothing.
    bool undoOffered() {
        QMenu* menu = openMenu("Edit");
        if (!menu) return false;
        bool const offered = window->undoAction()->isEnabled();
        menu->close();
        settle();
        return offered;
    }

    /// The pairs of the panel's visible controls whose rectangles overlap, and the controls
    /// squeezed below the height they need (sliders: below the length they ask), named for the
    /// failure message.
    static std::vector<std::string> layoutFaults(QWidget* panel) {
        std::vector<QWidget*> controls;
        for (QWidget* widget : panel->findChildren<QWidget*>()) {
            bool const control =
                qobject_cast<QAbstractButton*>(widget) || qobject_cast<QLabel*>(widget) ||
                qobject_cast<QAbstractSpinBox*>(widget) || qobject_cast<QAbstractSlider*>(widget) ||
                qobject_cast<QComboBox*>(widget) || qobject_cast<QTabBar*>(widget) ||
                (qobject_cast<QLineEdit*>(widget) && !qobject_cast<QAbstractSpinBox*>(widget->parent()));
            if (control && widget->isVisible() && widget->width() > 0 && widget->height() > 0)
                controls.push_back(widget);
        }
        auto const name = [](QWidget* widget) {
            QString text = widget->objectName();
            if (auto* button = qobject_cast<QAbstractButton*>(widget)) text += " \"" + button->text() + "\"";
            if (auto* label = qobject_cast<QLabel*>(widget)) text += " \"" + label->text() + "\"";
            return text.toStdString();
        };
        std::vector<std::string> faults;
        for (std::size_t i = 0; i < controls.size(); ++i) {
            QRect const a(controls[i]->mapTo(panel, QPoint(0, 0)), controls[i]->size());
            if (controls[i]->height() < controls[i]->minimumSizeHint().height())
                faults.push_back(name(controls[i]) + " squeezed");
            // A slider keeps a length that a value can be set along.
            auto const* slider = qobject_cast<QAbstractSlider*>(controls[i]);
            if (slider && slider->orientation() == Qt::Horizontal &&
                slider->width() < slider->sizeHint().width())
                faults.push_back(name(controls[i]) + " squeezed to " + std::to_string(slider->width()) +
                                 " px");
            for (std::size_t j = i + 1; j < controls.size(); ++j) {
                if (controls[i]->isAncestorOf(controls[j]) || controls[j]->isAncestorOf(controls[i]))
                    continue;
                QRect const b(controls[j]->mapTo(panel, QPoint(0, 0)), controls[j]->size());
                if (a.intersects(b)) faults.push_back(name(controls[i]) + " overlaps " + name(controls[j]));
            }
        }
        return faults;
    }
};

}  // namespace

TEST_F(MainWindowUserTest, TheWatershedFromTheMenuShowsItsResultInEveryViewAtOnce) {
    ASSERT_EQ(window->selectedData().size(), 2) << "the sample comes selected with its label map";
    expectViewsShowTheLabels(1);
    long const seeds = count(1) + count(2);
    InteractiveView& volumeView = *window->display()->view3D(0);
    int const backgroundBefore = pixelsColouredAs(shownPixels(volumeView), 2);

    ASSERT_TRUE(computeFromMenu({"Algorithms", "Segmentation", "Watershed Segmentation"}));
    // Only what Qt has queued runs now: no wheel, no click, no redraw asked by the test.
    settle();

    ASSERT_GT(count(1) + count(2), seeds * 100) << "the watershed did not label the volume";
    expectViewsShowTheLabels(200);
    // The 3D view shows the labels too: the background label now covers the volume's box.
    EXPECT_GT(pixelsColouredAs(shownPixels(volumeView), 2), backgroundBefore + 2000);
}

TEST_F(MainWindowUserTest, TheLabelingPanelPaintsFollowsTheMouseAndTakesBackWithCtrlZAndEditUndo) {
    ASSERT_TRUE(chooseMenu({"Algorithms", "Segmentation", "Labeling"}));
    QWidget* labeling = panel("Kalvenor::LabelingController");
    ASSERT_NE(labeling, nullptr);
    InteractiveView& axial = *window->display()->viewSlice(0);
    QPushButton* start = button(labeling, "Start");
    QPushButton* stop = button(labeling, "Stop");
    ASSERT_TRUE(start && stop);
    click(*start);
    ASSERT_FALSE(start->isEnabled());

    // The outline follows the mouse with no button held: where the pointer goes, the view changes.
    Eigen::Vector3d const spot(40, 46, kSeedSlice);
    QTest::mouseMove(window->windowHandle(), windowPositionOf(axial, spot + Eigen::Vector3d(-14, 0, 0)));
    settle();
    QImage const before = shownPixels(axial);
    QTest::mouseMove(window->windowHandle(), windowPositionOf(axial, spot));
    settle();
    QImage const after = shownPixels(axial);
    QPoint const centre = axial.mapFrom(window.get(), windowPositionOf(axial, spot));
    int changedNearPointer = 0;
    for (int dy = -30; dy <= 30; ++dy)
        for (int dx = -30; dx <= 30; ++dx) {
            QPoint const p = centre + QPoint(dx, dy);
            if (after.rect().contains(p) && after.pixel(p) != before.pixel(p)) ++changedNearPointer;
        }
    EXPECT_GT(changedNearPointer, 20) << "the brush outline stayed behind the pointer";

    // A stroke paints label 1 and shows at once; Ctrl+Z takes it back.
    std::vector<unsigned char> const unpainted = labelValues();
    userDrag(axial, Qt::LeftButton, Eigen::Vector3d(10, 50, kSeedSlice), Eigen::Vector3d(28, 50, kSeedSlice));
    ASSERT_GT(count(1), std::count(unpainted.begin(), unpainted.end(), 1) + 100)
        << "the stroke painted nothing";
    pressKey(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(labelValues() == unpainted) << "Ctrl+Z did not take the stroke back";

    // Another stroke, taken back through Edit > Undo.
    userDrag(axial, Qt::LeftButton, Eigen::Vector3d(10, 40, kSeedSlice), Eigen::Vector3d(28, 40, kSeedSlice));
    ASSERT_TRUE(labelValues() != unpainted);
    ASSERT_TRUE(chooseMenu({"Edit", "Undo"}));
    settle();
    EXPECT_TRUE(labelValues() == unpainted) << "Edit > Undo did not take the stroke back";

    // A last stroke stays. One click on Stop offers Start again; the panel's views, without the
    // outline now, show the stroke in label 1's colour. (The panel draws its label map in the slice
    // views of a volume; opening it selected the image alone.)
    userDrag(axial, Qt::LeftButton, Eigen::Vector3d(10, 50, kSeedSlice), Eigen::Vector3d(28, 50, kSeedSlice));
    click(*stop);
    EXPECT_TRUE(start->isEnabled());
    EXPECT_FALSE(stop->isEnabled());
    settle();
    ASSERT_EQ(window->selectedData().size(), 1);
    expectViewsShowTheLabels(1, DisplayWidgetMulti::SliceViews);

    // Statistics go to the log, at the first click.
    Log::ScopedCapture capture;
    QPushButton* statistics = button(labeling, "Statistics");
    ASSERT_NE(statistics, nullptr);
    click(*statistics);
    EXPECT_EQ(capture.count(" labels comprising "), 1);
}

TEST_F(MainWindowUserTest, EditUndoIsOfferedOnlyWhileTheLabelingPanelHasAStrokeToTakeBack) {
    ASSERT_TRUE(chooseMenu({"Algorithms", "Segmentation", "Labeling"}));
    QWidget* labeling = panel("Kalvenor::LabelingController");
    ASSERT_NE(labeling, nullptr);
    QPushButton* start = button(labeling, "Start");
    QPushButton* stop = button(labeling, "Stop");
    ASSERT_TRUE(start && stop);
    InteractiveView& axial = *window->display()->viewSlice(0);
    auto const stroke = [&](double y) {
        userDrag(axial, Qt::LeftButton, Eigen::Vector3d(10, y, kSeedSlice),
                 Eigen::Vector3d(28, y, kSeedSlice));
    };

    click(*start);
    EXPECT_FALSE(undoOffered()) << "started, nothing painted";
    std::vector<unsigned char> const unpainted = labelValues();
    stroke(50);
    ASSERT_TRUE(labelValues() != unpainted) << "the stroke painted nothing";
    EXPECT_TRUE(undoOffered());

    // A new start drops the last stroke's snapshot: nothing is left to take back.
    click(*stop);
    click(*start);
    EXPECT_FALSE(undoOffered()) << "after Stop and Start";
    pressKey(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(labelValues() != unpainted) << "Ctrl+Z took back a stroke of the last session";

    // The session's only stroke taken back: nothing is left.
    std::vector<unsigned char> const beforeStroke = labelValues();
    stroke(40);
    ASSERT_TRUE(labelValues() != beforeStroke);
    pressKey(Qt::Key_Z, Qt::ControlModifier);
    ASSERT_TRUE(labelValues() == beforeStroke) << "Ctrl+Z did not take the stroke back";
    EXPECT_FALSE(window->undoAction()->isEnabled()) << "Ctrl+Z is still offered";
    EXPECT_FALSE(undoOffered()) << "after taking back the session's only stroke";
}

TEST_F(MainWindowUserTest, TheStatisticsTableShowsEveryTitleAndValueWhole) {
    struct Fit {
        int columns = 0, rows = 0;
        std::vector<std::string> cut;
        bool scrollable = false;
        bool allColumnsInView = false;
        bool onScreen = false;
    } fit;
    dialogs.answerDialog([&fit](QDialog& dialog) {
        dialog.show();
        settle();
        auto* table = dialog.findChild<QTableWidget*>();
        if (!table) return 0;
        fit.columns = table->columnCount();
        fit.rows = table->rowCount();
        QHeaderView* header = table->horizontalHeader();
        QHeaderView* rowTitles = table->verticalHeader();
        for (int c = 0; c < table->columnCount(); ++c) {
            std::string const title = table->horizontalHeaderItem(c)->text().toStdString();
            if (header->sectionSize(c) < header->sectionSizeHint(c)) fit.cut.push_back("title " + title);
            // An item's text and the margins the style puts on either side of it.
            int const margins =
                2 * (table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1);
            for (int r = 0; r < table->rowCount(); ++r)
                if (QTableWidgetItem const* item = table->item(r, c);
                    item &&
                    table->columnWidth(c) < table->fontMetrics().horizontalAdvance(item->text()) + margins)
                    fit.cut.push_back(title + " value " + item->text().toStdString());
        }
        if (rowTitles->width() < rowTitles->sizeHint().width()) fit.cut.push_back("row titles");
        int const last = table->columnCount() - 1;
        fit.allColumnsInView = last < 0 || table->columnViewportPosition(last) + table->columnWidth(last) <=
                                               table->viewport()->width();
        fit.scrollable = table->horizontalScrollBar()->isVisible();
        fit.onScreen = dialog.screen()->availableGeometry().contains(dialog.frameGeometry()) ||
                       dialog.width() <= dialog.screen()->availableGeometry().width();
        return 0;
    });
    ASSERT_TRUE(computeFromMenu({"Algorithms", "Segmentation", "Statistics"}));
    EXPECT_EQ(fit.columns, 7);
    EXPECT_EQ(fit.rows, 4) << "the volume, then labels 0, 1 and 2 of the sample";
    EXPECT_TRUE(fit.cut.empty()) << fit.cut.front();
    EXPECT_TRUE(fit.allColumnsInView || fit.scrollable)
        << "columns beyond the dialog's edge cannot be reached";
    EXPECT_TRUE(fit.onScreen);

    // The panel keeps the data it was opened on, and says so; the same entry on the same data
    // shows that panel again instead of a second one of the same name.
    QDockWidget* dock = window->dockOf(window->controllers().back());
    ASSERT_NE(dock, nullptr);
    EXPECT_EQ(dock->windowTitle(), "Statistics (Sample volume, Sample labels)");
    std::size_t const open = window->controllers().size();
    ASSERT_TRUE(chooseMenu({"Algorithms", "Segmentation", "Statistics"}));
    EXPECT_EQ(window->controllers().size(), open);
}

TEST_F(MainWindowUserTest, TheInteractiveSegmentationPanelFitsBesideTheViewsThroughRunAndAccept) {
    // On the sample with its seed label map: the seeds of label 1 (object) and 2 (background)
    // around the first blob are the panel's seeds from the start.
    QSize const windowSize = window->size();
    ASSERT_TRUE(chooseMenu({"Algorithms", "Segmentation", "Interactive Segmentation"}));
    QWidget* segmentation = panel("Kalvenor::InteractiveSegmentationController");
    ASSERT_NE(segmentation, nullptr);
    settle();
    EXPECT_EQ(window->size(), windowSize) << "the panel grew the window";
    std::vector<std::string> faults = layoutFaults(segmentation);
    EXPECT_TRUE(faults.empty()) << "opened: " << faults.front();

    // Seeds: the object inside the bright first blob, the background around it, in the seed slice.
    InteractiveView& axial = *window->display()->viewSlice(0);
    Eigen::Vector3i const blob = SampleData::blobs().front().center;
    int const radius = SampleData::blobs().front().radius;
    Eigen::Vector3d const centre(blob.x(), blob.y(), kSeedSlice);
    QPushButton* paintObject = button(segmentation, "Paint Object");
    QPushButton* paintBackground = button(segmentation, "Paint Background");
    ASSERT_TRUE(paintObject && paintBackground);
    click(*paintObject);
    userDrag(axial, Qt::LeftButton, centre - Eigen::Vector3d(2, 0, 0), centre + Eigen::Vector3d(2, 0, 0));
    click(*paintBackground);
    userDrag(axial, Qt::LeftButton, centre + Eigen::Vector3d(radius + 6, -radius, 0),
             centre + Eigen::Vector3d(radius + 6, radius, 0));

    QPushButton* run = button(segmentation, "Run Segmentation");
    ASSERT_NE(run, nullptr);
    click(*run);
    settle();
    QPushButton* accept = button(segmentation, "Accept Segmentation");
    ASSERT_NE(accept, nullptr);
    ASSERT_TRUE(accept->isVisible()) << "the run offers no accept";
    faults = layoutFaults(segmentation);
    EXPECT_TRUE(faults.empty()) << "after the run: " << faults.front();
    EXPECT_EQ(window->size(), windowSize);

    // Every control can be reached: the panel scrolls in its dock when it does not fit.
    auto* scroll = qobject_cast<QScrollArea*>(
        window->dockOf(dynamic_cast<AlgorithmController*>(segmentation))->widget());
    ASSERT_NE(scroll, nullptr);
    EXPECT_GE(segmentation->height(), segmentation->minimumSizeHint().height());

    scroll->ensureWidgetVisible(accept);
    settle();
    click(*accept);
    settle();
    faults = layoutFaults(segmentation);
    EXPECT_TRUE(faults.empty()) << "after accepting: " << faults.front();
    std::vector<unsigned char> const values = labelValues();
    EXPECT_EQ(values[std::size_t(index(Eigen::Vector3i(blob.x(), blob.y(), kSeedSlice)))], 1)
        << "the object was not burnt into the label map";
    EXPECT_EQ(values[std::size_t(index(Eigen::Vector3i(blob.x() + radius + 4, blob.y(), kSeedSlice)))], 2)
        << "the background was not burnt into the label map";
}

TEST_F(MainWindowUserTest, LongPanelTitlesDoNotWidenTheDockAt1024x768WithFourPanels) {
    window->resize(1024, 768);
    settle();
    for (char const* entry :
         {"Labeling", "Watershed Segmentation", "Graph-based Segmentation", "Statistics"}) {
        // Some panels select their image alone; each is opened on the image and its label map.
        window->selectData(DataList({&image(), &labels()}));
        ASSERT_TRUE(chooseMenu({"Algorithms", "Segmentation", entry})) << entry;
    }
    settle();
    ASSERT_EQ(window->controllers().size(), 4u);
    // The panels share one tabbed dock beside the views; it is as wide as the widest panel asks,
    // whatever the tabs' titles ("Graph-based Segmentation (Sample volume, Sample labels)", ...).
    int widestPanel = 0, dockWidth = 0;
    for (AlgorithmController* controller : window->controllers()) {
        QDockWidget* dock = window->dockOf(controller);
        ASSERT_NE(dock, nullptr);
        widestPanel = std::max(widestPanel, dock->widget()->sizeHint().width());
        if (dock->isVisible()) dockWidth = std::max(dockWidth, dock->width());
    }
    auto* dataDock = window->findChild<QDockWidget*>("dataDock");
    ASSERT_NE(dataDock, nullptr);
    EXPECT_LE(dockWidth, widestPanel + 24) << "the tab titles widened the panels' dock";
    EXPECT_GE(window->display()->width(), window->width() - dataDock->width() - widestPanel - 40)
        << "the views were left " << window->display()->width() << " px";
}

TEST_F(MainWindowUserTest, CtrlZTakesBackAWatershedSegmentationRunFromItsPanel) {
    std::vector<unsigned char> const seeds = labelValues();
    EXPECT_FALSE(window->undoAction()->isEnabled()) << "nothing was done, nothing to take back";
    ASSERT_TRUE(computeFromMenu({"Algorithms", "Segmentation", "Watershed Segmentation"}));
    settle();
    ASSERT_TRUE(labelValues() != seeds) << "the watershed labelled nothing";
    EXPECT_TRUE(window->undoAction()->isEnabled());

    pressKey(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(labelValues() == seeds) << "Ctrl+Z did not take the run back";
    EXPECT_FALSE(window->undoAction()->isEnabled()) << "the run was taken back; nothing is left";
}

/// A way of taking the last stroke back after a run: "Edit > Undo" or "the panel's Undo". Each way
/// has a window of its own, so that each pays the strokes and the run of one window.
class MainWindowUndoAfterARunTest : public MainWindowUserTest,
                                    public ::testing::WithParamInterface<char const*> {};

TEST_P(MainWindowUndoAfterARunTest, TakesTheLastStrokeBackInTheViewsTheMapAndItsFile) {
    // The volume alone: the panel paints into a label map of its own.
    window->selectData(DataList({&image()}));
    settle();
    ASSERT_TRUE(chooseMenu({"Algorithms", "Segmentation", "Interactive Segmentation"}));
    QWidget* segmentation = panel("Kalvenor::InteractiveSegmentationController");
    ASSERT_NE(segmentation, nullptr);
    auto* controller = dynamic_cast<AlgorithmController*>(segmentation);
    QPushButton* paintObject = button(segmentation, "Paint Object");
    QPushButton* paintBackground = button(segmentation, "Paint Background");
    QPushButton* run = button(segmentation, "Run Segmentation");
    QPushButton* undo = button(segmentation, "Undo");
    ASSERT_TRUE(paintObject && paintBackground && run && undo);
    ASSERT_NE(qobject_cast<QScrollArea*>(window->dockOf(controller)->widget()), nullptr);
    auto const clickInPanel = [&](QPushButton& target) { this->clickInPanel(controller, target); };
    auto const panelMap = [&]() -> std::vector<unsigned char> {
        std::vector<SharedImageSet*> const held = controller->unsavedLabelMaps();
        auto const* frame =
            held.size() == 1 ? dynamic_cast<TypedImage<unsigned char> const*>(held[0]->mem(0)) : nullptr;
        if (!frame) return {};
        return std::vector<unsigned char>(frame->pointer(), frame->pointer() + frame->elementCount());
    };
    EXPECT_FALSE(undo->isEnabled());
    EXPECT_FALSE(undoOffered()) << "nothing painted yet";

    // Two strokes: the object inside the first blob, the background around it.
    InteractiveView& axial = *window->display()->viewSlice(0);
    Eigen::Vector3i const blob = SampleData::blobs().front().center;
    int const radius = SampleData::blobs().front().radius;
    Eigen::Vector3d const centre(blob.x(), blob.y(), kSeedSlice);
    clickInPanel(*paintObject);
    userDrag(axial, Qt::LeftButton, centre - Eigen::Vector3d(2, 0, 0), centre + Eigen::Vector3d(2, 0, 0));
    clickInPanel(*paintBackground);
    userDrag(axial, Qt::LeftButton, centre + Eigen::Vector3d(radius + 6, -radius, 0),
             centre + Eigen::Vector3d(radius + 6, radius, 0));

    // The third stroke, more background far from the blobs, is the one the way of undoing takes
    // back after a run.
    Eigen::Vector3d const from(54, 50, kSeedSlice), to(54, 60, kSeedSlice);
    QPoint const corner =
        axial.mapFrom(window.get(), windowPositionOf(axial, from + Eigen::Vector3d(-6, -6, 0)));
    QPoint const opposite =
        axial.mapFrom(window.get(), windowPositionOf(axial, to + Eigen::Vector3d(6, 6, 0)));
    QRect const around = QRect(corner, opposite).normalized();
    char const* const way = GetParam();
    std::vector<unsigned char> const beforeLast = panelMap();
    ASSERT_FALSE(beforeLast.empty()) << "the panel keeps no seeds";
    settle();
    QImage const shownBeforeLast = shownPixels(axial).copy(around);
    if (!paintBackground->isChecked()) clickInPanel(*paintBackground);
    // Nothing reads the map between the stroke and the undo but the panel itself.
    userDrag(axial, Qt::LeftButton, from, to);
    clickInPanel(*run);
    ASSERT_TRUE(button(segmentation, "Accept Segmentation")->isVisible()) << "the run offers no accept";
    ASSERT_NE(shownPixels(axial).copy(around), shownBeforeLast) << "the view does not show the stroke";

    // Both are offered together after the run, and both take the stroke back.
    EXPECT_TRUE(undo->isEnabled());
    EXPECT_TRUE(undoOffered()) << "Edit > Undo is off while the panel's Undo is on";
    if (std::string(way) == "Edit > Undo")
        ASSERT_TRUE(chooseMenu({"Edit", "Undo"}));
    else
        clickInPanel(*undo);
    settle();
    EXPECT_EQ(shownPixels(axial).copy(around), shownBeforeLast) << "the view shows the last stroke";
    EXPECT_TRUE(panelMap() == beforeLast) << "the map keeps the last stroke";
    EXPECT_FALSE(undo->isEnabled());
    EXPECT_FALSE(undoOffered()) << "Edit > Undo is on while the panel's Undo is off";

    // The file the map goes to holds it as the undo left it.
    Testing::TemporaryFolder const folder("undo-after-run");
    std::string const path = folder.path("seeds.mhd");
    dialogs.answerMessage(0);  // Save
    dialogs.answerSaveFile(path);
    ASSERT_TRUE(chooseMenu({"File", "Quit"}));
    std::unique_ptr<SharedImageSet> const saved = MetaImage::load(path);
    ASSERT_NE(saved, nullptr);
    auto const* frame = dynamic_cast<TypedImage<unsigned char> const*>(saved->mem(0));
    ASSERT_TRUE(frame && frame->elementCount() == beforeLast.size());
    EXPECT_TRUE(std::equal(beforeLast.begin(), beforeLast.end(), frame->pointer()))
        << "the file keeps the last stroke";
}

INSTANTIATE_TEST_SUITE_P(Ways, MainWindowUndoAfterARunTest,
                         ::testing::Values("Edit > Undo", "the panel's Undo"),
                         [](::testing::TestParamInfo<char const*> const& info) {
                             return std::string(info.param) == "Edit > Undo" ? "EditUndo" : "PanelsUndo";
                         });

TEST_F(MainWindowUserTest, CtrlZTakesBackAnAcceptedInteractiveSegmentation) {
    ASSERT_TRUE(chooseMenu({"Algorithms", "Segmentation", "Interactive Segmentation"}));
    QWidget* segmentation = panel("Kalvenor::InteractiveSegmentationController");
    ASSERT_NE(segmentation, nullptr);
    QPushButton* run = button(segmentation, "Run Segmentation");
    QPushButton* accept = button(segmentation, "Accept Segmentation");
    QPushButton* paintObject = button(segmentation, "Paint Object");
    QPushButton* undo = button(segmentation, "Undo");
    ASSERT_TRUE(run && accept && paintObject && undo);
    auto* controller = dynamic_cast<AlgorithmController*>(segmentation);
    ASSERT_NE(qobject_cast<QScrollArea*>(window->dockOf(controller)->widget()), nullptr);
    auto const clickInPanel = [&](QPushButton& target) { this->clickInPanel(controller, target); };
    // The sample's seeds of label 1 (object) and 2 (background) are the panel's seeds; then a stroke
    // of the brush is added before the run. Ctrl+Z takes back the accept alone: the brush's Undo,
    // whose snapshot is older than the accept, is off after it.
    Eigen::Vector3i const blob = SampleData::blobs().front().center;
    for (bool const stroke : {false, true}) {
        SCOPED_TRACE(stroke ? "a stroke before the run" : "the sample's seeds");
        if (stroke) {
            clickInPanel(*paintObject);
            std::vector<unsigned char> const unpainted = labelValues();
            userDrag(*window->display()->viewSlice(0), Qt::LeftButton,
                     Eigen::Vector3d(blob.x() - 3, blob.y() + 4, kSeedSlice),
                     Eigen::Vector3d(blob.x() + 3, blob.y() + 4, kSeedSlice));
            ASSERT_TRUE(labelValues() != unpainted) << "the stroke painted nothing";
        }
        clickInPanel(*run);
        ASSERT_TRUE(accept->isVisible()) << "the run offers no accept";
        std::vector<unsigned char> const beforeAccept = labelValues();
        clickInPanel(*accept);
        ASSERT_TRUE(labelValues() != beforeAccept) << "accepting burnt nothing into the label map";
        EXPECT_FALSE(undo->isEnabled());
        EXPECT_TRUE(window->undoAction()->isEnabled());

        pressKey(Qt::Key_Z, Qt::ControlModifier);
        EXPECT_TRUE(labelValues() == beforeAccept) << "Ctrl+Z did not take the accepted result back alone";
        EXPECT_FALSE(window->undoAction()->isEnabled());
    }
}
