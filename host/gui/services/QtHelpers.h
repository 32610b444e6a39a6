#pragma once

#include <QIcon>
#include <QString>
#include <chrono>
#include <functional>
#include <future>
#include <utility>
#include <vector>

class QDialog;
class QGroupBox;
class QObject;
class QProgressDialog;
class QTabBar;
class QTableView;
class QWidget;

namespace Kalvenor {

/// Small bridges between worker threads and the GUI thread.
class QtHelpers {
public:
    /// Queues `function` to the GUI thread's event loop (also when called there). With a
    /// `context`, which must live on the GUI thread, the call is dropped when the context is
    /// destroyed before it runs. False, with a log line, without an application object or with a
    /// context on another thread.
    static bool runOnMainThread(std::function<void()> function, QObject const* context = nullptr);
    /// Whether the calling thread is the GUI thread.
    static bool isMainThread();
    /// Whether keys typed now go into a field that takes text: an editable line, spin box, text
    /// editor or combo box has the keyboard focus. Single-key commands of a window leave these keys
    /// to the field.
    static bool textFieldHasFocus();
    /// Runs `task` on a thread of its own and returns at once; the future becomes ready when the
    /// task has ended and carries what it threw (also logged as an error). The thread is joined on
    /// the GUI thread after `onFinished`, or when the application object goes; where no thread can
    /// start, the task runs on the calling thread before this returns. `text` and `title` name the
    /// work: in the log, and as a busy indicator in the progress sink of the main window that holds
    /// `parent`, when there is one. `onFinished` then runs on the GUI thread,
    /// also after a failed task; it is the place to publish results, since nothing the task
    /// touches may be handed to the GUI before. Without an application object there is no GUI
    /// thread to come back to: task and `onFinished` run at once on the calling thread.
    /// Called on the GUI thread.
    static std::shared_future<void> runInBackground(std::function<void()> task, QString const& text,
                                                    QString const& title, QWidget* parent = nullptr,
                                                    std::function<void()> onFinished = {});
    /// For its lifetime, the tasks that `runInBackground` starts on threads of their own wait there
    /// before they run, each for at most `bound`; when it ends, it lets them run and waits until
    /// they have. For tests of what the GUI thread does while a task waits for its turn. One at a
    /// time, on the GUI thread.
    class BackgroundTasksHeld {
    public:
        explicit BackgroundTasksHeld(std::chrono::milliseconds bound = std::chrono::milliseconds(500));
        ~BackgroundTasksHeld();
        BackgroundTasksHeld(BackgroundTasksHeld const&) = delete;
        BackgroundTasksHeld& operator=(BackgroundTasksHeld const&) = delete;

    private:
        std::promise<void> m_release;
    };

    /// The host icon `name` (a file name such as "IconArrowUp.png", looked up among the
    /// application's icon resources, or a resource or file path) rendered at the usual widget
    /// sizes, so that Qt picks a sharp one for every device pixel ratio. A missing or unreadable
    /// icon gives an empty icon.
    static QIcon generateMultiSizeIcon(QString const& name);

    /// Runs `change` (which sets the state of `object`, e.g. a check box's state) with the object's
    /// Qt signals blocked, restoring the previous block afterwards.
    static void setSilent(QObject* object, std::function<void()> const& change);
    /// The factor by which the application scales its widgets beyond Qt's own device pixel ratio;
    /// the host has no such setting, so it is 1.
    static double customUiScaling();
    /// The device pixel ratio of the primary screen (1 without an application or screen).
    static double devicePixelRatio();
    /// A widget with `tabBar` above a stack of the given pages: one tab per (title, page), in
    /// order; choosing a tab shows its page. The widget takes the bar and the pages as children.
    static QWidget* makeTabWidget(QTabBar* tabBar, std::vector<std::pair<QString, QWidget*>> const& pages);
    /// Turns the group box into a section that folds away: its check box in the title shows
    /// (checked) or hides (unchecked) the widgets inside, instead of only disabling them.
    static void makeExpandable(QGroupBox* groupBox);
    /// A file to open, chosen through the installed dialogs; the folder of the answer is
    /// remembered under `settingsKey` and the next dialog of that key starts there. Empty when
    /// cancelled.
    static QString getOpenFilename(QWidget* parent, QString const& settingsKey, QString const& caption,
                                   QString const& filter);
    /// A file to save to, chosen through the installed dialogs, remembered under `settingsKey` in the
    /// same way. Empty when cancelled.
    static QString getSaveFilename(QWidget* parent, QString const& settingsKey, QString const& caption,
                                   QString const& filter);
    /// Sizes `dialog`, whose layout holds `table`, so that every cell, column title and row title of
    /// the table shows whole: filled tables make the dialog as large as they need, up to the room the
    /// screen offers, beyond which the table scrolls. Columns that stretch share the width equally,
    /// so the widest of them sets the width of all. The user may resize the dialog afterwards.
    /// Called once the table is filled, before the dialog is shown.
    static void fitDialogToTable(QDialog& dialog, QTableView& table);
    /// A busy dialog (no cancel button, no steps) showing `text` under the window title `title`;
    /// it is not shown yet, and the caller deletes it.
    static QProgressDialog* createProgressDialog(QString const& text, QString const& title, QWidget* parent);
};

}  // namespace Kalvenor
