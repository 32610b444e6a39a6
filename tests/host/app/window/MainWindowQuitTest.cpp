// Quitting the application as a user does, through File > Quit: a label map painted or segmented
// since it was opened is named in a question that saves it, discards it or keeps the window open.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QStringList>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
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
