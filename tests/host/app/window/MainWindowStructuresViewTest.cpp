// The structures panel in the application, opened and closed as a user does: what it draws in the
// views leaves every view with its dock.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDockWidget>
#include <QImage>
#include <QMenu>
#include <QPushButton>
#include <QtTest/QTest>
#include <ostream>
#include <string>
#include <vector>

#include "host/data/model/DataList.h"
#include "host/gui/controllers/AlgorithmController.h"
#include "host/gui/views/InteractiveView.h"
#include "host/gui/widgets/DisplayWidgetMulti.h"
#include "tests/host/app/window/SegPluginWindowTest.h"

using namespace Kalvenor;
using Testing::deliverUntil;
using Testing::settle;

namespace {

/// The ways a user closes a panel's dock: the close button in its title bar, or its entry in the
/// menu of docks the window shows on a right click in the title bar.
enum class DockClosing { CloseButton, DockMenu };

char const* nameOf(DockClosing way) {
    return way == DockClosing::CloseButton ? "CloseButton" : "DockMenu";
}
void PrintTo(DockClosing way, std::ostream* out) {
    *out << nameOf(way);
}

class MainWindowStructuresViewTest : public Testing::SegPluginWindowTest,
                                     public ::testing::WithParamInterface<DockClosing> {
protected:
    void SetUp() override {
        SegPluginWindowTest::SetUp();
        if (!HasFatalFailure()) activate();
    }

    /// The axial, coronal, sagittal and 3D views, named as in `kViewNames`.
    std::vector<InteractiveView*> views() const {
        return window->display()->views(DisplayWidgetMulti::SliceViews | DisplayWidgetMulti::Views3D);
    }
    static constexpr char const* kViewNames[] = {"axial", "coronal", "sagittal", "3D"};

    /// What the views show on the screen with this selection, in the order of `views`.
    std::vector<QImage> shownWith(DataList const& selection) {
        window->selectData(selection);
        settle();
        return shownViews();
    }
    std::vector<QImage> shownViews() const {
        std::vector<QImage> pictures;
        for (InteractiveView* view : views()) pictures.push_back(shownPixels(*view));
        return pictures;
    }

    /// Closes a panel's dock the test's way.
    void closeDock(AlgorithmController* panel) {
        if (GetParam() == DockClosing::CloseButton) return closeDockOf(panel);
        QDockWidget* dock = window->dockOf(panel);
        ASSERT_NE(dock, nullptr);
        QPoint const titleBar = dock->mapTo(window.get(), QPoint(dock->width() / 2, 4));
        QTest::mouseClick(window->windowHandle(), Qt::RightButton, Qt::NoModifier, titleBar);
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_TRUE(deliverUntil([&menu] {
            menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            return menu && menu->isVisible();
        })) << "no menu of docks opened";
        ASSERT_TRUE(menu->actions().contains(dock->toggleViewAction()));
        QRect const entry = menu->actionGeometry(dock->toggleViewAction());
        QTest::mouseClick(menu->windowHandle(), Qt::LeftButton, Qt::NoModifier, entry.center());
        settle();
    }

    /// How many pixels of two pictures of one view differ; every one when their sizes do.
    static int differingPixels(QImage const& first, QImage const& second) {
        if (first.size() != second.size()) return first.width() * first.height();
        int differ = 0;
        for (int row = 0; row < first.height(); ++row)
            for (int column = 0; column < first.width(); ++column)
                differ += first.pixel(column, row) != second.pixel(column, row);
        return differ;
    }
};

}  // namespace

// The sample's label map selected alone, its structures detected in the panel, then the panel's
// dock closed by the user: each view shows what it showed, before the panel opened, with
// the selection the window has then (the panel hides its label maps from the data list, which may
// take them out of the selection).
TEST_P(MainWindowStructuresViewTest, ClosingTheDockTakesTheStructuresOutOfEveryView) {
    std::vector<QImage> const withNothingSelected = shownWith(DataList());
    std::vector<QImage> const withTheLabelMap = shownWith(DataList({&labels()}));
    ASSERT_EQ(withTheLabelMap.size(), 4u);

    ASSERT_TRUE(chooseMenu({"Algorithms", "Segmentation", "Structures View"}));
    ASSERT_EQ(window->controllers().size(), 1u);
    AlgorithmController* panel = window->controllers().back();
    QPushButton* detect = button(panel, "Detect Structures");
    ASSERT_NE(detect, nullptr);
    std::vector<QImage> const withoutStructures = shownViews();
    clickInPanel(panel, *detect);
    // The slice views pass through the sample's seeds: their fills show there.
    std::vector<QImage> const withStructures = shownViews();
    for (std::size_t i = 0; i < 3; ++i)
        ASSERT_GT(differingPixels(withoutStructures[i], withStructures[i]), 20)
            << kViewNames[i] << " shows no structure";

    ASSERT_NO_FATAL_FAILURE(closeDock(panel));
    ASSERT_TRUE(window->controllers().empty()) << "the dock closed without its panel";
    DataList const selection = window->selectedData();
    bool const mapAlone = selection.size() == 1 && selection.contains(&labels());
    ASSERT_TRUE(selection.empty() || mapAlone);
    std::vector<QImage> const expected = mapAlone ? withTheLabelMap : withNothingSelected;
    std::vector<QImage> const afterPanel = shownViews();
    for (std::size_t i = 0; i < views().size(); ++i)
        EXPECT_EQ(differingPixels(expected[i], afterPanel[i]), 0)
            << kViewNames[i] << " shows what it did not show before the panel opened";
}

INSTANTIATE_TEST_SUITE_P(Ways, MainWindowStructuresViewTest,
                         ::testing::Values(DockClosing::CloseButton, DockClosing::DockMenu),
                         [](auto const& info) { return std::string(nameOf(info.param)); });
