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

/// A panel with a brush, and the button that takes it up and puts it down again.
struct BrushPanel {
    SeedPanel panel;
    char const* brushButton;
};

void PrintTo(BrushPanel const& panel, std::ostream* out) {
    *out << panel.panel.menuEntry;
}

class MainWindowBrushPanelTest : public MainWindowSegmentationPanelsTest,
                                 public ::testing::WithParamInterface<BrushPanel> {
protected:
    /// How many pixels of a picture are tinted: the grey volume is not, a label colour over it is.
    static int tinted(QImage const& picture) {
        int count = 0;
        for (int row = 0; row < picture.height(); ++row)
            for (int column = 0; column < picture.width(); ++column) {
                QRgb const pixel = picture.pixel(column, row);
                count +=
                    chroma(Eigen::Vector3d(qRed(pixel), qGreen(pixel), qBlue(pixel))).norm() > 12.0 ? 1 : 0;
            }
        return count;
    }
};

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

// For a volume the panel draws in the three slice views (the top row of the window: axial,
// coronal, sagittal); a stroke in the axial view shows in it and where it crosses the other two.
TEST_P(MainWindowBrushPanelTest, AStrokeShowsInEverySliceView) {
    QWidget* panel = open(GetParam().panel);
    ASSERT_NE(panel, nullptr);
    QPushButton* brush = nullptr;
    for (QPushButton* button : panel->findChildren<QPushButton*>())
        if (button->text() == GetParam().brushButton) brush = button;
    ASSERT_NE(brush, nullptr);
    std::vector<InteractiveView*> const sliceViews = window->display()->views(DisplayWidgetMulti::SliceViews);
    ASSERT_EQ(sliceViews.size(), 3u);
    std::vector<int> before;
    for (InteractiveView* view : sliceViews) before.push_back(tinted(shownPixels(*view)));

    // The coronal and sagittal planes go through the seed ball (voxel 20, 22 of slice 16): the
    // stroke crosses them between the ball and the ring around it, where nothing is labelled.
    click(*brush);
    userDrag(*sliceViews[0], Qt::LeftButton, Eigen::Vector3d(8, 40, 16), Eigen::Vector3d(40, 8, 16));
    // The brush put down again, its outline goes: what is left is the stroke.
    if (auto* stop = panel->findChild<QPushButton*>("pushButtonStop"); stop && stop->isEnabled())
        click(*stop);
    else
        click(*brush);
    settle();
    char const* const names[] = {"axial", "coronal", "sagittal"};
    for (std::size_t i = 0; i < sliceViews.size(); ++i)
        EXPECT_GT(tinted(shownPixels(*sliceViews[i])), before[i] + 20)
            << "the stroke does not show in the " << names[i] << " view";
}

INSTANTIATE_TEST_SUITE_P(
    BrushPanels, MainWindowBrushPanelTest,
    ::testing::Values(BrushPanel{{"Labeling", "Kalvenor::LabelingController"}, "Start"},
                      BrushPanel{{"Interactive Segmentation", "Kalvenor::InteractiveSegmentationController"},
                                 "Paint Object"}),
    [](::testing::TestParamInfo<BrushPanel> const& info) {
        return std::string(info.param.panel.className + std::string("Kalvenor::").size());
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
