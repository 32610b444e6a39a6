// Accepting a segmentation in the application, as a user does, with seeds in one or two slices of
// the sample volume: the run's contour then covers every inside seed, and the preparation that
// comes before an accept crops to the outside seeds alone. Every way of accepting keeps the object
// of the run it accepts, exactly the voxels of that run's crop box where its probability is at
// least 0.5, on the sample's label map and on a panel's own one, for both Interactive Segmentation
// variants and for Graph-based Segmentation's "Set As Label"; Ctrl+Z takes an "Accept && Segment
// New Object" back, object label included; a second run without painting says why it cannot
// run; and a later run cancelled with its progress dialog's Cancel leaves the result shown, which
// "Accept Segmentation" then keeps.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDockWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/app/window/WindowProgress.h"
#include "host/core/log/Log.h"
#include "host/core/properties/Properties.h"
#include "host/data/algorithm/Algorithm.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/data/model/DataList.h"
#include "host/data/model/OwningDataList.h"
#include "host/gui/controllers/AlgorithmController.h"
#include "tests/host/app/window/SegPluginWindowTest.h"
#include "tests/segmentation/randomwalker/RandomWalkerFixtures.h"

using namespace Kalvenor;
using Testing::settle;

namespace {

/// The middle slice of the sample, which holds its seed ring; the axial view shows it.
constexpr int kSeedSlice = 16;

/// A run's result as the run left it: its probability map and its crop box.
struct RunResult {
    std::unique_ptr<SharedImageSet> probability;
    Eigen::Vector3i offset = Eigen::Vector3i::Zero(), size = Eigen::Vector3i::Zero();

    /// What accepting it burns into a map holding no earlier object (see `acceptedObject`).
    std::vector<unsigned char> accepted(int object) const {
        return Testing::acceptedObject(static_cast<TypedImage<float> const&>(*probability->mem(0)), offset,
                                       size, object);
    }
};

class MainWindowAcceptSegmentationTest : public Testing::SegPluginWindowTest {
protected:
    void SetUp() override {
        SegPluginWindowTest::SetUp();
        if (!HasFatalFailure()) activate();
    }

    /// Seeds in `slices` slices from the middle one on, written into the sample's label map as a
    /// file of them would hold them: the sample's inside seeds of its middle slice (label 1) and its
    /// outside seeds there at x >= 28 only, on one side of the object (label 2).
    void seedTheSampleMap(int slices) {
        std::unique_ptr<SharedImageSet> const sample = SampleData::labels();
        auto const& seeds = dynamic_cast<TypedImage<unsigned char> const&>(*sample->mem(0));
        auto& values = dynamic_cast<TypedImage<unsigned char>&>(*labels().mem(0));
        Eigen::Vector3i const size = SampleData::dimensions();
        std::fill(values.pointer(), values.pointer() + size.prod(), (unsigned char)0);
        for (int z = kSeedSlice; z < kSeedSlice + slices; ++z)
            for (int y = 0; y < size.y(); ++y)
                for (int x = 0; x < size.x(); ++x) {
                    unsigned char const seed = seeds.value(x, y, kSeedSlice);
                    if (seed == 1 || (seed == 2 && x >= 28)) values.setValue(seed, x, y, z);
                }
        labels().get(0)->setDirtyMem();
    }

    /// Opens a panel of the Segmentation menu on the selection; null when it did not open.
    AlgorithmController* open(QString const& entry) {
        if (!chooseMenu({"Algorithms", "Segmentation", entry}) || window->controllers().empty())
            return nullptr;
        return window->controllers().back();
    }

