// Quitting the application as a user does, through File > Quit or the window's close button: a label
// map painted or segmented since it was opened, in the data list or kept by an open panel, is named in
// a question that saves it, discards it or keeps the window open. A panel's unsaved work is not lost
// when the panel goes first: closing its dock asks the same, and a panel closed with its data leaves
// its work to that question. A panel's map is saved as the panel exports it. The contour an
// Interactive or Graph-based Segmentation run draws into the label map never reaches a file: a label
// map of the data list keeps what the contour covers, and gets it back wherever the contour leaves it.
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <QDialog>
#include <QPushButton>
#include <QStringList>
#include <QTableWidget>
#include <QWindow>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <ostream>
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

    /// Opens a panel of the Segmentation menu on the volume alone, so that it makes a label map of
    /// its own; the open panel of this class, or null.
    AlgorithmController* openOnTheVolumeAlone(QString const& entry, char const* className) {
        window->selectData(DataList({&image()}));
        if (!chooseMenu({"Algorithms", "Segmentation", entry})) return nullptr;
        return panel(className);
    }

    /// Paints a stroke of label 1 with a Labeling panel's brush: "Start", a drag, "Stop".
    void paintWithLabeling(AlgorithmController* labeling) {
        QPushButton* start = button(labeling, "Start");
        QPushButton* stop = button(labeling, "Stop");
        ASSERT_TRUE(start && stop);
        clickInPanel(labeling, *start);
        userDrag(*window->display()->viewSlice(0), Qt::LeftButton, Eigen::Vector3d(10, 50, kSeedSlice),
                 Eigen::Vector3d(28, 50, kSeedSlice));
        clickInPanel(labeling, *stop);
    }

    /// Paints object seeds inside the first blob and background seeds around it with an Interactive
    /// Segmentation panel's brush, and runs it; the result is not accepted.
    void segmentTheFirstBlob(AlgorithmController* segmentation) {
        ASSERT_NO_FATAL_FAILURE(paintSeedsAroundTheFirstBlob(segmentation));
        QPushButton* accept = button(segmentation, "Accept Segmentation");
        ASSERT_NE(accept, nullptr);
        clickInPanel(segmentation, *button(segmentation, "Run Segmentation"));
        ASSERT_TRUE(accept->isVisible()) << "the run offers no accept";
    }

    /// Paints object seeds inside the first blob and background seeds around it with an Interactive
    /// Segmentation panel's brush.
    void paintSeedsAroundTheFirstBlob(AlgorithmController* segmentation) {
        QPushButton* paintObject = button(segmentation, "Paint Object");
        QPushButton* paintBackground = button(segmentation, "Paint Background");
        ASSERT_TRUE(paintObject && paintBackground && button(segmentation, "Run Segmentation"));
        InteractiveView& axial = *window->display()->viewSlice(0);
        Eigen::Vector3i const blob = SampleData::blobs().front().center;
        int const radius = SampleData::blobs().front().radius;
        Eigen::Vector3d const centre(blob.x(), blob.y(), kSeedSlice);
        clickInPanel(segmentation, *paintObject);
        userDrag(axial, Qt::LeftButton, centre - Eigen::Vector3d(2, 0, 0), centre + Eigen::Vector3d(2, 0, 0));
        clickInPanel(segmentation, *paintBackground);
        userDrag(axial, Qt::LeftButton, centre + Eigen::Vector3d(radius + 6, -radius, 0),
                 centre + Eigen::Vector3d(radius + 6, radius, 0));
    }

    /// `segmentTheFirstBlob`, then "Accept Segmentation".
    void segmentAndAcceptTheFirstBlob(AlgorithmController* segmentation) {
        segmentTheFirstBlob(segmentation);
        if (HasFatalFailure()) return;
        clickInPanel(segmentation, *button(segmentation, "Accept Segmentation"));
    }

    bool isOpen(AlgorithmController* panel) const {
        std::vector<AlgorithmController*> const open = window->controllers();
        return std::find(open.begin(), open.end(), panel) != open.end();
    }

    /// The values of the first frame of the label map in a file; empty when it cannot be read.
    static std::vector<unsigned char> savedValues(std::string const& path) {
        std::unique_ptr<SharedImageSet> const saved = MetaImage::load(path);
        return saved ? valuesOf(*saved) : std::vector<unsigned char>();
    }

    /// The open panel of this class, or null.
    AlgorithmController* panel(char const* className) const {
        for (AlgorithmController* controller : window->controllers()) {
            auto* widget = dynamic_cast<QWidget*>(controller);
            if (widget && std::string(widget->metaObject()->className()) == className) return controller;
        }
        return nullptr;
    }

    /// The values of the first frame of a label map; empty without one.
    static std::vector<unsigned char> valuesOf(SharedImageSet& labelMap) {
        auto const* frame = dynamic_cast<TypedImage<unsigned char> const*>(labelMap.mem(0));
        if (!frame) return {};
        return std::vector<unsigned char>(frame->pointer(), frame->pointer() + frame->elementCount());
    }

    /// `values` with 0 where a run drew its contour (255), except at the element `kept` (when given).
    static std::vector<unsigned char> withoutContour(std::vector<unsigned char> values, int kept = -1) {
        for (std::size_t i = 0; i < values.size(); ++i)
            if (values[i] == 255 && int(i) != kept) values[i] = 0;
        return values;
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
    AlgorithmController* segmentation =
        openOnTheVolumeAlone("Interactive Segmentation", "Kalvenor::InteractiveSegmentationController");
    ASSERT_NE(segmentation, nullptr);
    ASSERT_NO_FATAL_FAILURE(segmentAndAcceptTheFirstBlob(segmentation));
    Eigen::Vector3i const blob = SampleData::blobs().front().center;
    int const radius = SampleData::blobs().front().radius;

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

    EXPECT_TRUE(savedValues(path) == values) << "the file does not hold the accepted labels";
}

