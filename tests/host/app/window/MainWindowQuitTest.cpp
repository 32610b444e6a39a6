// Quitting the application as a user does, through File > Quit or the window's close button: a label
// map painted or segmented since it was opened, in the data list or kept by an open panel, is named in
// a question that saves it, discards it or keeps the window open.
#include <gtest/gtest.h>

#include <QDockWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QStringList>
#include <QWindow>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/data/model/DataList.h"
#include "host/gui/controllers/AlgorithmController.h"
#include "host/io/MetaImage.h"
#include "host/testing/TemporaryFolder.h"
#include "tests/host/app/window/SegPluginWindowTest.h"

using namespace Kalvenor;
using Testing::settle;

namespace {

/// The slice of the sample that holds the seeds; the axial view shows it.
constexpr int kSeedSlice = 16;

class MainWindowQuitTest : public Testing::SegPluginWindowTest {
protected:
    void SetUp() override {
        SegPluginWindowTest::SetUp();
        if (!HasFatalFailure()) activate();
    }

    /// Paints a stroke of label 1 with the Brush of the Tools menu, then switches it off.
    void paintWithTheBrush() {
        ASSERT_TRUE(chooseMenu({"Tools", "Brush"}));
        std::vector<unsigned char> const before = labelValues();
        userDrag(*window->display()->viewSlice(0), Qt::LeftButton, Eigen::Vector3d(10, 50, kSeedSlice),
                 Eigen::Vector3d(28, 50, kSeedSlice));
        ASSERT_TRUE(labelValues() != before) << "the stroke painted nothing";
        ASSERT_TRUE(chooseMenu({"Tools", "Brush"}));
        ASSERT_EQ(window->activeTool(), nullptr);
    }

    /// The open panel of this class, or null.
    AlgorithmController* panel(char const* className) const {
        for (AlgorithmController* controller : window->controllers()) {
            auto* widget = dynamic_cast<QWidget*>(controller);
            if (widget && std::string(widget->metaObject()->className()) == className) return controller;
        }
        return nullptr;
    }

    static QPushButton* button(AlgorithmController* panel, QString const& text) {
        for (QPushButton* candidate : dynamic_cast<QWidget*>(panel)->findChildren<QPushButton*>())
            if (candidate->text() == text) return candidate;
        return nullptr;
    }

    /// Clicks a button of a panel, scrolled into the panel's dock first.
    void clickInPanel(AlgorithmController* panel, QPushButton& button) {
        if (auto* scroll = qobject_cast<QScrollArea*>(window->dockOf(panel)->widget())) {
            scroll->ensureWidgetVisible(&button);
            settle();
        }
        click(button);
    }

    /// The values of the first frame of a label map; empty without one.
    static std::vector<unsigned char> valuesOf(SharedImageSet& labelMap) {
        auto const* frame = dynamic_cast<TypedImage<unsigned char> const*>(labelMap.mem(0));
        if (!frame) return {};
        return std::vector<unsigned char>(frame->pointer(), frame->pointer() + frame->elementCount());
    }

    /// The label map a panel keeps with unsaved work, as it is now; null when it keeps none.
    static SharedImageSet* heldLabelMap(AlgorithmController* panel) {
        std::vector<SharedImageSet*> const held = panel->unsavedLabelMaps();
        return held.size() == 1 ? held.front() : nullptr;
    }

    /// The questions the window asked so far.
    std::vector<GUI::ScriptedDialogs::Shown> questions() const {
        std::vector<GUI::ScriptedDialogs::Shown> asked;
        for (GUI::ScriptedDialogs::Shown const& shown : dialogs.shown())
            if (shown.kind == GUI::ScriptedDialogs::Kind::Message) asked.push_back(shown);
        return asked;
    }
};

}  // namespace

TEST_F(MainWindowQuitTest, QuittingWithoutChangesClosesAtOnce) {
    // A tool switched on and off, views drawn: nothing the user must save.
    ASSERT_TRUE(chooseMenu({"Tools", "Brush"}));
    ASSERT_TRUE(chooseMenu({"Tools", "Brush"}));
    settle();
    ASSERT_TRUE(chooseMenu({"File", "Quit"}));
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(questions().empty());
}