    /// Presses and releases the left button over a voxel of a view: one dab of a brush.
    void dab(InteractiveView& view, Eigen::Vector3d const& voxel) {
        QWindow* handle = window->windowHandle();
        QTest::mouseMove(handle, windowPositionOf(view, voxel));
        QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, windowPositionOf(view, voxel));
        QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, windowPositionOf(view, voxel));
        settle();
    }

    /// Paints seeds with an Interactive Segmentation panel's brush, made small, in `slices` slices
    /// from the middle one on: a dab of the object at the first blob's centre and a slanted stroke
    /// of the background beside the blob, from x = 32 to 36 (a crop box of the background seeds
    /// alone is no single row). The space key swaps the two; the brush stays on (a run switches it
    /// off), and the axial view stays on the last slice.
    void paintSeeds(AlgorithmController* segmentation, int slices) {
        QPushButton* paintObject = button(segmentation, "Paint Object");
        QPushButton* paintBackground = button(segmentation, "Paint Background");
        auto* size = dynamic_cast<QWidget*>(segmentation)->findChild<QSpinBox*>("spinBoxSize");
        ASSERT_TRUE(paintObject && paintBackground && size);
        size->setValue(3);
        InteractiveView& axial = *window->display()->viewSlice(0);
        Eigen::Vector3i const blob = SampleData::blobs().front().center;
        clickInPanel(segmentation, *paintObject);
        for (int z = kSeedSlice; z < kSeedSlice + slices; ++z) {
            ASSERT_NO_FATAL_FAILURE(showSlice(z));
            if (z != kSeedSlice) pressKey(Qt::Key_Space);
            ASSERT_TRUE(paintObject->isChecked());
            dab(axial, Eigen::Vector3d(blob.x(), blob.y(), z));
            pressKey(Qt::Key_Space);
            ASSERT_TRUE(paintBackground->isChecked());
            userDrag(axial, Qt::LeftButton, Eigen::Vector3d(32, blob.y() - 12, z),
                     Eigen::Vector3d(36, blob.y() + 12, z));
        }
    }

    /// The label map a panel made for itself, while it holds work not exported.
    static SharedImageSet* ownMap(AlgorithmController* panel) {
        std::vector<SharedImageSet*> const maps = panel->unsavedLabelMaps();
        return maps.empty() ? nullptr : maps.front();
    }

    static std::vector<unsigned char> valuesOf(SharedImageSet& map) {
        auto const& frame = dynamic_cast<TypedImage<unsigned char> const&>(*map.mem(-1));
        return std::vector<unsigned char>(frame.pointer(), frame.pointer() + frame.elementCount());
    }

    /// The slices of `values` (the sample's grid) that hold label `label`.
    static std::vector<int> slicesHolding(std::vector<unsigned char> const& values, unsigned char label) {
        Eigen::Vector3i const size = SampleData::dimensions();
        std::vector<int> slices;
        for (int z = 0; z < size.z(); ++z) {
            auto const first = values.begin() + std::ptrdiff_t(z) * size.x() * size.y();
            if (std::find(first, first + size.x() * size.y(), label) != first + size.x() * size.y())
                slices.push_back(z);
        }
        return slices;
    }

    /// Clicks `run` of a panel whose algorithm hands out its probability map and reports its crop
    /// box ("Export Probability", "Verbose"); the result of that run as it ended.
    RunResult runAndKeepTheResult(AlgorithmController* panel, QPushButton& run) {
        Algorithm* algorithm = window->algorithmOf(panel);
        RunResult result;
        if (!algorithm) return result;
        Properties const settings{{"Export Probability", true}, {"Verbose", true}};
        algorithm->configure(&settings);
        Log::ScopedCapture log;
        clickInPanel(panel, run);
        lastCropBox(log, result.offset, result.size);
        OwningDataList output = algorithm->takeOutput();
        result.probability = output.extractFirstImage(0, 0);
        return result;
    }

    /// The crop box of the last preparation that `log` holds (a panel's algorithm reports it with
    /// "Verbose"); false when it holds none.
    static bool lastCropBox(Log::ScopedCapture const& log, Eigen::Vector3i& offset, Eigen::Vector3i& size) {
        bool found = false;
        for (Log::Entry const& entry : log.entries()) {
            Eigen::Vector3i o, s;
            if (std::sscanf(entry.text.c_str(), "Cropping offset [%d %d %d], size [%d %d %d]", &o.x(), &o.y(),
                            &o.z(), &s.x(), &s.y(), &s.z()) == 6) {
                offset = o, size = s, found = true;
            }
        }
        return found;
    }

    /// Clicks a button that accepts the run's result, and checks that the preparation before the
    /// accept cropped elsewhere than `run` did: away from the object, since the run's contour
    /// covers every inside seed.
    void clickToAccept(AlgorithmController* panel, QPushButton& accept, RunResult const& run) {
        Log::ScopedCapture log;
        clickInPanel(panel, accept);
        Eigen::Vector3i offset, size;
        ASSERT_TRUE(lastCropBox(log, offset, size)) << "the accept prepared no crop";
        ASSERT_TRUE(offset != run.offset || size != run.size) << "the accept's crop box is the run's";
    }

    /// Clicks `run` and, as soon as the run's progress dialog shows, its Cancel, through the window
    /// system; whether Cancel was clicked.
    bool runAndCancel(AlgorithmController* panel, QPushButton& run) {
        auto* progress = dynamic_cast<WindowProgress*>(window->progress());
        if (!progress) return false;
        bool clicked = false;
        QTimer watcher;
        watcher.setInterval(0);
        QObject::connect(&watcher, &QTimer::timeout, [&] {
            QDialog* dialog = progress->dialog();
            auto* cancel = dialog && dialog->isVisible()
                               ? dialog->findChild<QPushButton*>("runProgressCancel")
                               : nullptr;
            if (clicked || !cancel || !cancel->isEnabled()) return;
            clicked = true;
            QTest::mouseClick(dialog->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                              cancel->mapTo(dialog, cancel->rect().center()));
        });
        watcher.start();
        clickInPanel(panel, run);
        watcher.stop();
        settle();
        return clicked;
    }

    std::string shownMessages() const {
        auto* list = window->findChild<QPlainTextEdit*>("messages");
        return list ? list->toPlainText().toStdString() : std::string();
    }
};

