#pragma once

#include <QObject>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/core/progress/Progress.h"

class QLabel;
class QProgressBar;
class QStatusBar;

namespace Kalvenor {

/// The main window's progress sink: shows the most recent visible task (its text and a bar) in the
/// status bar, and nothing while no task is open.
///
/// Tasks may be opened, advanced and ended on any thread. The task hooks only copy what is shown
/// into a snapshot under a lock; the widgets are refreshed from the snapshot on the GUI thread, at
/// once when the hook runs there, else through the event loop, so no task is read after it ended.
class StatusBarProgress : public QObject, public Progress {
public:
    /// The widgets are added to the bar, which must outlive this object; the owner destroys it.
    explicit StatusBarProgress(QStatusBar* statusBar);
    ~StatusBarProgress() override;

    void addTask(Task* task) override;
    void updateTask(Task const* task) override;
    void removeTask(Task const* task) override;

    struct Shown {
        std::string text;
        int currentStep = 0;
        int numSteps = 0;
        bool operator==(Shown const& other) const {
            return text == other.text && currentStep == other.currentStep && numSteps == other.numSteps;
        }
    };
    /// What the status bar shows now; nothing while no visible task is open.
    std::optional<Shown> shown() const;

private:
    struct Entry {
        Task const* task;  ///< a key only: never read through
        Shown shown;
        bool visible = true;
    };

    void record(Task const* task);
    void scheduleRefresh();
    void refresh();

    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
    bool m_refreshQueued = false;
    QLabel* m_label;
    QProgressBar* m_bar;
};

}  // namespace Kalvenor