TEST_F(MainWindowQuitTest, TheCloseButtonNamesTheLabelingPanelsOwnLabelMapAndSavesItAfterACancel) {
    AlgorithmController* labeling = openOnTheVolumeAlone("Labeling", "Kalvenor::LabelingController");
    ASSERT_NE(labeling, nullptr);
    EXPECT_EQ(heldLabelMap(labeling), nullptr) << "an untouched label map holds nothing to save";
    ASSERT_NO_FATAL_FAILURE(paintWithLabeling(labeling));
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
    EXPECT_TRUE(savedValues(path) == values) << "the file does not hold the painted labels";
}

namespace {

/// What the user does in a panel.
enum class Work {
    Stroke,  ///< a stroke of the Labeling brush
    Run,     ///< seeds and a run, not accepted: the map holds the run's contour
    Accept,  ///< seeds, a run and an accept
};

/// Work a panel keeps in a label map of its own, the panel opened on the volume alone.
struct PanelWork {
    char const* entry;      ///< in the Segmentation menu
    char const* className;  ///< of the panel
    Work work;
    char const* name;  ///< the map's name in the questions
};

std::ostream& operator<<(std::ostream& out, PanelWork const& work) {
    return out << work.entry << (work.work == Work::Run ? ", run not accepted" : "");
}

class MainWindowPanelWorkTest : public MainWindowQuitTest, public ::testing::WithParamInterface<PanelWork> {
protected:
    /// Opens the panel on the volume alone and does its work; the panel, with its map's values.
    AlgorithmController* openAndWork(std::vector<unsigned char>& values) {
        AlgorithmController* opened = openOnTheVolumeAlone(GetParam().entry, GetParam().className);
        if (!opened) {
            ADD_FAILURE() << "the panel did not open";
            return nullptr;
        }
        if (GetParam().work == Work::Accept)
            segmentAndAcceptTheFirstBlob(opened);
        else if (GetParam().work == Work::Run)
            segmentTheFirstBlob(opened);
        else
            paintWithLabeling(opened);
        SharedImageSet* held = heldLabelMap(opened);
        if (HasFatalFailure() || !held) {
            ADD_FAILURE() << "the panel holds no work to save";
            return nullptr;
        }
        values = valuesOf(*held);
        return opened;
    }
};

INSTANTIATE_TEST_SUITE_P(
    Panels, MainWindowPanelWorkTest,
    ::testing::Values(PanelWork{"Labeling", "Kalvenor::LabelingController", Work::Stroke,
                                "\"Labels of Labeling (Sample volume)\""},
                      PanelWork{"Interactive Segmentation", "Kalvenor::InteractiveSegmentationController",
                                Work::Accept, "\"Labels of Interactive Segmentation (Sample volume)\""},
                      PanelWork{"Interactive Segmentation", "Kalvenor::InteractiveSegmentationController",
                                Work::Run, "\"Labels of Interactive Segmentation (Sample volume)\""}));

}  // namespace