/// An Interactive Segmentation variant on the sample's label map or on a map of its own.
struct Setting {
    char const* entry;
    bool givenMap;
};

std::ostream& operator<<(std::ostream& out, Setting const& setting) {
    return out << setting.entry
               << (setting.givenMap ? " on the sample's label map" : " on its own label map");
}

class MainWindowAcceptInteractiveTest : public MainWindowAcceptSegmentationTest,
                                        public ::testing::WithParamInterface<Setting> {
protected:
    /// Opens the panel of the setting, seeds `slices` slices and runs it: the run's result, with
    /// the panel and its label map. Fails (fatally) when the seeds or the run are not as meant.
    struct Opened {
        AlgorithmController* panel = nullptr;
        SharedImageSet* map = nullptr;
        RunResult run;
        std::vector<unsigned char> afterRun;
    };
    void openSeedAndRun(int slices, Opened& opened) {
        if (GetParam().givenMap) {
            seedTheSampleMap(slices);
            window->selectData(DataList({&image(), &labels()}));
        } else {
            window->selectData(DataList({&image()}));
        }
        opened.panel = open(GetParam().entry);
        ASSERT_NE(opened.panel, nullptr);
        if (!GetParam().givenMap) {
            ASSERT_NO_FATAL_FAILURE(paintSeeds(opened.panel, slices));
        }
        opened.map = GetParam().givenMap ? &labels() : ownMap(opened.panel);
        ASSERT_NE(opened.map, nullptr);
        std::vector<int> seedSlices;
        for (int z = kSeedSlice; z < kSeedSlice + slices; ++z) seedSlices.push_back(z);
        ASSERT_EQ(slicesHolding(valuesOf(*opened.map), 1), seedSlices);
        ASSERT_EQ(slicesHolding(valuesOf(*opened.map), 2), seedSlices);

        QPushButton* run = button(opened.panel, "Run Segmentation");
        ASSERT_NE(run, nullptr);
        opened.run = runAndKeepTheResult(opened.panel, *run);
        ASSERT_TRUE(opened.run.probability) << "the run gave no result";
        ASSERT_EQ(opened.run.size.z(), slices) << "no crop box of the seeds' slices was reported";
        ASSERT_TRUE(button(opened.panel, "Accept Segmentation")->isVisible()) << "the run offers no accept";
        opened.afterRun = valuesOf(*opened.map);
        ASSERT_TRUE(slicesHolding(opened.afterRun, 1).empty())
            << "the run's contour left inside seeds: the accept would find them";
        std::vector<unsigned char> const object = opened.run.accepted(1);
        ASSERT_GT(std::count(object.begin(), object.end(), 1), 50 * slices) << "the run found no object";
    }

    static void expectTheObject(std::vector<unsigned char> const& accepted,
                                std::vector<unsigned char> const& expected) {
        EXPECT_EQ(std::count(accepted.begin(), accepted.end(), 1),
                  std::count(expected.begin(), expected.end(), 1))
            << "voxels of the accepted object";
        EXPECT_TRUE(accepted == expected) << "the accepted object is not the run's";
    }
};

