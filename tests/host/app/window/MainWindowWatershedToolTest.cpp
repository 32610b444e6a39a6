// The watershed tool (Tools > Watershed) driven as a user drives it: seeds painted with the mouse, the
// label keys 1 to 9 and B (background seeds) wherever the focus is in the window, Return to apply. On a
// volume large enough that its flooding takes a while: a user who presses Return right after a stroke
// asks for that stroke's flooding, which may still be under way, and which waits for the end of a
// panel's run on the label map started meanwhile. On the sample opened from its files: the background
// seeds (253) are the tool's own, and neither a label map the tool lets go of (nor its GPU copy, which
// a later brush stroke paints on) nor one saved while it is on keeps them.
#include <gtest/gtest.h>

#include <QAbstractSpinBox>
#include <QApplication>
#include <QLabel>
#include <QList>
#include <QListWidget>
#include <QPushButton>
#include <QStatusBar>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "host/app/SampleData.h"
#include "host/data/algorithm/Algorithm.h"
#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/data/model/DataModel.h"
#include "host/gui/controllers/AlgorithmController.h"
#include "host/gui/controllers/DefaultAlgorithmController.h"
#include "host/gui/widgets/DataWidget.h"
#include "host/gui/window/ViewTool.h"
#include "host/io/MetaImage.h"
#include "host/testing/TemporaryFolder.h"
#include "tests/host/app/window/SegPluginWindowTest.h"
#include "tests/host/app/window/SteppedRun.h"

using namespace Kalvenor;
using Testing::deliverUntil;
using Testing::settle;
using Testing::SteppedRun;

namespace {

/// A volume with one bright ball on a textured background, and a label map with seeds of label 1
/// at the ball's centre.
constexpr int kWidth = 192, kHeight = 192, kSlices = 40;
constexpr int kBallRadius = 14;
Eigen::Vector3i const kBallCentre(96, 96, 20);

class MainWindowWatershedToolTest : public Testing::SegPluginWindowTest {
protected:
    bool startsWithSample() const override { return false; }

    void SetUp() override {
        SegPluginWindowTest::SetUp();
        if (HasFatalFailure()) return;
        activate();
        if (HasFatalFailure()) return;
        auto volume = TypedImage<unsigned char>::zeros({kWidth, kHeight, kSlices});
        auto seeds = TypedImage<unsigned char>::zeros({kWidth, kHeight, kSlices});
        for (int z = 0; z < kSlices; ++z)
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x) {
                    double const distance = (Eigen::Vector3i(x, y, z) - kBallCentre).cast<double>().norm();
                    volume->setValue(distance <= kBallRadius ? 200 : 30 + (x * 7 + y * 13 + z * 29) % 13, x,
                                     y, z);
                    if (distance <= 3.0) seeds->setValue(1, x, y, z);
                }
        auto labelMap = std::make_unique<SharedImageSet>(std::shared_ptr<Image>(std::move(seeds)));
        labelMap->setModality(Data::LABEL);
        // The image first, then its label map: the fixture's image() and labels().
        Data* volumeItem = window->dataModel().add(
            std::make_unique<SharedImageSet>(std::shared_ptr<Image>(std::move(volume))), "Ball");
        Data* labelItem = window->dataModel().add(std::move(labelMap), "Ball labels");
        window->selectData(DataList({volumeItem, labelItem}));
        settle();
    }

    /// How many voxels of the label map hold `label`.
    std::int64_t count(int label) const {
        auto const& frame = dynamic_cast<TypedImage<unsigned char> const&>(*labels().mem(-1));
        return std::count(frame.pointer(), frame.pointer() + frame.elementCount(), (unsigned char)label);
    }