TEST_P(MainWindowPanelWorkTest, ClosingTheDockAsksCancelKeepsThePanelAndSaveWritesTheWork) {
    std::vector<unsigned char> values;
    AlgorithmController* working = openAndWork(values);
    ASSERT_NE(working, nullptr);

    dialogs.answerMessage(2);  // Cancel
    ASSERT_NO_FATAL_FAILURE(closeDockOf(working));
    ASSERT_EQ(questions().size(), 1u) << "the dock closed without asking";
    EXPECT_NE(questions().back().text.find(GetParam().name), std::string::npos) << questions().back().text;
    EXPECT_EQ(questions().back().buttons, (std::vector<std::string>{"Save", "Discard", "Cancel"}));
    ASSERT_TRUE(isOpen(working)) << "Cancel closed the panel";
    EXPECT_TRUE(window->dockOf(working)->isVisible());
    ASSERT_NE(heldLabelMap(working), nullptr);
    EXPECT_TRUE(valuesOf(*heldLabelMap(working)) == values) << "Cancel changed the panel's labels";

    Testing::TemporaryFolder const folder("dock-save");
    std::string const path = folder.path("work.mhd");
    dialogs.answerMessage(0);  // Save
    dialogs.answerSaveFile(path);
    ASSERT_NO_FATAL_FAILURE(closeDockOf(working));
    EXPECT_EQ(questions().size(), 2u);
    EXPECT_FALSE(isOpen(working)) << "the panel stayed after its work was saved";
    EXPECT_TRUE(savedValues(path) == withoutContour(values)) << "the file does not hold the panel's work";

    // Saved, the work asks nothing more.
    ASSERT_TRUE(chooseMenu({"File", "Quit"}));
    EXPECT_EQ(questions().size(), 2u);
    EXPECT_FALSE(window->isVisible());
}

TEST_P(MainWindowPanelWorkTest, APanelClosedWithItsImageLeavesItsWorkToTheQuitQuestion) {
    std::vector<unsigned char> values;
    AlgorithmController* working = openAndWork(values);
    ASSERT_NE(working, nullptr);

    // The image leaves the data model (as a plug-in removes data): the panel cannot stay.
    ASSERT_TRUE(window->dataModel().remove(&image()));
    settle();
    EXPECT_FALSE(isOpen(working));
    EXPECT_TRUE(questions().empty()) << "asked in the middle of the removal";

    Testing::TemporaryFolder const folder("removed-save");
    std::string const path = folder.path("work.mhd");
    dialogs.answerMessage(0);  // Save
    dialogs.answerSaveFile(path);
    ASSERT_TRUE(chooseMenu({"File", "Quit"}));
    ASSERT_EQ(questions().size(), 1u) << "the work went with its panel";
    EXPECT_NE(questions().front().text.find(GetParam().name), std::string::npos) << questions().front().text;
    EXPECT_FALSE(window->isVisible());
    // The copy the window kept of a run not accepted holds 0 where the panel showed the contour.
    EXPECT_TRUE(savedValues(path) == withoutContour(values)) << "the file does not hold the panel's work";
}

TEST_F(MainWindowQuitTest, DeletingTheLabelMapALabelingPanelExportedClosesItWithoutAsking) {
    AlgorithmController* labeling = openOnTheVolumeAlone("Labeling", "Kalvenor::LabelingController");
    ASSERT_NE(labeling, nullptr);
    ASSERT_NO_FATAL_FAILURE(paintWithLabeling(labeling));
    QPushButton* exportAsData = button(labeling, "Export as Data");
    ASSERT_NE(exportAsData, nullptr);
    clickInPanel(labeling, *exportAsData);
    DataList const items = window->dataModel().getAll();
    Data* exported = items[items.size() - 1];
    ASSERT_EQ(exported->name(), "Labels");

    // The user deletes the exported labels: the panel goes with them, and so does their work.
    ASSERT_TRUE(window->dataModel().remove(exported));
    settle();
    EXPECT_FALSE(isOpen(labeling));
    ASSERT_TRUE(chooseMenu({"File", "Quit"}));
    EXPECT_TRUE(questions().empty()) << questions().front().text;
    EXPECT_FALSE(window->isVisible());
}

TEST_F(MainWindowQuitTest, TwoLabelingPanelsOnVolumesOfOneNameAreNamedApart) {
    ASSERT_TRUE(chooseMenu({"File", "Open sample"}));
    DataList const items = window->dataModel().getAll();
    ASSERT_EQ(items.size(), 4);
    ASSERT_EQ(items[2]->name(), items[0]->name());
    for (Data* volume : {items[0], items[2]}) {
        window->selectData(DataList({volume}));
        ASSERT_TRUE(chooseMenu({"Algorithms", "Segmentation", "Labeling"}));
        AlgorithmController* labeling = window->controllers().back();
        ASSERT_NO_FATAL_FAILURE(paintWithLabeling(labeling));
        ASSERT_NE(heldLabelMap(labeling), nullptr);
    }
    ASSERT_EQ(window->controllers().size(), 2u);

    dialogs.answerMessage(2);  // Cancel
    ASSERT_TRUE(chooseMenu({"File", "Quit"}));
    ASSERT_EQ(questions().size(), 1u);
    std::string const text = questions().front().text;
    EXPECT_NE(text.find("\"Labels of Labeling (Sample volume)\", \"Labels of Labeling (Sample volume) 2\""),
              std::string::npos)
        << text;
}

