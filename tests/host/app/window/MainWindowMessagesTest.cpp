// What the application logs reaches the user in the window, as a user meets it: the reason a file
// cannot be opened after File > Open, the watershed tool's hint, logged on its worker thread after a
// stroke, Measuring's lengths, the graph-based segmentation's errors and the reason a run was
// refused, in the Messages list below the views (long lines read whole) and in the status bar.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextLayout>
#include <fstream>
#include <string>

#include "host/core/util/MemoryBudget.h"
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

namespace {

/// A file that cannot be opened, and why.
struct UnreadableFile {
    char const* name;
    char const* header;
    char const* reason;
};

std::ostream& operator<<(std::ostream& out, UnreadableFile const& file) {
    return out << file.name;
}

class MainWindowUnreadableFileTest : public MainWindowMessagesTest,
                                     public ::testing::WithParamInterface<UnreadableFile> {};

INSTANTIATE_TEST_SUITE_P(
    Files, MainWindowUnreadableFileTest,
    ::testing::Values(UnreadableFile{"broken.mhd", "ObjectType = Image\nNDims = 3\nDimSize = 4 4\n",
                                     "header has no ElementDataFile entry"},
                      UnreadableFile{"missing.mhd",
                                     "ObjectType = Image\nNDims = 3\nDimSize = 4 4 4\nElementType = "
                                     "MET_UCHAR\nElementDataFile = missing.raw\n",
                                     "data file 'missing.raw' not found"}));

}  // namespace

TEST_P(MainWindowUnreadableFileTest, WhyAFileCannotBeOpenedShowsInTheWindow) {
    Testing::TemporaryFolder const folder("window-messages");
    std::string const path = folder.path(GetParam().name);
    std::ofstream(path) << GetParam().header;
    dialogs.answerOpenFile(path);
    dialogs.answerMessage(0);
    ASSERT_TRUE(chooseMenu({"File", "Open..."}));

    // The window's warning, its line in the list and the status bar say why, as the reader's own
    // line does (marked as an error) in the list.
    std::string const said = "Cannot open the image " + path + ": " + GetParam().reason;
    ASSERT_EQ(dialogs.shown().back().title, "Open image");
    EXPECT_EQ(dialogs.shown().back().text, said);
    ASSERT_TRUE(deliverUntil([&] { return shownMessages().find(said) != std::string::npos; }))
        << shownMessages();
    EXPECT_NE(shownMessages().find(std::string(GetParam().name) + "': " + GetParam().reason),
              std::string::npos)
        << shownMessages();
    EXPECT_EQ(statusText(), "Error: " + said);
}

TEST_F(MainWindowMessagesTest, TheWatershedHintLoggedOnItsWorkerShowsUntilTheBackgroundSeedsArePainted) {
    ASSERT_TRUE(chooseMenu({"Tools", "Watershed"}));
    // A seed stroke without background seeds: the flooding stops and says what is missing.
    userDrag(*window->display()->viewSlice(0), Qt::LeftButton, Eigen::Vector3d(10, 50, kSeedSlice),
             Eigen::Vector3d(28, 50, kSeedSlice));
    std::string const hint = "The watershed needs background seeds (key B, then paint)";
    ASSERT_TRUE(deliverUntil([&] { return shownMessages().find(hint) != std::string::npos; }))
        << shownMessages();
    EXPECT_EQ(statusText(), hint);

    // Background seeds painted: the flooding goes through, and the hint leaves the status bar.
    pressKey(Qt::Key_B);
    userDrag(*window->display()->viewSlice(0), Qt::LeftButton, Eigen::Vector3d(4, 4, kSeedSlice),
             Eigen::Vector3d(60, 4, kSeedSlice));
    EXPECT_TRUE(deliverUntil([&] { return statusText() != hint; })) << "the hint stayed after the seeds";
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

TEST_F(MainWindowMessagesTest, ARefusedRunShowsItsReasonInTheStatusBarAndTheWholeLineInTheList) {
    // One voxel labelled 255 makes 256 classes, more than the 100 MB the process is given hold.
    auto& frame = dynamic_cast<TypedImage<unsigned char>&>(*labels().mem(-1));
    frame.pointer()[index({32, 32, 16})] = 255;
    labels().get(-1)->setDirtyMem();
    MemoryBudget::ScopedCap const limit(100 * 1000 * 1000);
    ASSERT_TRUE(chooseMenu({"Algorithms", "Segmentation", "Convolutional CRF"}));
    auto* panel = dynamic_cast<QWidget*>(window->controllers().back());
    auto* compute = panel ? panel->findChild<QPushButton*>("pushButtonCompute") : nullptr;
    ASSERT_NE(compute, nullptr);
    click(*compute);

    std::string const reason = "Error: The convolutional CRF needs";
    std::string const closing = "Execution of algorithm failed, returned status code: 2";
    ASSERT_TRUE(deliverUntil([&] { return shownMessages().find(closing) != std::string::npos; }))
        << shownMessages();
    // The list has the reason, then the runner's closing line; the status bar the reason, whole in
    // its tooltip.
    EXPECT_LT(shownMessages().find(reason), shownMessages().find(closing));
    EXPECT_EQ(statusText().rfind(reason, 0), 0u) << statusText();
    EXPECT_EQ(window->statusBar()->toolTip().toStdString(), statusText());

    // The reason's line is wider than the list: it wraps, and nothing lies beyond the list's right edge.
    auto* list = window->findChild<QPlainTextEdit*>("messages");
    ASSERT_NE(list, nullptr);
    QTextBlock const block = list->document()->find(QString::fromStdString(reason)).block();
    ASSERT_TRUE(block.isValid());
    ASSERT_GT(list->fontMetrics().horizontalAdvance(block.text()), list->viewport()->width())
        << "the line fits the list anyway; nothing to wrap";
    EXPECT_GT(block.layout()->lineCount(), 1);
    EXPECT_EQ(list->horizontalScrollBar()->maximum(), 0) << "part of the line lies beyond the list's edge";
}

TEST_F(MainWindowMessagesTest, FileSaveNamesTheImageItSavesProposesAFileNameAndConfirmsTheSave) {
    // The sample comes selected with its label map: File > Save writes the volume, and says so.
    ASSERT_EQ(window->selectedData().size(), 2);
    Testing::TemporaryFolder const folder("window-save");
    std::string const path = folder.path("volume.mhd");
    dialogs.answerSaveFile(path);
    ASSERT_TRUE(chooseMenu({"File", "Save..."}));
    ASSERT_FALSE(dialogs.shown().empty());
    EXPECT_EQ(dialogs.shown().back().title, "Save image \"Sample volume\"");
    EXPECT_EQ(dialogs.shown().back().proposedName, "Sample volume.mhd");

    std::string const saved = "Saved \"Sample volume\" to " + path;
    ASSERT_TRUE(deliverUntil([&] { return shownMessages().find(saved) != std::string::npos; }))
        << shownMessages();
    EXPECT_EQ(statusText(), saved);
}