    /// A stroke as the fixture's `userDrag` makes it, but nothing is delivered after the release:
    /// the next key comes before the views have even redrawn, as from a quick user on a busy
    /// machine, while the flooding the stroke started is still under way.
    void strokeWithoutPause(InteractiveView& view, Eigen::Vector3d const& fromVoxel,
                            Eigen::Vector3d const& toVoxel) {
        QWindow* handle = window->windowHandle();
        QTest::mouseMove(handle, windowPositionOf(view, fromVoxel));
        QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, windowPositionOf(view, fromVoxel));
        for (int step = 1; step <= 8; ++step)
            QTest::mouseMove(handle, windowPositionOf(view, fromVoxel + (toVoxel - fromVoxel) * step / 8.0));
        // Released as QTest releases, without the pass over all pending events that QTest makes
        // afterwards: the views' repaints would give the flooding time to end.
        QPoint const end = windowPositionOf(view, toVoxel);
        QTestPrivate::qtestMouseButtons.setFlag(Qt::LeftButton, false);
        qt_handleMouseEvent(handle, end, handle->mapToGlobal(end), QTestPrivate::qtestMouseButtons,
                            Qt::LeftButton, QEvent::MouseButtonRelease, Qt::NoModifier,
                            ++QTest::lastMouseTimestamp);
        QTest::lastMouseTimestamp += QTest::mouseDoubleClickInterval;
    }

    /// How many voxels of the ball there are.
    static std::int64_t ballVoxels() {
        std::int64_t voxels = 0;
        for (int z = -kBallRadius; z <= kBallRadius; ++z)
            for (int y = -kBallRadius; y <= kBallRadius; ++y)
                for (int x = -kBallRadius; x <= kBallRadius; ++x)
                    voxels += Eigen::Vector3i(x, y, z).cast<double>().norm() <= kBallRadius ? 1 : 0;
        return voxels;
    }

    /// An entry of the Algorithms menu that runs on the window's thread for as long as its plan says.
    Testing::SteppedRunRegistration const steppedRun;
};

}  // namespace

TEST_F(MainWindowWatershedToolTest, ReturnRightAfterTheBackgroundStrokeAppliesItsFloodingWithoutSeedsLeft) {
    ASSERT_TRUE(chooseMenu({"Tools", "Watershed"}));
    InteractiveView& axial = *window->display()->viewSlice(0);
    // The slice the axial view shows.
    double const slice = planeToVoxels(*axial.glView()).origin.z();

    // B, then a stroke in a corner of the shown slice, far from the ball: the stroke's end starts
    // a flooding of the whole volume, and Return comes right after.
    pressKey(Qt::Key_B);
    strokeWithoutPause(axial, Eigen::Vector3d(10, 10, slice), Eigen::Vector3d(40, 20, slice));
    ASSERT_GT(count(253), 20) << "the stroke painted no background seeds";
    pressKey(Qt::Key_Return);

    // The flooding is applied once it is there: label 1 fills the ball, and the background seeds
    // flood the rest and come back as 0.
    std::int64_t const ball = ballVoxels();
    EXPECT_TRUE(deliverUntil([&] { return count(1) * 10 >= ball * 9; }))
        << "the flooding the Return asked for was not applied; label 1 holds " << count(1) << " voxels";
    EXPECT_EQ(count(253), 0) << "background seeds stayed in the label map";
    EXPECT_LE(count(1), ball + ball / 4) << "label 1 went beyond the ball";
}

