#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <mutex>
#include <vector>

#include "host/app/window/StatusBarProgress.h"

class QWidget;

namespace Kalvenor {

/// The main window's progress sink. Every task shows in the status bar (see `StatusBarProgress`).
/// A run on the GUI thread keeps the window from its event loop, so such a run also gets a modal
/// dialog once it has gone on for a moment (`setDialogDelay`): the dialog shows the newest of these
/// tasks with a Cancel button, and while it is up the tasks' updates let the application's events
/// through, at most every 100 ms, so that the dialog repaints and Cancel can be clicked while the
/// rest of the application takes no input. Cancel cancels the tasks of the runs on the GUI thread;
/// each algorithm stops at its next cancellation point, and the dialog goes when the last of these
/// tasks ends.
///
/// A task is taken as a run on the GUI thread when it is opened there and updated there; tasks that
/// are driven on other threads, or that never report (a busy indicator), show in the status bar
/// alone.
class WindowProgress : public StatusBarProgress {
public:
    /// The dialog is made over `window`; both the bar and the window must outlive this object.
    WindowProgress(QStatusBar* statusBar, QWidget* window);
    ~WindowProgress() override;

    void addTask(Task* task) override;
    void updateTask(Task const* task) override;
    void removeTask(Task const* task) override;

    /// How long a run goes on before its dialog shows, in milliseconds (500 unless set).
    void setDialogDelay(int milliseconds) { m_dialogDelay = milliseconds; }
    /// The dialog while it is up, else null.
    QDialog* dialog() const { return m_dialog.data(); }

private:
    struct Run {
        Task* task;
        QElapsedTimer opened;
        bool updatedHere = false;
    };

    /// Marks the task as updated on the GUI thread; the time it has been open, or -1 when it is no
    /// run.
    qint64 recordUpdate(Task const* task);
    void showDialog();
    void showState(Task const& task);
    void cancelRuns();
    void closeDialogWithoutRuns();

    QWidget* m_window;
    mutable std::mutex m_runsMutex;
    /// Tasks opened on the GUI thread and not ended; they may end on any thread.
    std::vector<Run> m_runs;
    /// Since the events were last let through.
    QElapsedTimer m_sinceEvents;
    int m_dialogDelay = 500;
    bool m_inEvents = false;
    QPointer<QDialog> m_dialog;
};

}  // namespace Kalvenor
