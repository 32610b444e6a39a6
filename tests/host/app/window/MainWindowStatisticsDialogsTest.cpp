// The plug-in's two statistics dialogs in the application, opened as a user opens them: each shows
// every row title, column title and value whole, in a dialog as large as its table needs while the
// screen has room.
#include <gtest/gtest.h>

#include <QDialog>
#include <QHeaderView>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStringList>
#include <QStyle>
#include <QTableWidget>
#include <QtTest/QTest>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/gui/controllers/AlgorithmController.h"
#include "tests/host/app/window/SegPluginWindowTest.h"

using namespace Kalvenor;
using Testing::settle;

namespace {

/// What a shown table lets the user read.
struct TableSeen {
    int rows = 0, columns = 0;
    std::vector<std::string> cut;        ///< texts shown cut short
    std::vector<std::string> rowTitles;  ///< the first column of a table without row titles
    bool allColumnsInView = false;
    bool onScreen = false;
    int dialogWidth = 0;
};

/// Whether `text` shows whole in a cell `width` pixels wide.
bool fits(QTableWidget const& table, QString const& text, int width) {
    // An item's text and the margins the style puts on either side of it.
    int const margins = 2 * (table.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &table) + 1);
    return width >= table.fontMetrics().horizontalAdvance(text) + margins;
}

/// Shows the dialog as the dialog service would and reads its table.
TableSeen look(QDialog& dialog) {
    dialog.show();
    settle();
    TableSeen seen;
    auto* table = dialog.findChild<QTableWidget*>();
    if (!table) return seen;
    seen.rows = table->rowCount();
    seen.columns = table->columnCount();
    for (int c = 0; c < table->columnCount(); ++c) {
        if (QTableWidgetItem const* title = table->horizontalHeaderItem(c);
            title && !table->horizontalHeader()->isHidden() &&
            table->horizontalHeader()->sectionSize(c) < table->horizontalHeader()->sectionSizeHint(c))
            seen.cut.push_back("title " + title->text().toStdString());
        for (int r = 0; r < table->rowCount(); ++r)
            if (QTableWidgetItem const* item = table->item(r, c);
                item && !fits(*table, item->text(), table->columnWidth(c)))
                seen.cut.push_back(item->text().toStdString());
    }
    QHeaderView const* rowTitles = table->verticalHeader();
    if (!rowTitles->isHidden() && rowTitles->width() < rowTitles->sizeHint().width())
        seen.cut.push_back("row titles");
    for (int r = 0; r < table->rowCount(); ++r)
        if (QTableWidgetItem const* item = table->item(r, 0))
            seen.rowTitles.push_back(item->text().toStdString());
    int const last = table->columnCount() - 1;
    seen.allColumnsInView = last < 0 || table->columnViewportPosition(last) + table->columnWidth(last) <=
                                            table->viewport()->width();
    seen.onScreen = dialog.screen()->availableGeometry().width() >= dialog.frameGeometry().width() &&
                    dialog.screen()->availableGeometry().height() >= dialog.frameGeometry().height();
    seen.dialogWidth = dialog.width();
    return seen;
}

class MainWindowStatisticsDialogsTest : public Testing::SegPluginWindowTest {
protected:
    void SetUp() override {
        SegPluginWindowTest::SetUp();
        if (!HasFatalFailure()) activate();
    }

    /// Opens the structures panel (offered without a selection) and detects the sample's labels in
    /// its voxels; the panel's table of structures, null when a step fails.
    QTableView* detectStructures() {
        window->selectData(DataList());
        settle();
        if (!chooseMenu({"Algorithms", "Segmentation", "Structures View"}) || window->controllers().empty())
            return nullptr;
        auto* panel = dynamic_cast<QWidget*>(window->controllers().back());
        auto* structures = panel ? panel->findChild<QTableView*>() : nullptr;
        if (!structures) return nullptr;
        for (QPushButton* button : panel->findChildren<QPushButton*>())
            if (button->text() == "Detect Structures") click(*button);
        return structures;
    }

    /// Right-clicks the name of the structure in `row` and chooses "Show Statistics" in its menu;
    /// what the dialog shows, row title to value.
    std::map<std::string, std::string> showStatistics(QTableView& structures, int row) {
        QModelIndex const name = structures.model()->index(row, 2);
        QPoint const at = structures.viewport()->mapTo(window.get(), structures.visualRect(name).center());
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
        std::map<std::string, std::string> shown;
        dialogs.answerMenu("Show Statistics");
        dialogs.answerDialog([&shown](QDialog& dialog) {
            dialog.show();
            settle();
            if (auto* table = dialog.findChild<QTableWidget*>())
                for (int r = 0; r < table->rowCount(); ++r)
                    if (table->item(r, 0) && table->item(r, 1))
                        shown[table->item(r, 0)->text().toStdString()] =
                            table->item(r, 1)->text().toStdString();
            return 0;
        });
        QTest::mouseClick(window->windowHandle(), Qt::RightButton, Qt::NoModifier, at);
        settle();
        return shown;
    }
};

/// The three numbers of a shown vector ("4.72, 4.72, 4.5").
Eigen::Vector3d numbers(std::string const& text) {
    QStringList const parts = QString::fromStdString(text).split(",");
    Eigen::Vector3d values = Eigen::Vector3d::Constant(std::nan(""));
    for (int i = 0; i < 3 && i < parts.size(); ++i) values[i] = parts[i].trimmed().toDouble();
    return values;
}

}  // namespace

