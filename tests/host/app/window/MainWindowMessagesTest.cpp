// What the application logs reaches the user in the window, as a user meets it: the reason a file
// cannot be opened after File > Open, the watershed tool's hint, logged on its worker thread after a
// stroke, Measuring's lengths and the graph-based segmentation's errors, in the Messages list below
// the views and in the status bar.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <fstream>
#include <string>

#include "host/data/image/TypedImage.h"
#include "host/data/model/DataList.h"
#include "host/gui/controllers/AlgorithmController.h"
#include "host/testing/TemporaryFolder.h"
#include "tests/host/app/window/SegPluginWindowTest.h"

using namespace Kalvenor;
using Testing::deliverUntil;

namespace {

/// The slice of the sample that holds the seeds; the axial view shows it.
constexpr int kSeedSlice = 16;

class MainWindowMessagesTest : public Testing::SegPluginWindowTest {
protected:
    void SetUp() override {
        SegPluginWindowTest::SetUp();
        if (!HasFatalFailure()) activate();
    }

    /// The window's list of messages as shown; empty when there is none.
    std::string shownMessages() const {
        auto* list = window->findChild<QPlainTextEdit*>("messages");
        return list && list->isVisible() ? list->toPlainText().toStdString() : std::string();
    }

    std::string statusText() const { return window->statusBar()->currentMessage().toStdString(); }
};

}  // namespace

TEST_F(MainWindowMessagesTest, WhyAFileCannotBeOpenedShowsInTheWindow) {
    Testing::TemporaryFolder const folder("window-messages");
    std::string const path = folder.path("broken.mhd");
    std::ofstream(path) << "ObjectType = Image\nNDims = 3\nDimSize = 4 4\n";
    dialogs.answerOpenFile(path);
    dialogs.answerMessage(0);
    ASSERT_TRUE(chooseMenu({"File", "Open..."}));
    ASSERT_EQ(dialogs.shown().back().title, "Open image");

    // The reason is the reader's own line, marked as an error.
    ASSERT_TRUE(deliverUntil([&] { return shownMessages().find("broken.mhd'") != std::string::npos; }))
        << shownMessages();
    EXPECT_NE(shownMessages().find("Error: "), std::string::npos);
    EXPECT_NE(shownMessages().find("Cannot open the image " + path), std::string::npos);
}

TEST_F(MainWindowMessagesTest, TheWatershedHintLoggedOnItsWorkerShowsInTheStatusBarAndTheList) {
    ASSERT_TRUE(chooseMenu({"Tools", "Watershed"}));
    // A seed stroke without background seeds: the flooding stops and says what is missing.
    userDrag(*window->display()->viewSlice(0), Qt::LeftButton, Eigen::Vector3d(10, 50, kSeedSlice),
             Eigen::Vector3d(28, 50, kSeedSlice));
    std::string const hint = "The watershed needs background seeds (key B, then paint)";
    ASSERT_TRUE(deliverUntil([&] { return shownMessages().find(hint) != std::string::npos; }))
        << shownMessages();
    EXPECT_EQ(statusText(), hint);
}

TEST_F(MainWindowMessagesTest, MeasuringsLengthsShowInTheWindow) {
    window->selectData(DataList({&image()}));
    ASSERT_TRUE(chooseMenu({"Algorithms", "Segmentation", "Measuring"}));
    auto* panel = dynamic_cast<QWidget*>(window->controllers().back());
    ASSERT_NE(panel, nullptr);
    auto* mode = panel->findChild<QComboBox*>("comboBoxMode");
    auto* compute = panel->findChild<QPushButton*>("pushButtonCompute");
    ASSERT_TRUE(mode && compute);
    // The sample's blobs cut the slice the views show in discs.
    mode->setCurrentIndex(4);
    click(*compute);

    ASSERT_TRUE(deliverUntil([&] { return shownMessages().find(" mm (diameter ") != std::string::npos; }))
        << shownMessages();
    EXPECT_NE(statusText().find("Circle center "), std::string::npos) << statusText();
}

TEST_F(MainWindowMessagesTest, TheGraphBasedSegmentationSaysWhenNoLevelHoldsBothSeedLabels) {
    // Only the object's seeds are left.
    auto& frame = dynamic_cast<TypedImage<unsigned char>&>(*labels().mem(-1));
    std::replace(frame.pointer(), frame.pointer() + SampleData::dimensions().prod(), (unsigned char)2,
                 (unsigned char)0);
    labels().get(-1)->setDirtyMem();
    ASSERT_TRUE(chooseMenu({"Algorithms", "Segmentation", "Graph-based Segmentation"}));
    auto* panel = dynamic_cast<QWidget*>(window->controllers().back());
    auto* compute = panel ? panel->findChild<QPushButton*>("pushButtonCompute") : nullptr;
    ASSERT_NE(compute, nullptr);
    click(*compute);

    std::string const reason = "The minimum level is too high - no seeds were available";
    ASSERT_TRUE(deliverUntil([&] { return shownMessages().find("Error: " + reason) != std::string::npos; }))
        << shownMessages();
}
