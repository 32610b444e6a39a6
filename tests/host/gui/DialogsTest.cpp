/*
 * Tests the dialog services in two forms. The Qt dialogs are driven for real: a timer answers the
 * file dialog, and the progress dialog is found among the application's windows and read through
 * its widgets. The scripted form replaces them while a ScriptedDialogs object exists, giving
 * prepared answers and recording what was shown, and it reports a dialog nobody prepared for as a
 * test failure. Settings paths and attributes are global to the process, so the file dialog test
 * redirects the user settings and sets the path back at its end.
 */
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <thread>

#include "host/core/progress/Progress.h"
#include "host/core/settings/Settings.h"
#include "host/gui/services/Dialogs.h"
#include "host/gui/services/ScriptedDialogs.h"

using namespace Kalvenor;

namespace {

/// Answers the next file dialog that opens: notes the folder it starts in and chooses `file`.
void answerNextFileDialog(QString* startFolder, QString const& file) {
    // Must be started before the dialog opens, since opening it blocks the caller. The timer keeps
    // firing within the dialog's own event loop and looks for it every 10 ms. It has no parent and
    // removes itself after answering; startFolder has to stay alive until then.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, startFolder, file] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QFileDialog*>(widget);
            if (!dialog || !dialog->isVisible()) continue;
            *startFolder = dialog->directory().absolutePath();
            // The start folder has been read by now: selecting a file in another folder also moves
            // the dialog there.
            dialog->selectFile(file);
            // Called by name because accept is protected in QFileDialog.
            QMetaObject::invokeMethod(dialog, "accept");
            // The timer is still inside its own signal here, so its deletion waits for the event
            // loop.
            poll->deleteLater();
            poll->stop();
            return;
        }
    });
    poll->start(10);
}

// Gives the first progress dialog among the top-level windows, or null; the test uses the null to
// see that the dialog is gone.
QProgressDialog* findProgressDialog() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QProgressDialog*>(widget)) return dialog;
    return nullptr;
}

}  // namespace

TEST(Dialogs, FileDialogsRememberTheirFolderInTheHostSettings) {
    // A native dialog would not be a Qt widget, and the search through the top-level widgets would
    // never find it.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    Settings::setInMemoryBackend(true);
    // Qt's file dialog keeps a history of its own: in a folder of the test's, not the user's.
    QTemporaryDir first, second, userSettings;
    ASSERT_TRUE(first.isValid() && second.isValid() && userSettings.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, userSettings.path());
    QString const chosen = QDir(second.path()).filePath("chosen.mhd");
    QFile file(chosen);
    // The file has to exist, since a dialog for opening does not accept a missing one.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    Settings::setValue("test/lastFolder", first.path());

    QString startFolder;
    answerNextFileDialog(&startFolder, chosen);
    GUI::Dialogs qtDialogs;
    std::string const path =
        qtDialogs.getOpenFileName(nullptr, "Open image", "Images (*.mhd)", "test/lastFolder");

    EXPECT_EQ(QString::fromStdString(path), chosen);
    EXPECT_EQ(startFolder, QDir(first.path()).absolutePath());
    // The key held the first folder on entry and now holds the one the chosen file lies in.
    EXPECT_EQ(Settings::value("test/lastFolder").toString(), QDir(second.path()).absolutePath());
    EXPECT_FALSE(QSettings().contains("test/lastFolder")) << "no second settings store";
    Settings::setInMemoryBackend(true);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
}

TEST(Dialogs, ProgressDialogShowsTheNewestTaskAndCancelsIt) {
    GUI::Dialogs qtDialogs;
    auto progress = qtDialogs.progressDialog(nullptr, "Computing");
    QProgressDialog* dialog = findProgressDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Computing");
    {
        // A run on the GUI thread may keep it long after it opened its task: the dialog shows at once.
        Progress::Task outer(progress.get(), 3, "Preparing");
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->labelText(), "Preparing");
        Progress::Task task(progress.get(), 10, "Smoothing");
        task.setCurrentStep(4);
        EXPECT_EQ(dialog->labelText(), "Smoothing");
        EXPECT_EQ(dialog->maximum(), 10);
        EXPECT_EQ(dialog->value(), 4);

        // The join ends the worker before the dialog is read, so the value of 4 below is not a
        // matter of timing: the change to 7 has been made but waits in the event queue.
        std::thread worker([&] { task.setCurrentStep(7); });
        worker.join();
        EXPECT_EQ(dialog->value(), 4) << "a change made on another thread waits for the GUI thread";
        QCoreApplication::processEvents();
        EXPECT_EQ(dialog->value(), 7);

        QPushButton* cancel = dialog->findChild<QPushButton*>();
        ASSERT_NE(cancel, nullptr);
        // One click cancels the whole sink: the outer task sees it as well as the one on display.
        cancel->click();
        EXPECT_TRUE(task.wasCanceled());
        EXPECT_TRUE(outer.wasCanceled());
    }
    // Both tasks were given a plain pointer to the sink, so they end with the block above before
    // it is destroyed.
    progress.reset();
    EXPECT_EQ(findProgressDialog(), nullptr) << "the dialog goes with its sink";
}

TEST(DialogGuard, AnUnexpectedDialogFailsTheTestAtOnceNamingIt) {
    // Without a script of its own, the test's guard answers and reports the dialog.
    EXPECT_NONFATAL_FAILURE(GUI::Dialogs::instance().question(nullptr, "Discard changes", "Discard them?"),
                            "Unexpected message dialog \"Discard changes\"");
    // A script without a failure handler of its own reports through the guard's.
    GUI::ScriptedDialogs script;
    // The macro passes only if the statement reports exactly one non-fatal failure containing this
    // text, so the missing answer is expected here and does not fail the test.
    EXPECT_NONFATAL_FAILURE(GUI::Dialogs::instance().getText(nullptr, "Label name", "Name:"),
                            "Unexpected text dialog \"Label name\"");
    auto progress = GUI::Dialogs::instance().progressDialog(nullptr, "Working");
    EXPECT_NE(progress, nullptr) << "progress dialogs need no answer";
    // The progress dialog is recorded last, which also shows that the local script was the one in
    // charge.
    EXPECT_EQ(script.shown().back().kind, GUI::ScriptedDialogs::Kind::Progress);
}

TEST(ScriptedDialogsTest, MessagesKeepTheirButtonTextsAndAnswerByIndex) {
    GUI::ScriptedDialogs script;
    // Answers are queued and used up in order: the first question gets 1, the index of "Export
    // Seeds", and the second gets -1.
    script.answerMessage(1);
    script.answerMessage(-1);
    std::vector<std::string> const buttons = {"Accept and Export Label Map", "Export Seeds", "Cancel"};
    EXPECT_EQ(
        GUI::Dialogs::instance().message(GUI::Dialogs::Question, nullptr, "Export", "Accept first?", buttons),
        1);
    EXPECT_EQ(GUI::Dialogs::instance().message(GUI::Dialogs::Question, nullptr, "Export", "Again?", buttons),
              -1)
        << "a closed box answers -1";
    // An ASSERT, because the next line indexes into the list.
    ASSERT_EQ(script.shown().size(), 2u);
    EXPECT_EQ(script.shown()[0].buttons, buttons);
}