TEST_F(MainWindowWatershedToolTest, AFloodingAwaitedByReturnWaitsForTheRunOfAPanelOnTheLabelMap) {
    // Return right after a stroke asks for the stroke's flooding once it is there; the user then
    // starts a panel's run on the image and its label map at once. The run keeps the window's
    // thread, and its progress dialog lets the events through while it goes on: the flooding ends
    // meanwhile, and the label map must stay as the run found it until the run is over.
    Testing::ApplicationProgressDialogs applicationDialogs;
    ASSERT_TRUE(chooseMenu({"Algorithms", "Testing", "Stepped Run"}));
    auto* panel = dynamic_cast<DefaultAlgorithmController*>(window->controllers().back());
    ASSERT_NE(panel, nullptr);
    Algorithm* algorithm = window->algorithmOf(panel);
    ASSERT_NE(algorithm, nullptr);
    ASSERT_EQ(algorithm->factoryInfo().data.size(), 2) << "the run is not on the image and its label map";
    ASSERT_TRUE(chooseMenu({"Tools", "Watershed"}));
    InteractiveView& axial = *window->display()->viewSlice(0);
    double const slice = planeToVoxels(*axial.glView()).origin.z();
    pressKey(Qt::Key_B);
    // The seeds of label 1 at the ball's centre, as the axial view shows them.
    int const seedPixels = pixelsColouredAs(shownPixels(axial), 1);
    // Return comes right after the stroke, while its flooding is under way (a flooding that had
    // ended would be applied at once, its background seeds coming back as 0).
    QApplication::setActiveWindow(window.get());
    axial.setFocus();
    strokeWithoutPause(axial, Eigen::Vector3d(10, 10, slice), Eigen::Vector3d(40, 20, slice));
    QTest::keyClick(&axial, Qt::Key_Return);
    ASSERT_GT(count(253), 20) << "no background seeds: the stroke painted none, or Return applied a flooding";

    // The run goes on until the flooding's preview has shown in the axial view (the ball in label 1's
    // colour, where only its seeds were) and the events have gone through a few times more, or until
    // the label map changes. It looks at the view's pixels now and then, as its work.
    SharedImage const& frame = *labels().get(0);
    std::uint64_t const changesAtStart = frame.changeCount();
    int previewAtStep = 0, changedAtStep = 0;
    SteppedRun::plan().maxSteps = 20000;
    SteppedRun::plan().done = [&] {
        int const step = SteppedRun::stepsReported();
        if (frame.changeCount() != changesAtStart) {
            changedAtStep = step;
            return true;
        }
        if (previewAtStep == 0 && step % 20 == 0 && pixelsColouredAs(shownPixels(axial), 1) > 4 * seedPixels)
            previewAtStep = step;
        return previewAtStep > 0 && step >= previewAtStep + 500;
    };
    click(*panel->computeButton());
    EXPECT_EQ(algorithm->status(), 0);
    EXPECT_GT(seedPixels, 0) << "the axial view shows no seeds";
    EXPECT_EQ(changedAtStep, 0) << "the label map changed in the middle of the run, at its step "
                                << changedAtStep;
    if (changedAtStep == 0) {
        EXPECT_GT(previewAtStep, 0) << "the flooding never showed during the run";
    }

    // Once the run is over, the flooding the Return asked for is applied.
    std::int64_t const ball = ballVoxels();
    EXPECT_TRUE(deliverUntil([&] { return count(1) * 10 >= ball * 9; }))
        << "the flooding the Return asked for was not applied; label 1 holds " << count(1) << " voxels";
    EXPECT_EQ(count(253), 0) << "background seeds stayed in the label map";
}