TEST_F(MainWindowQuitTest, ASegmentationRunButNotAcceptedIsSavedWithoutItsContourWhichThePanelKeeps) {
    AlgorithmController* segmentation =
        openOnTheVolumeAlone("Interactive Segmentation", "Kalvenor::InteractiveSegmentationController");
    ASSERT_NE(segmentation, nullptr);
    ASSERT_NO_FATAL_FAILURE(segmentTheFirstBlob(segmentation));
    SharedImageSet* held = heldLabelMap(segmentation);
    ASSERT_NE(held, nullptr);
    std::vector<unsigned char> const kept = valuesOf(*held);
    ASSERT_GT(std::count(kept.begin(), kept.end(), 255), 0) << "the run drew no contour";

    Testing::TemporaryFolder const folder("quit-save-run");
    std::string const path = folder.path("seeds.mhd");
    dialogs.answerMessage(0);  // Save
    dialogs.answerSaveFile(path);
    ASSERT_TRUE(chooseMenu({"File", "Quit"}));
    ASSERT_EQ(questions().size(), 1u);

    // The file holds the seeds, with 0 where the contour runs; the panel's map keeps its contour.
    std::vector<unsigned char> expected = kept;
    std::replace(expected.begin(), expected.end(), (unsigned char)255, (unsigned char)0);
    std::vector<unsigned char> const saved = savedValues(path);
    EXPECT_EQ(std::count(saved.begin(), saved.end(), 255), 0);
    EXPECT_TRUE(saved == expected) << "the file does not hold the seeds";
    EXPECT_TRUE(valuesOf(*held) == kept) << "saving changed the panel's map";
}

namespace {

/// A voxel far from the first blob's seeds, outside every run's crop box.
Eigen::Vector3i const kFarVoxel(60, 60, 2);

/// A panel whose runs draw their contour into the label map it was given.
struct ContourPanel {
    char const* entry;      ///< in the Segmentation menu
    char const* className;  ///< of the panel
    bool paintsSeeds;       ///< with its brush before the run; else the run takes the map's own seeds
    /// Whether the run takes a label of another value for a free voxel, so that its contour may cover
    /// it: the random walker does; the watershed floods from every label as from a seed of its own,
    /// and stops at a 255 of the map's own.
    bool coversOtherLabels;
};

std::ostream& operator<<(std::ostream& out, ContourPanel const& contourPanel) {
    return out << contourPanel.entry;
}

/// The contour a run draws into a label map it was given is the panel's drawing: files of the map
/// never hold it, and the map loses it when the panel goes, getting back what it covered. A 255 of
/// the map's own stays.
class GivenMapContourTest : public MainWindowQuitTest {
protected:
    virtual ContourPanel contourPanel() const = 0;

    /// Opens the panel on the sample with its label map; null when it does not open.
    AlgorithmController* openOnTheGivenMap() {
        window->selectData(DataList({&image(), &labels()}));
        if (!chooseMenu({"Algorithms", "Segmentation", contourPanel().entry})) {
            ADD_FAILURE() << "the panel did not open";
            return nullptr;
        }
        AlgorithmController* opened = panel(contourPanel().className);
        if (!opened) ADD_FAILURE() << "the panel did not open";
        return opened;
    }

    /// Runs the panel on the seeds of the map: "Run Segmentation", or "Compute".
    void run(AlgorithmController* segmentation) {
        QPushButton* start = button(segmentation, "Run Segmentation");
        if (!start) start = button(segmentation, "Compute");
        ASSERT_NE(start, nullptr) << "the panel has no run";
        clickInPanel(segmentation, *start);
    }

    /// Opens the panel on the sample with its label map and runs it on the seeds around the first
    /// blob (painted with the panel's brush, or the map's own), without accepting; the panel, with
    /// the map's values before and after the run.
    AlgorithmController* runOnTheGivenMap(std::vector<unsigned char>& values,
                                          std::vector<unsigned char>& before) {
        AlgorithmController* opened = openOnTheGivenMap();
        if (!opened) return nullptr;
        if (contourPanel().paintsSeeds) {
            paintSeedsAroundTheFirstBlob(opened);
            if (HasFatalFailure()) return nullptr;
        }
        before = labelValues();
        run(opened);
        if (HasFatalFailure()) return nullptr;
        values = labelValues();
        if (std::count(values.begin(), values.end(), 255) < 10) {
            ADD_FAILURE() << "the run drew no contour into the label map";
            return nullptr;
        }
        return opened;
    }

