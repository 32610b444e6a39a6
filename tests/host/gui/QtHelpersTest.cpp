/*
 * Exercises helpers that move work between threads and build small Qt widgets, plus the drawing of
 * label thumbnails. Work for the GUI thread is queued and runs only when the event loop is
 * processed, so these tests call processEvents or processEventsUntil before they look at the
 * outcome. Background tasks report twice: through a shared future, which carries an exception, and
 * through a finish callback on the GUI thread. The file dialog tests put a scripted dialog service
 * in place first and queue its answers before the helper is called.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGroupBox>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QObject>
#include <QProgressDialog>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "host/core/log/Log.h"
#include "host/core/threading/ThreadStacks.h"
#include "host/data/component/LabelDataComponent.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/gui/services/QtHelpers.h"
#include "host/gui/services/ScriptedDialogs.h"
#include "host/gui/services/ThumbnailManager.h"
#include "host/testing/EventLoop.h"
#include "host/testing/ImageBuilders.h"
#include "host/testing/ProcessThreads.h"

using namespace Kalvenor;

TEST(QtHelpersTest, CallsFromWorkersRunLaterOnTheGuiThread) {
    std::thread::id ranOn;
    int calls = 0;
    std::thread worker([&] {
        EXPECT_FALSE(QtHelpers::isMainThread());
        EXPECT_TRUE(QtHelpers::runOnMainThread([&] {
            ranOn = std::this_thread::get_id();
            ++calls;
        }));
    });
    // Joining before any event is processed shows that the worker only queued the call: the
    // counter is still 0 although the worker has ended.
    worker.join();
    EXPECT_EQ(calls, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_TRUE(QtHelpers::isMainThread());
}

TEST(QtHelpersTest, CallsOfADestroyedContextAreDropped) {
    int calls = 0;
    auto context = std::make_unique<QObject>();
    QtHelpers::runOnMainThread([&] { ++calls; }, context.get());
    // Adds 10 instead of 1 so that the sum tells the calls apart: 10 means only the call without a
    // context ran, 11 would mean the dropped one ran too.
    QtHelpers::runOnMainThread([&] { calls += 10; }, nullptr);
    context.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 10);
    // An empty function is refused with false instead of being queued.
    EXPECT_FALSE(QtHelpers::runOnMainThread({}));
}

using Testing::processEventsUntil;

TEST(QtHelpersTest, BackgroundTasksRunOnAWorkerAndFinishOnTheGuiThread) {
    // Written by the GUI thread and polled by the worker, so it has to be atomic. It holds the
    // task open until the test has seen the unfinished state.
    std::atomic<bool> release{false};
    std::thread::id taskThread;
    std::thread::id finishedOn;
    int finished = 0;
    // Both lambdas refer to locals of this test, so the test must not return before the task and
    // its finish callback have run.
    std::shared_future<void> future = QtHelpers::runInBackground(
        [&] {
            taskThread = std::this_thread::get_id();
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        },
        "Working...", "Test", nullptr,
        [&] {
            finishedOn = std::this_thread::get_id();
            ++finished;
        });
    QCoreApplication::processEvents();
    EXPECT_EQ(finished, 0) << "the call returned while the task runs";
    // A wait of zero seconds only asks for the state and does not block.
    EXPECT_NE(future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    release = true;
    // The finish callback needs the event loop. Blocking on the future alone would leave the
    // counter at 0.
    ASSERT_TRUE(processEventsUntil([&] { return finished > 0; }));
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(finishedOn, std::this_thread::get_id());
    EXPECT_NE(taskThread, std::this_thread::get_id());
    EXPECT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    // get() rethrows what the task threw, so this also proves that the task ended without an
    // exception.
    EXPECT_NO_THROW(future.get());
}

TEST(QtHelpersTest, AFailingBackgroundTaskIsLoggedAndStillFinishes) {
    // Has to exist before the task starts, or the error could be logged before anything captures
    // it.
    Log::ScopedCapture capture;
    bool finished = false;
    std::shared_future<void> future =
        QtHelpers::runInBackground([] { throw std::runtime_error("no memory left"); }, "Filling", "Labeling",
                                   nullptr, [&] { finished = true; });
    ASSERT_TRUE(processEventsUntil([&] { return finished; }));
    // Logging the error does not swallow it: the future still hands the exception to whoever asks.
    EXPECT_THROW(future.get(), std::runtime_error);
    // The logged name is the dialog title followed by the progress text, here "Labeling" and
    // "Filling".
    EXPECT_TRUE(capture.contains("\"Labeling: Filling\" failed: no memory left", Log::Error));
}

// A task whose thread the system refuses to start (another program of the user took the room
// after the check) runs on the calling thread, and `onFinished` still comes from the event loop; a
// task's thread that started is joined once the task has finished. Qt's pool could not tell a
// thread that failed to start: it left the task unrun and the future unfinished.
TEST(QtHelpersTest, ABackgroundTaskWhoseThreadIsRefusedRunsOnTheCallingThread) {
    // Taken before the first task, as the number of threads each round has to come back to.
    std::size_t const threadsBefore = Testing::threadIds().size();
    for (int nth = 1; nth <= 2; ++nth) {
        // With nth = 1 the start of the task's own thread fails. With nth = 2 that start is the
        // first one and succeeds, which gives the normal case for comparison.
        Threading::ThreadStacks::FailingStart const failing(nth);
        std::thread::id ranOn;
        int finished = 0;
        std::shared_future<void> future =
            QtHelpers::runInBackground([&ranOn] { ranOn = std::this_thread::get_id(); }, "Working...", "Test",
                                       nullptr, [&finished] { ++finished; });
        // Holds in the refused case too: the task has then already run inside the call, but its
        // callback still waits for the event loop.
        EXPECT_EQ(finished, 0) << "failing start " << nth;
        ASSERT_TRUE(processEventsUntil([&] { return finished > 0; }));
        // Expects the calling thread exactly when the first start was refused: equal for nth = 1,
        // different for nth = 2.
        EXPECT_EQ(ranOn == std::this_thread::get_id(), nth == 1) << "failing start " << nth;
        EXPECT_NO_THROW(future.get());
        EXPECT_TRUE(Testing::threadsDropTo(threadsBefore)) << "failing start " << nth;
    }
}

TEST(QtHelpersTest, MultiSizeIconsComeInSeveralSizesAndMissingOnesAreEmpty) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The source size lies between the sizes checked below, so the icon needs both a shrunken
    // version (16) and an enlarged one (64).
    QImage square(40, 40, QImage::Format_ARGB32);
    square.fill(Qt::red);
    QString const path = dir.filePath("IconSquare.png");
    ASSERT_TRUE(square.save(path));

    QIcon const icon = QtHelpers::generateMultiSizeIcon(path);
    ASSERT_FALSE(icon.isNull());
    EXPECT_GE(icon.availableSizes().size(), 4);
    EXPECT_TRUE(icon.availableSizes().contains(QSize(16, 16)));
    EXPECT_TRUE(icon.availableSizes().contains(QSize(64, 64)));

    // A bare name, a path inside an existing folder and an empty string all end in a null icon,
    // not in an error.
    EXPECT_TRUE(QtHelpers::generateMultiSizeIcon("IconThatDoesNotExist.png").isNull());
    EXPECT_TRUE(QtHelpers::generateMultiSizeIcon(dir.filePath("missing.png")).isNull());
    EXPECT_TRUE(QtHelpers::generateMultiSizeIcon(QString()).isNull());
}

TEST(QtHelpersTest, SetSilentBlocksSignalsOnlyDuringTheChangeAndKeepsAnEarlierBlock) {
    QObject object;
    int renamed = 0;
    QObject::connect(&object, &QObject::objectNameChanged, [&] { ++renamed; });
    QtHelpers::setSilent(&object, [&] { object.setObjectName("silent"); });
    EXPECT_EQ(renamed, 0);
    EXPECT_FALSE(object.signalsBlocked());
    // Blocked by the caller beforehand: setSilent has to put back the state it found, not simply
    // unblock the signals.
    object.blockSignals(true);
    QtHelpers::setSilent(&object, [&] { object.setObjectName("again"); });
    EXPECT_TRUE(object.signalsBlocked());
    object.blockSignals(false);
    object.setObjectName("heard");
    // Of the three name changes only the last one was made with signals unblocked.
    EXPECT_EQ(renamed, 1);
}

TEST(ThumbnailManagerTest, LabelMapsShowOnlyConfiguredLabelsVisibleIn2d) {
    auto labels = Testing::makeImageSet(5121, {4, 4, 1}, 1, Data::LABEL);
    auto& voxels = static_cast<TypedImage<unsigned char>&>(*labels->mem(-1));
    // The value comes first, then the position: label 1 goes to one corner of the 4x4 image and
    // label 2 to the opposite one.
    voxels.setValue(1, 0, 0);
    voxels.setValue(2, 3, 3);
    auto* component = labels->components().add(std::make_unique<LabelDataComponent>(labels.get()));
    LabelDataComponent::LabelConfig red = LabelDataComponent::defaultLabelConfig(1);
    red.color = {1.0, 0.0, 0.0, 1.0};
    component->setLabelConfig(1, red);
    LabelDataComponent::LabelConfig hidden = LabelDataComponent::defaultLabelConfig(2);
    hidden.visible2d = false;
    component->setLabelConfig(2, hidden);
    std::unique_ptr<QImage> image =
        ThumbnailManager::instance().renderThumbnail(labels.get(), QSize(8, 8), {0, 0, 0, 0});
    // The thumbnail has twice the image's size, so pixel 7 falls on voxel 3 and pixel 4 on voxel
    // 2. Pixel (7, 7) thus shows the hidden label 2, and (4, 0) a voxel that was given no label;
    // both stay transparent.
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->pixelColor(0, 0), QColor(255, 0, 0));
    EXPECT_EQ(image->pixelColor(7, 7).alpha(), 0);
    EXPECT_EQ(image->pixelColor(4, 0).alpha(), 0);
    EXPECT_EQ(ThumbnailManager::instance().renderThumbnail(nullptr, QSize(8, 8), {0, 0, 0, 0}), nullptr);
}

TEST(QtHelpersTest, ATabWidgetShowsThePageOfTheChosenTab) {
    auto* bar = new QTabBar;
    auto* first = new QLabel("first");
    auto* second = new QLabel("second");
    second->hide();  // a page hidden before must still show when its tab is chosen
    // The returned widget becomes the parent of the bar, so deleting it through this pointer also
    // deletes the bar.
    std::unique_ptr<QWidget> widget(QtHelpers::makeTabWidget(bar, {{"One", first}, {"Two", second}}));
    auto* stack = widget->findChild<QStackedWidget*>();
    ASSERT_NE(stack, nullptr);
    ASSERT_EQ(bar->count(), 2);
    EXPECT_EQ(bar->tabText(1), "Two");
    EXPECT_EQ(bar->parentWidget(), widget.get());
    EXPECT_EQ(stack->currentWidget(), first);
    // Only the chosen page shows: the others would lie over it.
    EXPECT_FALSE(first->isHidden());
    // isHidden() reports the widget's own hidden flag, not whether it is on screen, so it works
    // although the window is never shown.
    EXPECT_TRUE(second->isHidden());
    bar->setCurrentIndex(1);
    EXPECT_EQ(stack->currentWidget(), second);
    EXPECT_FALSE(second->isHidden());
    EXPECT_TRUE(first->isHidden());
}

TEST(QtHelpersTest, AnExpandableGroupHidesItsContentWhenUnchecked) {
    QGroupBox group("Statistics");
    auto* layout = new QVBoxLayout(&group);
    auto* content = new QLabel("content");
    layout->addWidget(content);
    // Called after the content was added to the layout, which has made the group the label's
    // parent.
    QtHelpers::makeExpandable(&group);
    EXPECT_TRUE(group.isCheckable());
    group.setChecked(false);
    EXPECT_TRUE(content->isHidden());
    group.setChecked(true);
    EXPECT_FALSE(content->isHidden());
    // Qt disables the children of an unchecked group box, so showing the content again is not
    // enough: it must be usable as well.
    EXPECT_TRUE(content->isEnabled());
    QtHelpers::makeExpandable(nullptr);  // ignored
}

TEST(QtHelpersTest, OpenFileDialogsGoThroughTheDialogsWithTheirSettingsKey) {
    GUI::ScriptedDialogs script;
    // Queued before the call, because the scripted dialog answers at once instead of waiting for a
    // user.
    script.answerOpenFile("/data/models/liver.yaml");
    QString const path = QtHelpers::getOpenFilename(nullptr, "lastDir/predictionConfigPath",
                                                    "Set configuration path", "All Files (*)");
    EXPECT_EQ(path, "/data/models/liver.yaml");
    ASSERT_EQ(script.shown().size(), 1u);
    EXPECT_EQ(script.shown()[0].title, "Set configuration path");
    // The scripted service records the file filter in the text field.
    EXPECT_EQ(script.shown()[0].text, "All Files (*)");
    EXPECT_EQ(script.shown()[0].settingsKey, "lastDir/predictionConfigPath");

    // An empty answer stands for a cancelled dialog and comes back as an empty path.
    script.answerOpenFile("");
    EXPECT_TRUE(QtHelpers::getOpenFilename(nullptr, "key", "Open", "*").isEmpty());
}

TEST(QtHelpersTest, SaveFileDialogsGoThroughTheDialogsWithTheirSettingsKey) {
    GUI::ScriptedDialogs script;
    script.answerSaveFile("/data/points/fiducials.txt");
    QString const path =
        QtHelpers::getSaveFilename(nullptr, "exportFiducialsFile", "Export fiducial points", "All files (*)");
    EXPECT_EQ(path, "/data/points/fiducials.txt");
    ASSERT_EQ(script.shown().size(), 1u);
    EXPECT_EQ(script.shown()[0].kind, GUI::ScriptedDialogs::Kind::SaveFile);
    EXPECT_EQ(script.shown()[0].title, "Export fiducial points");
    EXPECT_EQ(script.shown()[0].text, "All files (*)");
    EXPECT_EQ(script.shown()[0].settingsKey, "exportFiducialsFile");

    script.answerSaveFile("");
    EXPECT_TRUE(QtHelpers::getSaveFilename(nullptr, "key", "Save", "*").isEmpty());
}

TEST(QtHelpersTest, AProgressDialogIsABusyDialogWithoutCancelThatWaitsToBeShown) {
    QWidget parent;
    // Declared after the parent and therefore destroyed before it. In the other order the parent
    // would delete its child dialog first and this pointer would delete it again.
    std::unique_ptr<QProgressDialog> dialog(QtHelpers::createProgressDialog("Updating...", "Work", &parent));
    EXPECT_EQ(dialog->labelText(), "Updating...");
    EXPECT_EQ(dialog->windowTitle(), "Work");
    // With a maximum of 0 and the default minimum of 0, Qt shows a moving busy bar instead of a
    // percentage.
    EXPECT_EQ(dialog->maximum(), 0);
    EXPECT_EQ(dialog->findChild<QPushButton*>(), nullptr);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->parentWidget(), &parent);
}