TEST_F(MainWindowQuitTest, APaintedLabelMapIsNamedAndCancelKeepsTheWindowThenDiscardCloses) {
    paintWithTheBrush();
    std::vector<unsigned char> const painted = labelValues();

    dialogs.answerMessage(2);  // Cancel
    ASSERT_TRUE(chooseMenu({"File", "Quit"}));
    ASSERT_EQ(questions().size(), 1u);
    GUI::ScriptedDialogs::Shown const question = questions().front();
    EXPECT_NE(question.text.find("\"Sample labels\""), std::string::npos) << question.text;
    EXPECT_EQ(question.buttons, (std::vector<std::string>{"Save", "Discard", "Cancel"}));
    EXPECT_TRUE(window->isVisible()) << "Cancel closed the window";
    EXPECT_TRUE(labelValues() == painted);

    dialogs.answerMessage(1);  // Discard
    ASSERT_TRUE(chooseMenu({"File", "Quit"}));
    EXPECT_EQ(questions().size(), 2u);
    EXPECT_FALSE(window->isVisible());
}

TEST_F(MainWindowQuitTest, ASegmentationAcceptedIntoTheLabelMapIsSavedWhereTheUserChooses) {
    ASSERT_TRUE(chooseMenu({"Algorithms", "Segmentation", "Watershed Segmentation"}));
    auto* form = dynamic_cast<QWidget*>(window->controllers().back());
    QPushButton* compute = form ? form->findChild<QPushButton*>("pushButtonCompute") : nullptr;
    ASSERT_NE(compute, nullptr);
    click(*compute);
    std::vector<unsigned char> const segmented = labelValues();

    Testing::TemporaryFolder const folder("quit-save");
    std::string const path = folder.path("labels.mhd");
    dialogs.answerMessage(0);  // Save
    dialogs.answerSaveFile(path);
    ASSERT_TRUE(chooseMenu({"File", "Quit"}));
    ASSERT_EQ(questions().size(), 1u);
    EXPECT_NE(questions().front().text.find("\"Sample labels\""), std::string::npos);
    EXPECT_FALSE(window->isVisible());

    std::unique_ptr<SharedImageSet> const saved = MetaImage::load(path);
    ASSERT_NE(saved, nullptr);
    auto const* frame = dynamic_cast<TypedImage<unsigned char> const*>(saved->mem(-1));
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(std::equal(segmented.begin(), segmented.end(), frame->pointer()));
}

TEST_F(MainWindowQuitTest, AnAcceptedInteractiveSegmentationOfTheImageAloneIsNamedAndSaved) {
    // The volume alone: the panel makes a label map of its own, which the data list does not hold.
    window->selectData(DataList({&image()}));
    ASSERT_TRUE(chooseMenu({"Algorithms", "Segmentation", "Interactive Segmentation"}));
    AlgorithmController* segmentation = panel("Kalvenor::InteractiveSegmentationController");
    ASSERT_NE(segmentation, nullptr);
    QPushButton* paintObject = button(segmentation, "Paint Object");
    QPushButton* paintBackground = button(segmentation, "Paint Background");
    QPushButton* run = button(segmentation, "Run Segmentation");
    QPushButton* accept = button(segmentation, "Accept Segmentation");
    ASSERT_TRUE(paintObject && paintBackground && run && accept);

    // Object seeds inside the first blob, background seeds around it; run, accept.
    InteractiveView& axial = *window->display()->viewSlice(0);
    Eigen::Vector3i const blob = SampleData::blobs().front().center;
    int const radius = SampleData::blobs().front().radius;
    Eigen::Vector3d const centre(blob.x(), blob.y(), kSeedSlice);
    clickInPanel(segmentation, *paintObject);
    userDrag(axial, Qt::LeftButton, centre - Eigen::Vector3d(2, 0, 0), centre + Eigen::Vector3d(2, 0, 0));
    clickInPanel(segmentation, *paintBackground);
    userDrag(axial, Qt::LeftButton, centre + Eigen::Vector3d(radius + 6, -radius, 0),
             centre + Eigen::Vector3d(radius + 6, radius, 0));
    clickInPanel(segmentation, *run);
    ASSERT_TRUE(accept->isVisible()) << "the run offers no accept";
    clickInPanel(segmentation, *accept);

    SharedImageSet* accepted = heldLabelMap(segmentation);
    ASSERT_NE(accepted, nullptr) << "the panel's accepted labels count as nothing to save";
    std::vector<unsigned char> const values = valuesOf(*accepted);
    ASSERT_EQ(values.size(), std::size_t(SampleData::dimensions().prod()));
    ASSERT_EQ(values[std::size_t(index({blob.x(), blob.y(), kSeedSlice}))], 1);
    ASSERT_EQ(values[std::size_t(index({blob.x() + radius + 4, blob.y(), kSeedSlice}))], 2);

    Testing::TemporaryFolder const folder("quit-save-panel");
    std::string const path = folder.path("accepted.mhd");
    dialogs.answerMessage(0);  // Save
    dialogs.answerSaveFile(path);
    ASSERT_TRUE(chooseMenu({"File", "Quit"}));
    ASSERT_EQ(questions().size(), 1u) << "the window closed without asking";
    EXPECT_NE(questions().front().text.find("\"Labels of Interactive Segmentation (Sample volume)\""),
              std::string::npos)
        << questions().front().text;
    EXPECT_EQ(dialogs.shown().back().kind, GUI::ScriptedDialogs::Kind::SaveFile);
    EXPECT_EQ(dialogs.shown().back().proposedName, "Labels of Interactive Segmentation (Sample volume).mhd");
    EXPECT_FALSE(window->isVisible());

    std::unique_ptr<SharedImageSet> const saved = MetaImage::load(path);
    ASSERT_NE(saved, nullptr);
    EXPECT_TRUE(valuesOf(*saved) == values) << "the file does not hold the accepted labels";
}