INSTANTIATE_TEST_SUITE_P(Panels, MainWindowAcceptInteractiveTest,
                         ::testing::Values(Setting{"Interactive Segmentation", true},
                                           Setting{"Interactive Segmentation", false},
                                           Setting{"Interactive Watershed Segmentation", true},
                                           Setting{"Interactive Watershed Segmentation", false}),
                         [](::testing::TestParamInfo<Setting> const& info) {
                             bool const watershed =
                                 std::string(info.param.entry).find("Watershed") != std::string::npos;
                             std::string const variant = watershed ? "Watershed" : "RandomWalker";
                             return variant + (info.param.givenMap ? "OnTheSampleMap" : "OnItsOwnMap");
                         });

}  // namespace

TEST_P(MainWindowAcceptInteractiveTest, AcceptKeepsTheObjectOfASingleSliceRunAndCtrlZTakesItBack) {
    Opened opened;
    ASSERT_NO_FATAL_FAILURE(openSeedAndRun(1, opened));
    ASSERT_NO_FATAL_FAILURE(
        clickToAccept(opened.panel, *button(opened.panel, "Accept Segmentation"), opened.run));
    expectTheObject(valuesOf(*opened.map), opened.run.accepted(1));

    ASSERT_TRUE(window->undoAction()->isEnabled());
    pressKey(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(valuesOf(*opened.map) == opened.afterRun) << "Ctrl+Z did not take the accept back";
}

// "Accept && Segment New Object" frees the background seeds and moves on to label 2; Ctrl+Z takes
// all of it back at once: the map as the run left it, and the brush's "Paint Object" paints 1 again.
TEST_P(MainWindowAcceptInteractiveTest,
       AcceptAndSegmentNewObjectKeepsTheObjectOfATwoSliceRunAndCtrlZTakesItBack) {
    Opened opened;
    ASSERT_NO_FATAL_FAILURE(openSeedAndRun(2, opened));
    ASSERT_NO_FATAL_FAILURE(
        clickToAccept(opened.panel, *button(opened.panel, "Accept && Segment New Object"), opened.run));
    std::vector<unsigned char> expected = opened.run.accepted(1);
    std::replace(expected.begin(), expected.end(), (unsigned char)2, (unsigned char)0);
    expectTheObject(valuesOf(*opened.map), expected);

    EXPECT_TRUE(window->undoAction()->isEnabled()) << "Edit > Undo is not offered";
    pressKey(Qt::Key_Z, Qt::ControlModifier);
    std::vector<unsigned char> const undone = valuesOf(*opened.map);
    EXPECT_TRUE(undone == opened.afterRun) << "Ctrl+Z did not take the accept back";
    EXPECT_FALSE(window->undoAction()->isEnabled());

    // The object label is 1 again: "Paint Object" paints 1, in a free corner of the slice shown.
    clickInPanel(opened.panel, *button(opened.panel, "Paint Object"));
    int const slice = currentSlice();
    dab(*window->display()->viewSlice(0), Eigen::Vector3d(56, 54, slice));
    std::vector<unsigned char> const painted = valuesOf(*opened.map);
    EXPECT_EQ(painted[std::size_t(index({56, 54, slice}))], 1) << "the object label stayed 2";
}

// "Export as Label Map" answered "Accept and Export Label Map": the exported map (the panel's own)
// or the map itself (the sample's, already in the data list) holds the run's object.
TEST_P(MainWindowAcceptInteractiveTest, ExportAcceptedKeepsTheObjectOfASingleSliceRun) {
    Opened opened;
    ASSERT_NO_FATAL_FAILURE(openSeedAndRun(1, opened));
    dialogs.answerMessage(0);
    ASSERT_NO_FATAL_FAILURE(
        clickToAccept(opened.panel, *button(opened.panel, "Export as Label Map"), opened.run));
    ASSERT_EQ(dialogs.shown().back().buttons.front(), "Accept and Export Label Map");
    SharedImageSet* exported = &labels();
    if (!GetParam().givenMap) {
        exported = nullptr;
        for (Data* data : window->dataModel().getAll())
            if (data->name() == "Labels") exported = dynamic_cast<SharedImageSet*>(data);
        ASSERT_NE(exported, nullptr) << "no label map was exported";
    }
    expectTheObject(valuesOf(*exported), opened.run.accepted(1));
}

// Graph-based Segmentation: a second "Compute" after a run on seeds in one slice finds no inside
// seed (the contour covers them) and ends without a result; "Set As Label" then burns in the first
// run's object.
TEST_F(MainWindowAcceptSegmentationTest, SetAsLabelAfterAComputeWithoutResultKeepsTheFirstRunsObject) {
    seedTheSampleMap(1);
    window->selectData(DataList({&image(), &labels()}));
    AlgorithmController* panel = open("Graph-based Segmentation");
    ASSERT_NE(panel, nullptr);
    QPushButton* compute = dynamic_cast<QWidget*>(panel)->findChild<QPushButton*>("pushButtonCompute");
    QPushButton* setLabel = dynamic_cast<QWidget*>(panel)->findChild<QPushButton*>("pushButtonSetLabel");
    ASSERT_TRUE(compute && setLabel);
    RunResult const first = runAndKeepTheResult(panel, *compute);
    ASSERT_TRUE(first.probability);
    ASSERT_EQ(first.size.z(), 1);
    std::vector<unsigned char> const expected = first.accepted(1);
    ASSERT_GT(std::count(expected.begin(), expected.end(), 1), 50);

    {
        Log::ScopedCapture log;
        clickInPanel(panel, *compute);
        Eigen::Vector3i offset, size;
        ASSERT_TRUE(lastCropBox(log, offset, size)) << "the second run prepared no crop";
        ASSERT_TRUE(offset != first.offset || size != first.size) << "the second run cropped as the first";
    }
    ASSERT_TRUE(Testing::deliverUntil([&] {
        return shownMessages().find("Error: Error in graph segmentation") != std::string::npos;
    })) << shownMessages();
    clickInPanel(panel, *setLabel);
    std::vector<unsigned char> const accepted = labelValues();
    EXPECT_EQ(std::count(accepted.begin(), accepted.end(), 1),
              std::count(expected.begin(), expected.end(), 1));
    EXPECT_TRUE(accepted == expected) << "\"Set As Label\" did not keep the first run's object";
}

// A second "Run Segmentation" without painting: the usual line, then why and what to do, in the
// Messages list and, last, in the status bar.
TEST_F(MainWindowAcceptSegmentationTest, ASecondRunSaysTheContourCoversTheInsideSeeds) {
    seedTheSampleMap(1);
    window->selectData(DataList({&image(), &labels()}));
    AlgorithmController* panel = open("Interactive Segmentation");
    ASSERT_NE(panel, nullptr);
    QPushButton* run = button(panel, "Run Segmentation");
    ASSERT_NE(run, nullptr);
    clickInPanel(panel, *run);
    ASSERT_TRUE(button(panel, "Accept Segmentation")->isVisible());
    std::vector<unsigned char> const afterRun = labelValues();

    clickInPanel(panel, *run);
    std::string const missing =
        "Warning: You must define both inside and outside labels before refining the segmentation.";
    std::string const covered =
        "Warning: The last run's contour covers the inside seeds: accept the result, or paint inside seeds "
        "again.";
    ASSERT_TRUE(Testing::deliverUntil([&] { return shownMessages().find(covered) != std::string::npos; }))
        << shownMessages();
    std::string const shown = shownMessages();
    EXPECT_LT(shown.rfind(missing), shown.rfind(covered));
    EXPECT_EQ(window->statusBar()->currentMessage().toStdString(), covered);
    EXPECT_TRUE(labelValues() == afterRun) << "something ran";
}

/// The random-walker panel on the sample's label map (true) or on a map of its own (false).
class MainWindowAcceptAfterACancelTest : public MainWindowAcceptSegmentationTest,
                                         public ::testing::WithParamInterface<bool> {};

INSTANTIATE_TEST_SUITE_P(Maps, MainWindowAcceptAfterACancelTest, ::testing::Values(true, false),
                         [](::testing::TestParamInfo<bool> const& info) {
                             return info.param ? "OnTheSampleMap" : "OnItsOwnMap";
                         });

// A run, then the seeds painted again and a second run cancelled with its dialog's Cancel: the
// status bar says so, the first run's result stays offered, and "Accept Segmentation" keeps the
// first run's object.
TEST_P(MainWindowAcceptAfterACancelTest, AcceptAfterACancelledRunKeepsTheObjectShown) {
    bool const givenMap = GetParam();
    if (givenMap) {
        seedTheSampleMap(1);
        window->selectData(DataList({&image(), &labels()}));
    } else {
        window->selectData(DataList({&image()}));
    }
    AlgorithmController* panel = open("Interactive Segmentation");
    ASSERT_NE(panel, nullptr);
    if (!givenMap) {
        ASSERT_NO_FATAL_FAILURE(paintSeeds(panel, 1));
    }
    SharedImageSet* map = givenMap ? &labels() : ownMap(panel);
    ASSERT_NE(map, nullptr);
    QPushButton* run = button(panel, "Run Segmentation");
    QPushButton* accept = button(panel, "Accept Segmentation");
    ASSERT_TRUE(run && accept);
    RunResult const first = runAndKeepTheResult(panel, *run);
    ASSERT_TRUE(first.probability) << "the run gave no result";
    std::vector<unsigned char> const expected = first.accepted(1);
    ASSERT_GT(std::count(expected.begin(), expected.end(), 1), 50) << "the run found no object";

    // The run's contour covers the inside seeds: the user paints them again and runs once more.
    ASSERT_NO_FATAL_FAILURE(paintSeeds(panel, 1));
    ASSERT_TRUE(runAndCancel(panel, *run)) << "no progress dialog to cancel";
    ASSERT_EQ(window->statusBar()->currentMessage().toStdString(), "Interactive Segmentation was cancelled");
    ASSERT_TRUE(accept->isVisible()) << "the first run's result is no longer offered";

    clickInPanel(panel, *accept);
    std::vector<unsigned char> const accepted = valuesOf(*map);
    EXPECT_EQ(std::count(accepted.begin(), accepted.end(), 1),
              std::count(expected.begin(), expected.end(), 1))
        << "voxels of the accepted object";
    EXPECT_TRUE(accepted == expected) << "the accepted object is not the first run's";
    EXPECT_FALSE(accept->isVisible());
}
