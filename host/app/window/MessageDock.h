#pragma once

#include <QDockWidget>
#include <QString>
#include <cstdint>
#include <mutex>
#include <vector>

#include "host/core/log/Log.h"

class QPlainTextEdit;
class QStatusBar;

namespace Kalvenor {

/// The window's view of the log: every message the log accepts (what the terminal gets, from any
/// thread) is appended to a read-only list in this dock, errors and warnings marked as such, long
/// lines wrapped, and the latest message of level info or above is shown in the status bar (its
/// tooltip holds the message whole). When a run fails, the runner's closing line only names the
/// status: the status bar then keeps the error the run logged just before it, its reason. The
/// texts are the messages as logged; only terminal control sequences are left out.
///
/// The log hands messages over on the thread that logged them: they are queued under a lock and
/// shown from the GUI thread's event loop, in the order they were logged.
class MessageDock : public QDockWidget {
    Q_OBJECT
public:
    /// The status bar must outlive the dock.
    MessageDock(QStatusBar* statusBar, QWidget* parent);
    ~MessageDock() override;

    /// The list of messages.
    QPlainTextEdit* messages() const { return m_messages; }
    /// Shows what has been logged until now, without waiting for the event loop (GUI thread).
    void showQueued();

private:
    void queue(Log::Entry const& entry);

    QPlainTextEdit* m_messages;
    QStatusBar* m_statusBar;
    std::mutex m_mutex;
    std::vector<Log::Entry> m_queued;
    bool m_showQueued = false;
    /// The last line shown when it was an error: the reason of a failed run's closing line next.
    QString m_reason;
    std::uint64_t m_listener = 0;
};

}  // namespace Kalvenor
