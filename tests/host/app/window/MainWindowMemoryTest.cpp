// A run whose buffers would not fit into the memory the process can have is refused in the window as
// on the command line: chosen from the menu and computed from its panel, it fails with status 2,
// says why in an error line worded for the user, allocates nothing large and adds no data. So is a
// run whose thread the system would not start (a limit on the user's processes).
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <string>
#include <vector>

#include "host/app/window/MessageDock.h"
#include "host/core/log/Log.h"
#include "host/core/threading/ThreadStacks.h"
#include "host/core/util/MemoryBudget.h"
#include "host/gui/controllers/DefaultAlgorithmController.h"
#include "tests/host/app/window/SegPluginWindowTest.h"

using namespace Kalvenor;
using Testing::settle;

namespace {

class MainWindowMemoryTest : public Testing::SegPluginWindowTest {
protected:
    void SetUp() override {
        SegPluginWindowTest::SetUp();
        if (!HasFatalFailure()) activate();
    }
};

}  // namespace

TEST_F(MainWindowMemoryTest, ACrfRunOnALabelMapHolding255IsRefusedWithItsNeed) {
    // One voxel labelled 255 makes 256 classes: the sample's 64 x 64 x 32 voxels then need about
    // 270 MB of per-class buffers; the process is given 100 MB.
    auto& frame = dynamic_cast<TypedImage<unsigned char>&>(*labels().mem(-1));
    frame.pointer()[index({32, 32, 16})] = 255;
    labels().get(-1)->setDirtyMem();
    std::size_t const dataBefore = window->dataModel().getAll().size();
    MemoryBudget::ScopedCap const limit(100 * 1000 * 1000);
    Log::ScopedCapture log;

    ASSERT_TRUE(chooseMenu({"Algorithms", "Segmentation", "Convolutional CRF"}));
    ASSERT_FALSE(window->controllers().empty());
    auto* panel = dynamic_cast<DefaultAlgorithmController*>(window->controllers().back());
    ASSERT_NE(panel, nullptr);
    QPushButton* compute = panel->findChild<QPushButton*>("pushButtonCompute");
    ASSERT_NE(compute, nullptr);
    click(*compute);
    settle();

    EXPECT_EQ(panel->statusText().toStdString(), "Failed (status 2)");
    EXPECT_EQ(log.count("The convolutional CRF needs", Log::Error), 1);
    EXPECT_EQ(log.count("but the process can have 100 MB", Log::Error), 1);
    EXPECT_EQ(log.count("largest value, 255, makes 256 classes", Log::Error), 1);
    EXPECT_FALSE(log.contains("Memory allocation failed"));
    EXPECT_EQ(window->dataModel().getAll().size(), dataBefore);

    // The user sees the refusal in the window, not only in the terminal.
    window->messageDock()->showQueued();
    std::string const shown = window->messageDock()->messages()->toPlainText().toStdString();
    EXPECT_NE(shown.find("Error: The convolutional CRF needs"), std::string::npos) << shown;
    EXPECT_NE(shown.find("but the process can have 100 MB"), std::string::npos) << shown;
}

TEST_F(MainWindowMemoryTest, ARunWhoseThreadTheSystemRefusesFailsWithItsReasonAndTheWindowKeepsItsMaps) {
    // An unsaved change to the label map.
    auto& frame = dynamic_cast<TypedImage<unsigned char>&>(*labels().mem(-1));
    frame.pointer()[index({32, 32, 16})] = 7;
    labels().get(-1)->setDirtyMem();
    std::vector<unsigned char> const painted = labelValues();
    std::size_t const dataBefore = window->dataModel().getAll().size();

    ASSERT_TRUE(chooseMenu({"Algorithms", "Segmentation", "Watershed Segmentation"}));
    ASSERT_FALSE(window->controllers().empty());
    auto* panel = dynamic_cast<DefaultAlgorithmController*>(window->controllers().back());
    ASSERT_NE(panel, nullptr);
    QPushButton* compute = panel->findChild<QPushButton*>("pushButtonCompute");
    ASSERT_NE(compute, nullptr);
    std::string const reason =
        "Could not start the watershed's flooding thread: Resource temporarily unavailable";
    {
        // As a limit on the user's processes that the user has reached would.
        Threading::ThreadStacks::ScopedLimit const noThread(0);
        Log::ScopedCapture log;
        // Every run is refused alike, the second as the first.
        for (int run = 1; run <= 2; ++run) {
            click(*compute);
            settle();
            EXPECT_EQ(panel->statusText().toStdString(), "Failed (status 2)") << run;
            EXPECT_EQ(log.count(reason, Log::Error), run);
            window->messageDock()->showQueued();
            EXPECT_EQ(window->statusBar()->currentMessage().toStdString(), "Error: " + reason) << run;
        }
        EXPECT_TRUE(labelValues() == painted) << "the refused run changed the label map";
        EXPECT_EQ(window->dataModel().getAll().size(), dataBefore);
        EXPECT_TRUE(window->isVisible());
    }
    // With threads to start again, the run goes through.
    click(*compute);
    settle();
    EXPECT_EQ(panel->statusText().toStdString(), "Done");
    EXPECT_FALSE(labelValues() == painted);

    // Quit asks about the unsaved label map as ever; Discard closes the window.
    dialogs.answerMessage(1);
    ASSERT_TRUE(chooseMenu({"File", "Quit"}));
    EXPECT_FALSE(window->isVisible());
}