    /// Gives the sample's label map a 255 of its own, as a file may hold it.
    void markTheFarVoxel() {
        auto& frame = dynamic_cast<TypedImage<unsigned char>&>(*labels().mem(0));
        frame.pointer()[index(kFarVoxel)] = 255;
        labels().get(0)->setDirtyMem();
    }

    /// Saves the sample's label map through File > Quit's question into a new file; its values.
    std::vector<unsigned char> quitAndSave(Testing::TemporaryFolder const& folder) {
        std::string const path = folder.path("labels.mhd");
        std::size_t const asked = questions().size();
        dialogs.answerMessage(0);  // Save
        dialogs.answerSaveFile(path);
        EXPECT_TRUE(chooseMenu({"File", "Quit"}));
        EXPECT_EQ(questions().size(), asked + 1);
        if (questions().size() == asked + 1) {
            EXPECT_NE(questions().back().text.find("\"Sample labels\""), std::string::npos)
                << questions().back().text;
        }
        EXPECT_FALSE(window->isVisible());
        return savedValues(path);
    }

    /// The labels Label Statistics lists for the sample, opened on the volume and its label map.
    std::vector<std::string> labelsListedByStatistics() {
        window->selectData(DataList({&image(), &labels()}));
        std::vector<std::string> listed;
        if (!chooseMenu({"Algorithms", "Segmentation", "Statistics"})) {
            ADD_FAILURE() << "Label Statistics did not open";
            return listed;
        }
        auto* statistics = dynamic_cast<QWidget*>(window->controllers().back());
        auto* compute = statistics ? statistics->findChild<QPushButton*>("pushButtonCompute") : nullptr;
        if (!compute) {
            ADD_FAILURE() << "Label Statistics has no Compute";
            return listed;
        }
        dialogs.answerDialog([&listed](QDialog& dialog) {
            if (auto* table = dialog.findChild<QTableWidget*>())
                for (int row = 0; row < table->rowCount(); ++row)
                    if (QTableWidgetItem const* label = table->item(row, 0))
                        listed.push_back(label->text().toStdString());
            return 0;
        });
        click(*compute);
        EXPECT_FALSE(listed.empty()) << "no statistics were shown";
        return listed;
    }
};

ContourPanel const kContourPanels[] = {
    {"Interactive Segmentation", "Kalvenor::InteractiveSegmentationController", true, true},
    {"Interactive Watershed Segmentation", "Kalvenor::InteractiveSegmentationController", true, false},
    {"Graph-based Segmentation", "Kalvenor::GraphBasedSegmentationController", false, true},
};

class MainWindowGivenMapContourTest : public GivenMapContourTest,
                                      public ::testing::WithParamInterface<ContourPanel> {
protected:
    ContourPanel contourPanel() const override { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Panels, MainWindowGivenMapContourTest, ::testing::ValuesIn(kContourPanels));

/// How a panel on the image with its label map lets go of the map.
enum class LetGo { DockClosed, ImageRemoved };

struct GivenMapLetGo {
    ContourPanel contourPanel;
    LetGo letGo;
};

std::ostream& operator<<(std::ostream& out, GivenMapLetGo const& run) {
    return out << run.contourPanel << (run.letGo == LetGo::DockClosed ? ", dock closed" : ", image removed");
}

class MainWindowGivenMapLetGoTest : public GivenMapContourTest,
                                    public ::testing::WithParamInterface<GivenMapLetGo> {
protected:
    ContourPanel contourPanel() const override { return GetParam().contourPanel; }
};

INSTANTIATE_TEST_SUITE_P(Panels, MainWindowGivenMapLetGoTest,
                         ::testing::Values(GivenMapLetGo{kContourPanels[0], LetGo::DockClosed},
                                           GivenMapLetGo{kContourPanels[0], LetGo::ImageRemoved},
                                           GivenMapLetGo{kContourPanels[1], LetGo::DockClosed},
                                           GivenMapLetGo{kContourPanels[1], LetGo::ImageRemoved},
                                           GivenMapLetGo{kContourPanels[2], LetGo::DockClosed},
                                           GivenMapLetGo{kContourPanels[2], LetGo::ImageRemoved}));

}  // namespace

TEST_P(MainWindowGivenMapContourTest, TheQuitQuestionSavesTheMapWithoutTheContourButWithItsOwn255) {
    markTheFarVoxel();
    std::vector<unsigned char> values, before;
    AlgorithmController* segmentation = runOnTheGivenMap(values, before);
    ASSERT_NE(segmentation, nullptr);
    ASSERT_EQ(values[std::size_t(index(kFarVoxel))], 255);

    // The file holds what the contour covers: the map as it was before the run.
    Testing::TemporaryFolder const folder("quit-given-contour");
    std::vector<unsigned char> const saved = quitAndSave(folder);
    ASSERT_EQ(saved.size(), values.size());
    EXPECT_EQ(std::count(saved.begin(), saved.end(), 255), 1) << "the file holds the run's contour";
    EXPECT_EQ(saved[std::size_t(index(kFarVoxel))], 255) << "the map's own 255 was not saved";
    EXPECT_TRUE(saved == before) << "the file does not hold what the contour covered";
}

TEST_P(MainWindowGivenMapContourTest, ASaveWhileThePanelIsOpenLeavesTheContourOutAndStaysSavedWhenItGoes) {
    markTheFarVoxel();
    std::vector<unsigned char> values, before;
    AlgorithmController* segmentation = runOnTheGivenMap(values, before);
    ASSERT_NE(segmentation, nullptr);

    // File > Save of the label map: the file holds what the contour covers and the map's own 255,
    // the map in memory keeps the contour for the panel's work.
    Testing::TemporaryFolder const folder("save-given-contour");
    std::string const path = folder.path("labels.mhd");
    window->selectData(DataList({&labels()}));
    dialogs.answerSaveFile(path);
    ASSERT_TRUE(chooseMenu({"File", "Save..."}));
    std::vector<unsigned char> const saved = savedValues(path);
    EXPECT_TRUE(saved == before) << "the file does not hold what the contour covered";
    EXPECT_TRUE(labelValues() == values) << "saving changed the map";

    // The panel goes: the map is now what the file holds, and nothing is left to ask about.
    ASSERT_NO_FATAL_FAILURE(closeDockOf(segmentation));
    ASSERT_FALSE(isOpen(segmentation));
    EXPECT_TRUE(labelValues() == saved);
    ASSERT_NO_FATAL_FAILURE(expectTheGpuCopyHolds(labels()));
    ASSERT_TRUE(chooseMenu({"File", "Quit"}));
    EXPECT_TRUE(questions().empty()) << questions().front().text;
    EXPECT_FALSE(window->isVisible());
}

TEST_P(MainWindowGivenMapLetGoTest, TheMapLosesTheContourWhenThePanelGoesAndItsSeedsStay) {
    std::vector<unsigned char> values, before;
    AlgorithmController* segmentation = runOnTheGivenMap(values, before);
    ASSERT_NE(segmentation, nullptr);

    SharedImageSet& labelMap = labels();
    if (GetParam().letGo == LetGo::DockClosed) {
        ASSERT_NO_FATAL_FAILURE(closeDockOf(segmentation));
        EXPECT_TRUE(questions().empty()) << "the work is in the map of the data list: nothing to ask";
    } else {
        ASSERT_TRUE(window->dataModel().remove(&image()));
        settle();
    }
    ASSERT_FALSE(isOpen(segmentation));
    std::vector<unsigned char> const left = valuesOf(labelMap);
    EXPECT_EQ(std::count(left.begin(), left.end(), 255), 0) << "the contour stayed in the map";
    EXPECT_TRUE(left == before) << "the map did not get back what the contour covered";
    ASSERT_NO_FATAL_FAILURE(expectTheGpuCopyHolds(labelMap));

    // Label Statistics needs the image.
    if (GetParam().letGo == LetGo::DockClosed) {
        std::vector<std::string> const listed = labelsListedByStatistics();
        EXPECT_TRUE(std::find(listed.begin(), listed.end(), "255") == listed.end())
            << "Label Statistics lists the contour as a label";
    }
    Testing::TemporaryFolder const folder("given-contour-gone");
    std::vector<unsigned char> const saved = quitAndSave(folder);
    EXPECT_TRUE(saved == left) << "the file does not hold the map";
}

namespace {

/// Where the contour of a run that is not accepted leaves a label map the user gave.
enum class Ending {
    QuitAndSave,  ///< File > Quit's question saves the map
    DockClosed,   ///< the dock's close button closes the panel
    SecondRun,    ///< a second run, with seeds in more slices, whose crop box takes in the first contour
    Clear,        ///< Graph-based Segmentation's "Clear"
};

struct CoveredCase {
    ContourPanel contourPanel;
    Ending ending;
};

std::ostream& operator<<(std::ostream& out, CoveredCase const& covered) {
    char const* const endings[] = {"quit and save", "dock closed", "second run", "Clear"};
    return out << covered.contourPanel << ", " << endings[int(covered.ending)];
}

/// The voxels of the sample's label map that the first run's contour covers, in the slice of the
/// seeds, inside the first blob (centre 20, 22, radius 8 voxels): a patch of the user's label 7
/// (which goes on into the next slice) and a 255 of the map's own.
Eigen::Vector3i const kOwn255InTheBlob(25, 21, kSeedSlice);
Eigen::AlignedBox3i const kUsersLabel(Eigen::Vector3i(21, 17, kSeedSlice),
                                      Eigen::Vector3i(22, 18, kSeedSlice + 1));

class MainWindowGivenMapCoveredTest : public GivenMapContourTest,
                                      public ::testing::WithParamInterface<CoveredCase> {
protected:
    ContourPanel contourPanel() const override { return GetParam().contourPanel; }

    /// Gives the sample's label map the first blob's inside seeds in the slice of the seeds alone, as
    /// its ring of outside seeds: the crop box of a run is that slice, and its contour covers every
    /// voxel of the object there. Adds the user's label 7 in the blob, 255s of the map's own in the
    /// blob and far from it, and a label 3 outside every crop box.
    void seedOneSliceOnly() {
        auto& frame = dynamic_cast<TypedImage<unsigned char>&>(*labels().mem(0));
        unsigned char* values = frame.pointer();
        Eigen::Vector3i const size = SampleData::dimensions();
        for (int z = 0; z < size.z(); ++z)
            for (int y = 0; y < size.y(); ++y)
                for (int x = 0; x < size.x(); ++x) {
                    unsigned char& value = values[index({x, y, z})];
                    if (value == 1 && z != kSeedSlice) value = 0;
                    if (kUsersLabel.contains(Eigen::Vector3i(x, y, z))) value = 7;
                    if (x >= 50 && x < 56 && y >= 4 && y < 10 && z == 28) value = 3;
                }
        values[index(kOwn255InTheBlob)] = 255;
        values[index(kFarVoxel)] = 255;
        labels().get(0)->setDirtyMem();
    }

    /// Paints label 1 with the Brush of the Tools menu around a voxel of the slice the axial view
    /// shows; the map's values before the stroke.
    std::vector<unsigned char> paintWithTheBrushAt(Eigen::Vector3d const& voxel) {
        window->selectData(DataList({&image(), &labels()}));
        std::vector<unsigned char> const before = labelValues();
        EXPECT_TRUE(chooseMenu({"Tools", "Brush"}));
        userDrag(*window->display()->viewSlice(0), Qt::LeftButton, voxel - Eigen::Vector3d(1, 0, 0),
                 voxel + Eigen::Vector3d(1, 0, 0));
        EXPECT_TRUE(chooseMenu({"Tools", "Brush"}));
        EXPECT_EQ(window->activeTool(), nullptr);
        return before;
    }
};

/// Every way the first run's contour leaves the map, for each panel; "Clear" is Graph-based
/// Segmentation's alone.
std::vector<CoveredCase> coveredCases() {
    std::vector<CoveredCase> cases;
    for (ContourPanel const& contourPanel : kContourPanels)
        for (Ending ending : {Ending::QuitAndSave, Ending::DockClosed, Ending::SecondRun, Ending::Clear})
            if (ending != Ending::Clear || !contourPanel.paintsSeeds) cases.push_back({contourPanel, ending});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Panels, MainWindowGivenMapCoveredTest, ::testing::ValuesIn(coveredCases()));

}  // namespace

// Seeds in one slice only: the crop box is one slice thick, and the first run, not accepted, marks
// every voxel of the object there with its contour, inside seeds and the user's label among them.
// Wherever the contour leaves the map, what it covered comes back; a voxel painted since keeps the
// paint, and the map's own 255s stay.
TEST_P(MainWindowGivenMapCoveredTest, WhatTheContourCoveredComesBackAndPaintSinceStays) {
    seedOneSliceOnly();
    std::vector<unsigned char> const given = labelValues();
    std::vector<unsigned char> expected = given;
    AlgorithmController* segmentation = openOnTheGivenMap();
    ASSERT_NE(segmentation, nullptr);
    ASSERT_NO_FATAL_FAILURE(showSlice(kSeedSlice));
    ASSERT_NO_FATAL_FAILURE(run(segmentation));
    std::vector<unsigned char> const first = labelValues();

    // The contour covers every inside seed, and for the random walker the user's label 7 and the
    // map's own 255 in the blob (the watershed floods around them).
    int seeds = 0, coveredSeeds = 0;
    for (std::size_t i = 0; i < first.size(); ++i)
        if (given[i] == 1) {
            ++seeds;
            coveredSeeds += first[i] == 255;
        }
    ASSERT_GT(seeds, 0);
    EXPECT_EQ(coveredSeeds, seeds) << "the contour leaves inside seeds uncovered";
    int coveredLabel = 0;
    for (int y = kUsersLabel.min().y(); y <= kUsersLabel.max().y(); ++y)
        for (int x = kUsersLabel.min().x(); x <= kUsersLabel.max().x(); ++x)
            coveredLabel += first[std::size_t(index({x, y, kSeedSlice}))] == 255;
    if (contourPanel().coversOtherLabels) {
        EXPECT_EQ(coveredLabel, 4) << "the contour leaves the user's label uncovered";
    } else {
        EXPECT_EQ(coveredLabel, 0);
    }
    EXPECT_EQ(first[std::size_t(index(kOwn255InTheBlob))], 255);
    EXPECT_EQ(first[std::size_t(index(kFarVoxel))], 255);

    // A stroke of label 1 over the contour, at the blob's edge away from the seeds: the paint is
    // the user's.
    Eigen::Vector3d const edge(20, 28, kSeedSlice);
    std::vector<unsigned char> const beforeStroke = paintWithTheBrushAt(edge);
    std::vector<unsigned char> const painted = labelValues();
    int paintedOverTheContour = 0;
    for (std::size_t i = 0; i < painted.size(); ++i)
        if (painted[i] != beforeStroke[i]) {
            expected[i] = painted[i];
            paintedOverTheContour += beforeStroke[i] == 255 && painted[i] == 1;
        }
    ASSERT_GT(paintedOverTheContour, 5) << "the stroke did not paint over the contour";

    std::vector<unsigned char> left;
    switch (GetParam().ending) {
        case Ending::QuitAndSave: {
            Testing::TemporaryFolder const folder("given-covered-quit");
            left = quitAndSave(folder);
            break;
        }
        case Ending::DockClosed:
            ASSERT_NO_FATAL_FAILURE(closeDockOf(segmentation));
            ASSERT_FALSE(isOpen(segmentation));
            left = labelValues();
            ASSERT_NO_FATAL_FAILURE(expectTheGpuCopyHolds(labels()));
            break;
        case Ending::Clear:
            clickInPanel(segmentation, *button(segmentation, "Clear"));
            left = labelValues();
            ASSERT_NO_FATAL_FAILURE(expectTheGpuCopyHolds(labels()));
            break;
        case Ending::SecondRun: {
            // Inside seeds three slices above and below: the crop box takes in the whole blob, and
            // the second contour runs along its surface, not through the slice of the seeds.
            for (int slice : {kSeedSlice - 3, kSeedSlice + 3}) {
                ASSERT_NO_FATAL_FAILURE(showSlice(slice));
                std::vector<unsigned char> const unpainted =
                    paintWithTheBrushAt(Eigen::Vector3d(20, 22, slice));
                std::vector<unsigned char> const now = labelValues();
                for (std::size_t i = 0; i < now.size(); ++i)
                    if (now[i] != unpainted[i]) expected[i] = now[i];
            }
            ASSERT_NO_FATAL_FAILURE(run(segmentation));
            std::vector<unsigned char> const second = labelValues();
            ASSERT_NO_FATAL_FAILURE(expectTheGpuCopyHolds(labels()));
            // The second contour holds 255s of its own; every other voxel is what the map held. In
            // the middle of the blob, in the slice of the seeds, the seeds and the user's label are
            // back.
            for (std::size_t i = 0; i < second.size(); ++i)
                if (second[i] != 255) {
                    ASSERT_EQ(int(second[i]), int(expected[i])) << "voxel " << i;
                }
            int seedsBack = 0;
            for (std::size_t i = 0; i < second.size(); ++i)
                if (given[i] == 1 && expected[i] == 1) {
                    EXPECT_EQ(int(second[i]), 1) << "voxel " << i;
                    ++seedsBack;
                }
            EXPECT_GE(seedsBack, 5);
            for (int z = kUsersLabel.min().z(); z <= kUsersLabel.max().z(); ++z)
                for (int y = kUsersLabel.min().y(); y <= kUsersLabel.max().y(); ++y)
                    for (int x = kUsersLabel.min().x(); x <= kUsersLabel.max().x(); ++x)
                        EXPECT_EQ(int(second[std::size_t(index({x, y, z}))]), 7)
                            << x << ", " << y << ", " << z;
            EXPECT_EQ(second[std::size_t(index(kOwn255InTheBlob))], 255);
            EXPECT_EQ(second[std::size_t(index(kFarVoxel))], 255);
            return;
        }
    }
    ASSERT_EQ(left.size(), expected.size());
    for (std::size_t i = 0; i < left.size(); ++i)
        ASSERT_EQ(int(left[i]), int(expected[i]))
            << "voxel " << i << " (the run left " << int(first[i]) << ")";
}