TEST_F(MainWindowStatisticsDialogsTest, TheStructureStatisticsShowEveryRowTitleWhole) {
    // The structures panel is offered without a selection.
    window->selectData(DataList());
    settle();
    ASSERT_TRUE(chooseMenu({"Algorithms", "Segmentation", "Structures View"}));
    auto* panel =
        window->controllers().empty() ? nullptr : dynamic_cast<QWidget*>(window->controllers().back());
    ASSERT_NE(panel, nullptr);
    auto* structures = panel->findChild<QTableView*>();
    ASSERT_NE(structures, nullptr);
    // The sample's label map names no labels: the panel finds them in its voxels.
    QPushButton* detect = nullptr;
    for (QPushButton* button : panel->findChildren<QPushButton*>())
        if (button->text() == "Detect Structures") detect = button;
    ASSERT_NE(detect, nullptr);
    click(*detect);
    ASSERT_GE(structures->model()->rowCount(), 1) << "the sample's labels give no structure";

    // A right click on the first structure's name, then "Show Statistics" in its menu.
    QModelIndex const name = structures->model()->index(0, 2);
    QRect const cell = structures->visualRect(name);
    QPoint const at = structures->viewport()->mapTo(window.get(), cell.center());
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
    TableSeen seen;
    dialogs.answerMenu("Show Statistics");
    dialogs.answerDialog([&seen](QDialog& dialog) {
        seen = look(dialog);
        return 0;
    });
    QTest::mouseClick(window->windowHandle(), Qt::RightButton, Qt::NoModifier, at);
    settle();
    ASSERT_EQ(seen.columns, 2) << "no statistics were shown";
    EXPECT_GE(seen.rows, 4);
    EXPECT_TRUE(seen.cut.empty()) << "cut: " << seen.cut.front();
    EXPECT_EQ(std::set<std::string>(seen.rowTitles.begin(), seen.rowTitles.end()).size(),
              seen.rowTitles.size());
    EXPECT_TRUE(seen.allColumnsInView);
    EXPECT_TRUE(seen.onScreen);
}

// The sample's seeds are too thin for a structure's smoothed mesh: label 1 a small ball three
// slices high, label 2 a ring one slice thick around it. Their statistics give the box of their
// voxels all the same.
TEST_F(MainWindowStatisticsDialogsTest, TheStatisticsOfTheSamplesThinSeedsShowWhereTheyLie) {
    QTableView* structures = detectStructures();
    ASSERT_NE(structures, nullptr);
    std::map<std::string, Eigen::Vector3d> extent, centre;
    for (int row = 0; row < structures->model()->rowCount(); ++row) {
        std::string const name = structures->model()->index(row, 2).data().toString().toStdString();
        std::map<std::string, std::string> shown = showStatistics(*structures, row);
        ASSERT_EQ(shown.count("Bounding Box Extent (mm, mm, mm)"), 1u) << name << ": no box shown";
        extent[name] = numbers(shown["Bounding Box Extent (mm, mm, mm)"]);
        centre[name] = numbers(shown["Bounding Box Center (mm, mm, mm)"]);
    }
    ASSERT_EQ(extent.size(), 2u) << "the sample holds labels 1 and 2";
    Eigen::Vector3d const ball = extent.begin()->second, ring = extent.rbegin()->second;
    // The ball spans five voxels of 0.8 mm across, turned a little about z by the sample's pose,
    // and three slices of 1.5 mm; the ring spans 26 voxels across and one slice.
    EXPECT_GT(ball.head<2>().minCoeff(), 4.0) << ball.transpose();
    EXPECT_NEAR(ball.z(), 4.5, 0.01) << ball.transpose();
    EXPECT_GT(ring.head<2>().minCoeff(), 20.0) << ring.transpose();
    EXPECT_NEAR(ring.z(), 1.5, 0.01) << ring.transpose();
    // The ring lies around the ball: both boxes have the same centre (as far as three digits tell).
    EXPECT_LT((centre.begin()->second - centre.rbegin()->second).norm(), 0.1)
        << centre.begin()->second.transpose() << " and " << centre.rbegin()->second.transpose();
}

TEST_F(MainWindowStatisticsDialogsTest, TheLabelStatisticsDialogTakesTheWidthOfItsTable) {
    TableSeen seen;
    dialogs.answerDialog([&seen](QDialog& dialog) {
        seen = look(dialog);
        return 0;
    });
    ASSERT_TRUE(chooseMenu({"Algorithms", "Segmentation", "Statistics"}));
    auto* panel =
        window->controllers().empty() ? nullptr : dynamic_cast<QWidget*>(window->controllers().back());
    ASSERT_NE(panel, nullptr);
    auto* compute = panel->findChild<QPushButton*>("pushButtonCompute");
    ASSERT_NE(compute, nullptr);
    click(*compute);
    ASSERT_EQ(seen.columns, 7) << "no statistics were shown";
    EXPECT_TRUE(seen.cut.empty()) << "cut: " << seen.cut.front();
    // The screen (1280 pixels wide under the test display) has room for the whole table.
    EXPECT_TRUE(seen.allColumnsInView) << "the dialog is " << seen.dialogWidth << " pixels wide";
    EXPECT_TRUE(seen.onScreen);
}
