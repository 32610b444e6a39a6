#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <mutex>
#include <vector>

#include "host/app/window/StatusBarProgress.h"
#include "host/gui/services/RunEventPass.h"

class QWidget;

namespace Kalvenor {

/// The main window's progress sink. Every task shows in the status bar (see `StatusBarProgress`).
/// A run on the GUI thread keeps the window from its event loop, so such a run also gets a modal
/// dialog, from its first report on unless a delay is set (`setDialogDelay`): a run may keep the
/// thread long between two reports, and the user must see at once that the window is busy. The
/// dialog shows the newest of these tasks with a Cancel button. When it appears, and while it is up
/// at each task's first report (a phase starts) and at the tasks' further updates (at the pace of
/// `GUI::RunEventPass`), the application's events are let through, so that the dialog, the status
/// bar and the messages logged so far show and Cancel can be clicked while the rest of the
/// application takes no input. Cancel cancels the tasks of the runs on the GUI thread, and those
/// they open until they end; each algorithm stops at its next cancellation point, and the dialog
/// goes when the last of these tasks ends.
///
/// A task is taken as a run on the GUI thread when it is opened there and updated there, or opened
/// there while such a run is under way (one of its phases); tasks that are driven on other threads,
/// or that never report (a busy indicator), show in the status bar alone.
class WindowProgress : public StatusBarProgress {
public:
    /// The dialog is made over `window`; both the bar and the window must outlive this object.
    WindowProgress(QStatusBar* statusBar, QWidget* window);
    ~WindowProgress() override;

    void addTask(Task* task) override;
    void updateTask(Task const* task) override;
    void removeTask(Task const* task) override;

    /// How long a run goes on before its dialog shows, in milliseconds (none unless set).
    void setDialogDelay(int milliseconds) { m_dialogDelay = milliseconds; }
    /// The dialog while it is up, else null.
    QDialog* dialog() const { return m_dialog.data(); }

private:
    struct Run {
        Task* task;
        QElapsedTimer opened;
        bool updatedHere = false;
        /// Whether the task reported already (its phase is under way).
        bool reported = false;
    };

    /// Marks the task as updated on the GUI thread; the time it has been open, or -1 when it is no
    /// run. `firstReport` tells whether this was its first report.
    qint64 recordUpdate(Task const* task, bool& firstReport);
    void showDialog();
    /// Lets the events through until the new dialog is on the screen (bounded by a short wait).
    void letThroughUntilShown();
    void showState(Task const& task);
    void cancelRuns();
    void closeDialogWithoutRuns();

    QWidget* m_window;
    mutable std::mutex m_runsMutex;
    /// Tasks opened on the GUI thread and not ended; they may end on any thread.
    std::vector<Run> m_runs;
    GUI::RunEventPass m_events;
    int m_dialogDelay = 0;
    /// Cancel was clicked: tasks the runs open until they end are cancelled too (under the lock).
    bool m_cancelling = false;
    QPointer<QDialog> m_dialog;
};

}  // namespace Kalvenor