TEST_F(MainWindowWatershedToolTest, TheLabelKeysReachTheToolWhereverTheFocusIsExceptInATextField) {
    // The user works in the data list, then switches the tool on from the menu bar: the focus stays
    // in the list, away from the views. The status bar shows the seed label the tool paints.
    auto* dataWidget = window->findChild<DataWidget*>();
    ASSERT_NE(dataWidget, nullptr);
    dataWidget->list()->setFocus();
    ASSERT_TRUE(chooseMenu({"Tools", "Watershed"}));
    ASSERT_EQ(window->activeTool(), window->tool("Watershed"));
    auto* seedLabel = window->statusBar()->findChild<QLabel*>("watershedSeedLabel");
    ASSERT_NE(seedLabel, nullptr) << "the status bar shows no seed label";
    EXPECT_TRUE(seedLabel->isVisible());
    EXPECT_EQ(seedLabel->text().toStdString(), "Seed label: 1");
    ASSERT_EQ(QApplication::focusWidget(), dataWidget->list());

    // "4", then a stroke: label 4 is painted.
    QApplication::setActiveWindow(window.get());
    QTest::keyClick(window->windowHandle(), Qt::Key_4);
    settle();
    EXPECT_EQ(seedLabel->text().toStdString(), "Seed label: 4");
    std::int64_t const ones = count(1);
    InteractiveView& axial = *window->display()->viewSlice(0);
    double const slice = planeToVoxels(*axial.glView()).origin.z();
    userDrag(axial, Qt::LeftButton, Eigen::Vector3d(20, 20, slice), Eigen::Vector3d(50, 30, slice));
    EXPECT_GT(count(4), 20) << "the stroke painted no label 4";
    EXPECT_EQ(count(1), ones) << "the stroke painted label 1";
    // In a view as well.
    pressKey(Qt::Key_B);
    EXPECT_EQ(seedLabel->text().toStdString(), "Seed label: background");

    // A field that takes text keeps its keys: a setting of a panel opened on the same data.
    ASSERT_TRUE(chooseMenu({"Algorithms", "Segmentation", "Convolutional CRF"}));
    ASSERT_EQ(window->activeTool(), window->tool("Watershed"));
    auto* panel = dynamic_cast<QWidget*>(window->controllers().back());
    ASSERT_NE(panel, nullptr);
    QList<QAbstractSpinBox*> const fields = panel->findChildren<QAbstractSpinBox*>();
    auto const editable = std::find_if(fields.begin(), fields.end(), [](QAbstractSpinBox* field) {
        return field->isVisible() && field->isEnabled() && !field->isReadOnly();
    });
    ASSERT_TRUE(editable != fields.end()) << "the panel has no setting to type into";
    QAbstractSpinBox& field = **editable;
    click(field);
    ASSERT_EQ(QApplication::focusWidget(), &field);
    QTest::keyClick(window->windowHandle(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(window->windowHandle(), Qt::Key_7);
    settle();
    EXPECT_TRUE(field.text().contains('7')) << field.text().toStdString();
    EXPECT_EQ(seedLabel->text().toStdString(), "Seed label: background");

    // Switched off, the tool takes its label out of the status bar.
    ASSERT_TRUE(chooseMenu({"Tools", "Watershed"}));
    EXPECT_EQ(window->statusBar()->findChild<QLabel*>("watershedSeedLabel"), nullptr);
}

namespace {

/// The values of the first frame of a label map; empty without one.
std::vector<unsigned char> valuesOf(SharedImageSet const& labelMap) {
    auto const* frame = dynamic_cast<TypedImage<unsigned char> const*>(labelMap.mem(0));
    if (!frame) return {};
    return std::vector<unsigned char>(frame->pointer(), frame->pointer() + frame->elementCount());
}

std::int64_t count(std::vector<unsigned char> const& values, int label) {
    return std::count(values.begin(), values.end(), (unsigned char)label);
}

/// The sample's label map and volume, opened from their files in this order, as a user may open
/// them: with both selected, File > Save writes the label map, and the quit question's Save writes
/// it over its own file. Seeds of label 3 and background seeds are painted with the tool.
class MainWindowWatershedSeedsTest : public Testing::SegPluginWindowTest {
protected:
    bool startsWithSample() const override { return false; }

    void SetUp() override {
        SegPluginWindowTest::SetUp();
        if (!HasFatalFailure()) activate();
    }

    // The fixture's image() and labels() are the label map and the volume here; the helpers that
    // read the voxel grid from labels() read it from the volume, which shares it.
    SharedImageSet& labelMap() const {
        return *dynamic_cast<SharedImageSet*>(window->dataModel().getAll()[0]);
    }
    SharedImageSet& volume() const { return *dynamic_cast<SharedImageSet*>(window->dataModel().getAll()[1]); }
    std::string labelFile() const { return folder.path("labels.mhd"); }

    /// Writes the sample's files and opens them through File > Open, then selects both. With
    /// `own253`, the label map holds a label 253 of its own in a corner away from the strokes.
    void openSample(bool own253) {
        std::unique_ptr<SharedImageSet> labels = SampleData::labels();
        if (own253) {
            auto& values = dynamic_cast<TypedImage<unsigned char>&>(*labels->mem(0));
            for (int z = 12; z < 20; ++z)
                for (int y = 52; y < 58; ++y)
                    for (int x = 52; x < 58; ++x) values.setValue(253, x, y, z);
            labels->get(0)->setDirtyMem();
        }
        ASSERT_TRUE(MetaImage::save(*labels, labelFile()));
        ASSERT_TRUE(MetaImage::save(*SampleData::volume(), folder.path("volume.mhd")));
        for (std::string const& path : {labelFile(), folder.path("volume.mhd")}) {
            dialogs.answerOpenFile(path);
            ASSERT_TRUE(chooseMenu({"File", "Open..."}));
        }
        ASSERT_EQ(window->dataModel().getAll().size(), 2u);
        window->selectData(DataList({&labelMap(), &volume()}));
        settle();
        original = valuesOf(labelMap());
        ASSERT_EQ(count(original, 253), own253 ? 8 * 6 * 6 : 0);
    }

    /// Switches the tool on from the Tools menu and paints, in the slice the axial view shows, a
    /// stroke of label 3 in the third blob, then one of background seeds in a corner.
    void paintSeeds() {
        ASSERT_TRUE(chooseMenu({"Tools", "Watershed"}));
        ASSERT_EQ(window->activeTool(), window->tool("Watershed"));
        InteractiveView& axial = *window->display()->viewSlice(0);
        double const slice = std::round(planeToVoxels(*axial.glView()).origin.z());
        pressKey(Qt::Key_3);
        userDrag(axial, Qt::LeftButton, Eigen::Vector3d(30, 46, slice), Eigen::Vector3d(34, 46, slice));
        pressKey(Qt::Key_B);
        userDrag(axial, Qt::LeftButton, Eigen::Vector3d(4, 58, slice), Eigen::Vector3d(12, 60, slice));
        painted = valuesOf(labelMap());
        ASSERT_GT(count(painted, 3), 0) << "the stroke painted no seeds";
        ASSERT_GT(count(painted, 253), count(original, 253)) << "the stroke painted no background seeds";
    }

    /// The painted label map without the background seeds the tool painted.
    std::vector<unsigned char> withoutPaintedBackground() const {
        std::vector<unsigned char> values = painted;
        for (std::size_t i = 0; i < values.size(); ++i)
            if (values[i] == 253 && original[i] != 253) values[i] = 0;
        return values;
    }

    /// The label map as the file holds it now.
    std::vector<unsigned char> fileValues(std::string const& path) const {
        std::unique_ptr<SharedImageSet> const saved = MetaImage::load(path);
        return saved ? valuesOf(*saved) : std::vector<unsigned char>();
    }

    int questions() const {
        std::vector<GUI::ScriptedDialogs::Shown> const& shown = dialogs.shown();
        return int(std::count_if(shown.begin(), shown.end(), [](GUI::ScriptedDialogs::Shown const& dialog) {
            return dialog.kind == GUI::ScriptedDialogs::Kind::Message;
        }));
    }

    Testing::TemporaryFolder const folder{"watershed-seeds"};
    std::vector<unsigned char> original, painted;
};

/// How the tool lets go of the label map, and whether the map held a label 253 of its own.
struct LettingGo {
    enum Way { ToolsMenu, AnotherFileOpened, ImageRemoved };
    char const* name;
    Way way;
    bool own253;
};

void PrintTo(LettingGo const& lettingGo, std::ostream* out) {
    *out << lettingGo.name;
}

class MainWindowWatershedLettingGoTest : public MainWindowWatershedSeedsTest,
                                         public ::testing::WithParamInterface<LettingGo> {
protected:
    void letGo(LettingGo::Way way) {
        switch (way) {
            case LettingGo::ToolsMenu:
                ASSERT_TRUE(chooseMenu({"Tools", "Watershed"}));
                break;
            case LettingGo::AnotherFileOpened:
                ASSERT_TRUE(MetaImage::save(*SampleData::volume(), folder.path("other.mhd")));
                dialogs.answerOpenFile(folder.path("other.mhd"));
                ASSERT_TRUE(chooseMenu({"File", "Open..."}));
                break;
            case LettingGo::ImageRemoved: {
                std::unique_ptr<Data> const removed = window->dataModel().take(&volume());
                ASSERT_NE(removed, nullptr);
                settle();
                break;
            }
        }
    }
};

}  // namespace

TEST_P(MainWindowWatershedLettingGoTest, LeavesNoBackgroundSeedOfTheToolsInTheLabelMapNorInItsFile) {
    ASSERT_NO_FATAL_FAILURE(openSample(GetParam().own253));
    ASSERT_NO_FATAL_FAILURE(paintSeeds());
    ASSERT_NO_FATAL_FAILURE(letGo(GetParam().way));
    EXPECT_EQ(window->activeTool(), nullptr);

    // The seed labels stay, and so does a label 253 of the map's own; the tool's background goes.
    std::vector<unsigned char> const expected = withoutPaintedBackground();
    std::vector<unsigned char> const values = valuesOf(labelMap());
    EXPECT_EQ(count(values, 253), count(original, 253));
    EXPECT_EQ(count(values, 3), count(painted, 3));
    EXPECT_TRUE(values == expected) << "the label map is not the painted one without the background seeds";
    // The GPU copy, which the views draw and a stroke paints on, holds the map without them too.
    ASSERT_NO_FATAL_FAILURE(expectTheGpuCopyHolds(labelMap()));

    // The quit question's Save writes it over its file.
    dialogs.answerMessage(0);
    ASSERT_TRUE(chooseMenu({"File", "Quit"}));
    EXPECT_EQ(questions(), 1);
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(fileValues(labelFile()) == expected) << "the file holds other labels";
}

INSTANTIATE_TEST_SUITE_P(
    Ways, MainWindowWatershedLettingGoTest,
    ::testing::Values(LettingGo{"ToolsWatershedOff", LettingGo::ToolsMenu, false},
                      LettingGo{"AnotherFileOpened", LettingGo::AnotherFileOpened, false},
                      LettingGo{"TheImageRemoved", LettingGo::ImageRemoved, true},
                      LettingGo{"ToolsWatershedOffWithALabel253OfTheMapsOwn", LettingGo::ToolsMenu, true}),
    [](::testing::TestParamInfo<LettingGo> const& info) { return std::string(info.param.name); });

TEST_F(MainWindowWatershedSeedsTest, FileSaveWhileOnWritesNoBackgroundSeedOfTheToolsWhichGoesOnWithThem) {
    ASSERT_NO_FATAL_FAILURE(openSample(true));
    ASSERT_NO_FATAL_FAILURE(paintSeeds());
    std::string const path = folder.path("saved.mhd");
    dialogs.answerSaveFile(path);
    ASSERT_TRUE(chooseMenu({"File", "Save..."}));
    EXPECT_TRUE(fileValues(path) == withoutPaintedBackground())
        << "the file is not the painted label map without the background seeds";

    // The tool keeps its seeds: Return applies their flooding (the background, the map's own 253
    // among it, comes back as 0), and Ctrl+Z takes it back to the seeds.
    EXPECT_TRUE(valuesOf(labelMap()) == painted) << "the save changed the label map";
    ASSERT_EQ(window->activeTool(), window->tool("Watershed"));
    pressKey(Qt::Key_Return);
    ASSERT_TRUE(Testing::deliverUntil([&] { return valuesOf(labelMap()) != painted; }))
        << "Return applied no flooding";
    std::vector<unsigned char> const flooded = valuesOf(labelMap());
    EXPECT_EQ(count(flooded, 253), 0);
    EXPECT_GT(count(flooded, 3), count(painted, 3) * 4) << "label 3 did not flood its blob";
    pressKey(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(Testing::deliverUntil([&] { return valuesOf(labelMap()) == painted; }))
        << "Ctrl+Z did not take the flooding back to the seeds";
}

TEST_F(MainWindowWatershedSeedsTest, TheQuitQuestionsSaveWhileOnWritesNoBackgroundSeedOfTheToolsOverTheFile) {
    ASSERT_NO_FATAL_FAILURE(openSample(true));
    ASSERT_NO_FATAL_FAILURE(paintSeeds());
    dialogs.answerMessage(0);
    ASSERT_TRUE(chooseMenu({"File", "Quit"}));
    ASSERT_EQ(questions(), 1);
    EXPECT_EQ(dialogs.shown().back().kind, GUI::ScriptedDialogs::Kind::Message)
        << "the label map went elsewhere than to its own file";
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(fileValues(labelFile()) == withoutPaintedBackground())
        << "the file is not the painted label map without the background seeds";
    EXPECT_TRUE(valuesOf(labelMap()) == painted) << "the save changed the label map";
}

TEST_F(MainWindowWatershedSeedsTest, ALabelMapSavedWhileOnIsStillSavedOnceTheToolIsOff) {
    ASSERT_NO_FATAL_FAILURE(openSample(false));
    ASSERT_NO_FATAL_FAILURE(paintSeeds());
    dialogs.answerSaveFile(labelFile());
    ASSERT_TRUE(chooseMenu({"File", "Save..."}));
    ASSERT_TRUE(chooseMenu({"Tools", "Watershed"}));
    ASSERT_EQ(window->activeTool(), nullptr);

    // The file holds the label map as the tool left it: Quit has nothing to ask.
    EXPECT_TRUE(valuesOf(labelMap()) == withoutPaintedBackground());
    EXPECT_TRUE(fileValues(labelFile()) == valuesOf(labelMap()));
    ASSERT_TRUE(chooseMenu({"File", "Quit"}));
    EXPECT_EQ(questions(), 0);
    EXPECT_FALSE(window->isVisible());
}

TEST_F(MainWindowWatershedSeedsTest, ABrushStrokeAfterTheToolIsOffBringsNoBackgroundSeedBack) {
    ASSERT_NO_FATAL_FAILURE(openSample(false));
    ASSERT_NO_FATAL_FAILURE(paintSeeds());
    ASSERT_TRUE(chooseMenu({"Tools", "Watershed"}));
    ASSERT_EQ(window->activeTool(), nullptr);
    std::vector<unsigned char> const expected = withoutPaintedBackground();
    ASSERT_TRUE(valuesOf(labelMap()) == expected);

    // The brush paints on the GPU copy of the map, far from the seeds, and the map is read back
    // from there: it holds the stroke and nothing the watershed tool took out.
    ASSERT_TRUE(chooseMenu({"Tools", "Brush"}));
    ASSERT_EQ(window->activeTool(), window->tool("Brush"));
    InteractiveView& axial = *window->display()->viewSlice(0);
    double const slice = std::round(planeToVoxels(*axial.glView()).origin.z());
    userDrag(axial, Qt::LeftButton, Eigen::Vector3d(48, 8, slice), Eigen::Vector3d(56, 8, slice));
    ASSERT_TRUE(chooseMenu({"Tools", "Brush"}));
    std::vector<unsigned char> const values = valuesOf(labelMap());
    ASSERT_EQ(values.size(), expected.size());
    EXPECT_EQ(count(values, 253), 0) << "the stroke brought the tool's background seeds back";
    std::int64_t painted = 0, other = 0;
    for (std::size_t i = 0; i < values.size(); ++i)
        if (values[i] != expected[i]) (expected[i] == 0 && values[i] != 253 ? painted : other) += 1;
    EXPECT_GT(painted, 0) << "the stroke painted nothing";
    EXPECT_EQ(other, 0) << "voxels changed that the stroke did not paint";
}
