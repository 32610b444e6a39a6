// The plug-in's seed panels in the application: opened on the sample with its label map, each
// selects the image alone and draws the label map it edits over it in the slice views itself, so
// that seeds and results stay in sight while the panel is open.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QStringList>
#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "host/gui/controllers/AlgorithmController.h"
#include "host/gui/widgets/DisplayWidgetMulti.h"
#include "tests/host/app/window/SegPluginWindowTest.h"

using namespace Kalvenor;
using Testing::settle;

namespace {

struct SeedPanel {
    char const* menuEntry;
    char const* className;
};

void PrintTo(SeedPanel const& panel, std::ostream* out) {
    *out << panel.menuEntry;
}

class MainWindowSegmentationPanelsTest : public Testing::SegPluginWindowTest {
protected:
    void SetUp() override {
        SegPluginWindowTest::SetUp();
        if (!HasFatalFailure()) activate();
    }

    /// Opens the panel through its menu entry; null when the entry or the panel is missing.
    QWidget* open(SeedPanel const& seedPanel) {
        if (!chooseMenu({"Algorithms", "Segmentation", seedPanel.menuEntry})) return nullptr;
        settle();
        for (AlgorithmController* controller : window->controllers()) {
            auto* widget = dynamic_cast<QWidget*>(controller);
            if (widget && std::string(widget->metaObject()->className()) == seedPanel.className)
                return widget;
        }
        return nullptr;
    }

    /// How many pixels of the slice views carry the colour of `label` (its hue, clearly).
    int pixelsColouredAs(int label) const {
        int coloured = 0;
        for (InteractiveView* view : window->display()->views(DisplayWidgetMulti::SliceViews))
            coloured += SegPluginWindowTest::pixelsColouredAs(shownPixels(*view), label);
        return coloured;
    }
};

class MainWindowSeedPanelTest : public MainWindowSegmentationPanelsTest,
                                public ::testing::WithParamInterface<SeedPanel> {};

}  // namespace

TEST_P(MainWindowSeedPanelTest, ThePanelSelectsTheImageAloneAndShowsTheLabelMapItEdits) {
    ASSERT_EQ(window->selectedData().size(), 2) << "the sample comes selected with its label map";
    QWidget* panel = open(GetParam());
    ASSERT_NE(panel, nullptr);
    ASSERT_EQ(window->selectedData().size(), 1);
    EXPECT_EQ(window->selectedData()[0], &image());
    expectViewsShowTheLabels(1, DisplayWidgetMulti::SliceViews);
}

INSTANTIATE_TEST_SUITE_P(
    SeedPanels, MainWindowSeedPanelTest,
    ::testing::Values(SeedPanel{"Labeling", "Kalvenor::LabelingController"},
                      SeedPanel{"Interactive Segmentation", "Kalvenor::InteractiveSegmentationController"},
                      SeedPanel{"Graph-based Segmentation", "Kalvenor::GraphBasedSegmentationController"}),
    [](::testing::TestParamInfo<SeedPanel> const& info) {
        return std::string(info.param.className + std::string("Kalvenor::").size());
    });

TEST_F(MainWindowSegmentationPanelsTest, TheGraphBasedRunShowsItsContourInTheSliceViewsUntilCleared) {
    QWidget* panel = open({"Graph-based Segmentation", "Kalvenor::GraphBasedSegmentationController"});
    ASSERT_NE(panel, nullptr);
    auto* compute = panel->findChild<QPushButton*>("pushButtonCompute");
    auto* clear = panel->findChild<QPushButton*>("pushButtonClear");
    ASSERT_TRUE(compute && clear);
    int const contourBefore = pixelsColouredAs(255);

    click(*compute);
    std::vector<unsigned char> const values = labelValues();
    ASSERT_GT(std::count(values.begin(), values.end(), 255), 50) << "the run marks no contour";
    EXPECT_GT(pixelsColouredAs(255), contourBefore + 50) << "the contour of the run is not shown";
    // The thin seed lines crossed by the contour may leave no pixel well inside a label in the views
    // across the seed slice; what is shown must still be the label map as it is.
    expectViewsShowTheLabels(0, DisplayWidgetMulti::SliceViews);

    click(*clear);
    EXPECT_LT(pixelsColouredAs(255), contourBefore + 10) << "the cleared contour is still shown";
}
