/*
 * Drives a real main window as a user would: it loads the sample, changes the selection, opens and
 * closes an algorithm panel, saves and reopens images, and logs messages. Results are read back
 * from the pixels of the views, the data model, the menu actions and the files on disk. Questions
 * the window would put to a user are answered by scripted dialogs, so a test queues its answers
 * before the call that asks for them. Each test builds its own window, but the factory registry
 * and the log level are shared by the whole process and are put back after use.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "host/app/SampleData.h"
#include "host/app/window/MainWindow.h"
#include "host/core/log/Log.h"
#include "host/data/algorithm/Algorithm.h"
#include "host/data/component/LabelDataComponent.h"
#include "host/data/factory/AlgorithmFactory.h"
#include "host/data/factory/FactoryRegistry.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/data/model/DataModel.h"
#include "host/gui/controllers/DefaultAlgorithmController.h"
#include "host/gui/services/ScriptedDialogs.h"
#include "host/gui/views/ImageView2D.h"
#include "host/gui/views/InteractiveView.h"
#include "host/gui/widgets/DisplayWidgetMulti.h"
#include "host/io/MetaImage.h"
#include "host/testing/ChildProcess.h"
#include "host/testing/GlTestEnvironment.h"
#include "host/testing/OrdinaryUserAccess.h"
#include "host/testing/TemporaryFolder.h"

using namespace Kalvenor;

namespace {

/// Accepts exactly one image set; computing does nothing.
class OneImageAlgorithm : public Algorithm {
public:
    // Answers two questions in one call: with a null `algorithm` it only tells whether the data
    // suits, otherwise it also creates the object, which the caller then owns. Both sizes are
    // checked because one item that is not an image set would pass the first test alone.
    static bool createCompatible(DataList const& data, Algorithm** algorithm) {
        if (data.size() != 1 || data.getImages().size() != 1) return false;
        if (algorithm) *algorithm = new OneImageAlgorithm;
        return true;
    }
    void compute() override { setStatus(0); }
};

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A failure reported by the dialogs marks the test as failed without ending it, so the
        // checks that follow still run.
        dialogs.setFailureHandler([](std::string const& message) { ADD_FAILURE() << message; });
    }

    // Keeps handling events until the time is up, rather than sleeping, so that painting and
    // queued calls take place. One pass is limited to 10 ms, which lets the clock be read again
    // even when events keep coming.
    static void processEventsFor(int milliseconds) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    // Belongs to the fixture and so outlives the windows, which are local to the test bodies.
    GUI::ScriptedDialogs dialogs;
};

/// How many different grey levels an image shows, and its brightest red value.
std::pair<int, int> contentOf(QImage const& image) {
    // Takes every second pixel of every second row, so a 4 by 4 image gives four samples. An empty
    // image gives {0, 0} and fails any "greater than" check.
    std::set<int> levels;
    int brightest = 0;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2) {
            // Red alone is enough for grey pixels, whose three channels are equal; coloured pixels
            // count by their red part only.
            int const red = qRed(image.pixel(x, y));
            levels.insert(red);
            brightest = std::max(brightest, red);
        }
    return {int(levels.size()), brightest};
}

}  // namespace

TEST_F(MainWindowTest, TheSampleShowsInEveryView) {
    // The checks below read drawn pixels, so the test ends here, before any window exists, if this
    // requirement is not met.
    ASSERT_TRUE(GlTestEnvironment::require());
    MainWindow window;
    window.loadSample();
    ASSERT_EQ(window.dataModel().size(), 2);
    // The volume is shown with its label map.
    ASSERT_EQ(window.selectedData().size(), 2);
    EXPECT_EQ(window.selectedData()[0]->name(), "Sample volume");
    EXPECT_EQ(window.selectedData()[1]->name(), "Sample labels");
    // Without a plug-in the label map would be a grey image over the volume; show the volume alone.
    window.selectData(DataList({window.dataModel().getAll()[0]}));
    window.show();
    // Showing only queues the painting; the events have to run before the views hold a picture to
    // grab.
    processEventsFor(300);

    QImage const screenshot = window.grab().toImage();
    // The picture stays in the temporary folder and its path is recorded with the test result, so
    // a blank window can be looked at afterwards.
    std::string const path =
        QDir(QString::fromStdString(::testing::TempDir())).filePath("kalvenor-window.png").toStdString();
    screenshot.save(QString::fromStdString(path));
    RecordProperty("screenshot", path);
    EXPECT_GT(contentOf(screenshot).first, 10) << "the window looks blank; see " << path;

    // The window's own widgets could supply the levels counted above, so each view is also checked
    // by itself. A view filled with one colour has one level, and at least six are needed to pass.
    for (InteractiveView* view : window.display()->allViews()) {
        ASSERT_TRUE(view->showsData(window.selectedData()[0]));
        EXPECT_GT(contentOf(view->grab().toImage()).first, 5) << "a view shows no image";
    }
    // The axial plane through the centre and the projection of the 3D view both meet the brightest blob.
    EXPECT_GT(contentOf(window.display()->viewSlice(0)->grab().toImage()).second, 200);
    EXPECT_GT(contentOf(window.display()->view3D(0)->grab().toImage()).second, 200);
}

TEST_F(MainWindowTest, AlgorithmEntriesFollowTheSelectionAndOpenPanels) {
    auto factory = std::make_unique<AlgorithmFactory>("WindowTest", true);
    factory->registerAlgorithm<OneImageAlgorithm>("OneImage", "Testing;Nested;One image");
    // Registered before the window is built, so that its action can be looked up right away. The
    // move leaves `factory` null; the returned pointer is what removes it later.
    AlgorithmFactory* registered = FactoryRegistry::get().addFactory(std::move(factory), "window-test");
    {
        MainWindow window;
        // The id joins the factory's name and the registered name with a dot, while the action's
        // text is the last part of "Testing;Nested;One image".
        QAction* action = window.algorithmAction("WindowTest.OneImage");
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->text(), "One image");
        // Nothing is selected yet, and `createCompatible` refuses a size of 0 as it does a size of
        // 2.
        EXPECT_FALSE(action->isEnabled());

        window.loadSample();
        Data* labels = window.dataModel().getAll()[1];
        EXPECT_FALSE(action->isEnabled()) << "the sample shows two sets";
        window.selectData(DataList({window.dataModel().getAll()[0]}));
        EXPECT_TRUE(action->isEnabled());
        window.selectData(DataList({window.dataModel().getAll()[0], labels}));
        EXPECT_FALSE(action->isEnabled());

        // Opening on an unsuitable selection is refused with a message.
        dialogs.answerMessage(0);
        EXPECT_EQ(window.openAlgorithm("WindowTest.OneImage"), nullptr);
        EXPECT_TRUE(window.controllers().empty());

        window.selectData(DataList({labels}));
        AlgorithmController* panel = window.openAlgorithm("WindowTest.OneImage");
        ASSERT_NE(panel, nullptr);
        // No controller was registered for this algorithm, so the panel is the default one.
        EXPECT_NE(dynamic_cast<DefaultAlgorithmController*>(panel), nullptr);
        EXPECT_EQ(window.controllers(), std::vector<AlgorithmController*>{panel});
        EXPECT_EQ(panel->displayWidget(), window.display()) << "panels work in the window's views";
        EXPECT_EQ(panel->mainWindow(), &window);
        ASSERT_NE(window.algorithmOf(panel), nullptr);
        EXPECT_TRUE(window.closeAlgorithm(panel));
        EXPECT_TRUE(window.controllers().empty());
        // The first call took the panel out of the window's controllers, so closing it again
        // reports false.
        EXPECT_FALSE(window.closeAlgorithm(panel));
        // Left open: the window closes it before the algorithm goes.
        EXPECT_NE(window.openAlgorithm("WindowTest.OneImage"), nullptr);
    }
    // Comes after the inner scope, so the window, its open panel and the algorithm are gone before
    // the factory that made the algorithm.
    FactoryRegistry::get().removeFactory(registered);
}

TEST_F(MainWindowTest, ImagesAreSavedAndOpenedAsMetaImage) {
    MainWindow window;
    window.loadSample();
    std::string const path =
        QDir(QString::fromStdString(::testing::TempDir())).filePath("kalvenor-sample.mhd").toStdString();
    dialogs.answerSaveFile(path);
    window.chooseAndSaveImage();
    dialogs.answerOpenFile(path);
    window.chooseAndOpenImage();
    // The sample's two sets and the reopened one, which is now the first selected item.
    ASSERT_EQ(window.dataModel().size(), 3);
    auto* reopened = dynamic_cast<SharedImageSet*>(window.selectedData()[0]);
    auto* original = dynamic_cast<SharedImageSet*>(window.dataModel().getAll()[0]);
    ASSERT_TRUE(reopened && original);
    // The name comes from the file name without its extension.
    EXPECT_EQ(reopened->name(), "kalvenor-sample");
    EXPECT_EQ(reopened->img(-1)->descriptor().dimensions(), original->img(-1)->descriptor().dimensions());
    // A relative tolerance instead of equality leaves room for rounding on the way through the
    // file.
    EXPECT_TRUE(reopened->matrix().isApprox(original->matrix(), 1e-9));

    dialogs.answerMessage(0);
    // The refused file must add nothing, so the model still holds three sets below.
    EXPECT_FALSE(window.openImage(path + ".missing"));
    ASSERT_FALSE(dialogs.shown().empty());
    EXPECT_EQ(dialogs.shown().back().title, "Open image");
    EXPECT_EQ(window.dataModel().size(), 3);
}

// An image whose components file the user may not read (its label names) is not opened: the
// window says which file and why, opens nothing, and so writes nothing that would drop them. The
// window runs with the permissions of an ordinary user on files.
TEST_F(MainWindowTest, AnImageWhoseComponentsCannotBeReadIsNotOpened) {
    namespace fs = std::filesystem;
    Testing::TemporaryFolder const folder("window-components");
    std::string const file = folder.path("labels.mhd");
    {
        std::unique_ptr<SharedImageSet> const labels = SampleData::labels();
        // A label name is kept outside the pixel data, which gives the save a components file to
        // write beside the image.
        labels->components().getOrCreate<LabelDataComponent>().setLabelName(1, "Liver");
        ASSERT_TRUE(MetaImage::save(*labels, file));
    }
    std::string const sidecar = folder.path("labels.components");
    fs::permissions(sidecar, fs::perms::none);
    // Taken after the permissions are changed and before the window exists, so any later
    // difference comes from the attempt to open.
    auto const before = Testing::folderContent(folder.folder());
    MainWindow window;
    dialogs.answerMessage(0);
    // Starts as true so that the check below passes only if `openImage` really returned false.
    bool opened = true;
    {
        // Held for this scope only: the folder is compared afterwards with the same rights as in
        // the first listing.
        Testing::OrdinaryUserAccess const asUser;
        // Checks the precondition: a privileged user can read a file whatever its permission bits
        // say, and the refusal would then never be met.
        ASSERT_FALSE(std::ifstream(sidecar).is_open())
            << "the test cannot take the permissions of an ordinary user";
        opened = window.openImage(file);
    }
    EXPECT_FALSE(opened);
    ASSERT_FALSE(dialogs.shown().empty());
    EXPECT_EQ(dialogs.shown().back().title, "Open image");
    EXPECT_EQ(dialogs.shown().back().text,
              "Cannot open the image " + file + ": cannot open '" + sidecar + "': Permission denied");
    EXPECT_EQ(window.dataModel().size(), 0);
    EXPECT_EQ(Testing::folderContent(folder.folder()), before);
}

TEST_F(MainWindowTest, AnOpenedLabelMapIsSavedToItsOwnFileAndANewOneWhereTheUserChooses) {
    Testing::TemporaryFolder const folder("window-labels");
    std::string const opened = folder.path("opened.mhd");
    {
        std::unique_ptr<SharedImageSet> const labels = SampleData::labels();
        ASSERT_TRUE(MetaImage::save(*labels, opened));
    }
    MainWindow window;
    // Opened by path, so no dialog is involved and the list of shown dialogs stays empty until the
    // closing question.
    ASSERT_TRUE(window.openImage(opened));
    auto* labelMap = dynamic_cast<SharedImageSet*>(window.dataModel().getAll()[0]);
    ASSERT_NE(labelMap, nullptr);
    ASSERT_EQ(labelMap->modality(), Data::LABEL);
    EXPECT_TRUE(window.changedLabelMaps().empty());
    EXPECT_TRUE(window.confirmClose()) << "nothing changed, nothing to ask";

    // An algorithm writes into it; another label map is made during the run.
    auto& values = dynamic_cast<TypedImage<unsigned char>&>(*labelMap->mem(-1));
    values.pointer()[0] = 7;
    // A write through the raw pointer goes unnoticed by itself; this call marks the memory as
    // changed.
    labelMap->get(-1)->setDirtyMem();
    std::unique_ptr<SharedImageSet> made = SampleData::labels();
    made->setModality(Data::LABEL);
    // The model takes the set over; the plain pointer is kept only to compare with the list. A
    // label map that was never saved counts as changed.
    Data* madeLabels = window.dataModel().add(std::move(made), "Made labels");
    EXPECT_EQ(window.changedLabelMaps(),
              (std::vector<SharedImageSet*>{labelMap, static_cast<SharedImageSet*>(madeLabels)}));

    // Save: the opened one goes back to its file, the new one where the user chooses.
    std::string const chosen = folder.path("made.mhd");
    // One answer for the question whether to save and one for a file name. The opened map needs no
    // second file name because it already has a file.
    dialogs.answerMessage(0);
    dialogs.answerSaveFile(chosen);
    EXPECT_TRUE(window.confirmClose());
    ASSERT_EQ(dialogs.shown().size(), 2u);
    EXPECT_NE(dialogs.shown()[0].text.find("\"opened\", \"Made labels\""), std::string::npos)
        << dialogs.shown()[0].text;
    EXPECT_TRUE(window.changedLabelMaps().empty());
    // Read from disk again, so the 7 proves that the changed pixel reached the file and not just
    // memory.
    std::unique_ptr<SharedImageSet> const reread = MetaImage::load(opened);
    ASSERT_NE(reread, nullptr);
    EXPECT_EQ(dynamic_cast<TypedImage<unsigned char> const&>(*reread->mem(-1)).pointer()[0], 7);
    EXPECT_NE(MetaImage::load(chosen), nullptr);

    // Choosing no file for a new label map cancels the quitting.
    window.dataModel().add(SampleData::labels(), "More labels");
    // The two maps saved above no longer count, which leaves only the new one.
    ASSERT_EQ(window.changedLabelMaps().size(), 1u);
    dialogs.answerMessage(0);
    dialogs.answerSaveFile("");
    EXPECT_FALSE(window.confirmClose());
}

TEST_F(MainWindowTest, MessagesLoggedOnAnyThreadShowInTheWindowInTheirOrder) {
    MainWindow window;
    window.show();
    auto* list = window.findChild<QPlainTextEdit*>("messages");
    ASSERT_NE(list, nullptr);
    // The level is global to the process, so it is put back for the tests that run later.
    int const previous = Log::globalLevel();
    Log::setGlobalLevel(Log::Info);
    Log::log(Log::Debug, "Test", "below the level");
    // Joining at once fixes the order: the worker's message is logged before the warning that
    // follows.
    std::thread([] { Log::log(Log::Error, "Test", "the worker failed"); }).join();
    Log::log(Log::Warning, "Test", "a \x1b[1mwarning\x1b[0m");
    Log::log(Log::Info, "Test", "Edge 1: 12.5 mm");
    Log::setGlobalLevel(previous);
    // The messages reach the widgets through the event loop, so the list is read only after events
    // have run.
    processEventsFor(50);

    // The debug message was below the level, the escape sequences are stripped, and an Info
    // message has no level in front of it. The status bar shows just the latest message.
    EXPECT_EQ(list->toPlainText().toStdString(),
              "Error: the worker failed\nWarning: a warning\nEdge 1: 12.5 mm");
    EXPECT_EQ(window.statusBar()->currentMessage(), "Edge 1: 12.5 mm");
}