TEST_F(MainWindowQuitTest, TheCloseButtonNamesTheLabelingPanelsOwnLabelMapAndSavesItAfterACancel) {
    window->selectData(DataList({&image()}));
    ASSERT_TRUE(chooseMenu({"Algorithms", "Segmentation", "Labeling"}));
    AlgorithmController* labeling = panel("Kalvenor::LabelingController");
    ASSERT_NE(labeling, nullptr);
    QPushButton* start = button(labeling, "Start");
    QPushButton* stop = button(labeling, "Stop");
    ASSERT_TRUE(start && stop);
    EXPECT_EQ(heldLabelMap(labeling), nullptr) << "an untouched label map holds nothing to save";
    clickInPanel(labeling, *start);
    userDrag(*window->display()->viewSlice(0), Qt::LeftButton, Eigen::Vector3d(10, 50, kSeedSlice),
             Eigen::Vector3d(28, 50, kSeedSlice));
    clickInPanel(labeling, *stop);
    SharedImageSet* painted = heldLabelMap(labeling);
    ASSERT_NE(painted, nullptr) << "the panel's painted labels count as nothing to save";
    std::vector<unsigned char> const values = valuesOf(*painted);
    ASSERT_TRUE(std::any_of(values.begin(), values.end(), [](unsigned char v) { return v == 1; }));

    // The window system's close: Cancel keeps the window and the strokes.
    dialogs.answerMessage(2);
    window->windowHandle()->close();
    settle();
    ASSERT_EQ(questions().size(), 1u) << "the window closed without asking";
    EXPECT_NE(questions().front().text.find("\"Labels of Labeling (Sample volume)\""), std::string::npos)
        << questions().front().text;
    EXPECT_TRUE(window->isVisible()) << "Cancel closed the window";
    ASSERT_EQ(heldLabelMap(labeling), painted);
    EXPECT_TRUE(valuesOf(*painted) == values);

    Testing::TemporaryFolder const folder("quit-save-labeling");
    std::string const path = folder.path("painted.mhd");
    dialogs.answerMessage(0);
    dialogs.answerSaveFile(path);
    window->windowHandle()->close();
    settle();
    EXPECT_EQ(questions().size(), 2u);
    EXPECT_FALSE(window->isVisible());
    std::unique_ptr<SharedImageSet> const saved = MetaImage::load(path);
    ASSERT_NE(saved, nullptr);
    EXPECT_TRUE(valuesOf(*saved) == values) << "the file does not hold the painted labels";
}
