#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Kalvenor {

/// Receiver of progress reports: long operations open `Progress::Task`s on it, advance them and poll
/// them for cancellation. This base keeps the open tasks so that it can cancel them; subclasses show
/// them (a dialog, a status bar) or forward them.
///
/// `cancel`, `wasCanceled` and every task operation may be called from any thread; the task hooks run on
/// the thread that changed the task.
class Progress {
public:
    class Task;

    Progress() = default;
    Progress(Progress const&) = delete;
    Progress& operator=(Progress const&) = delete;
    virtual ~Progress();

    /// Hooks called by tasks: opened, changed (step, count, text, visibility), asking to be reported in a
    /// thread-safe way, and ended.
    virtual void addTask(Task* task);
    virtual void updateTask(Task const* task);
    virtual void requestThreadSafety(Task const* task);
    virtual void removeTask(Task const* task);

    /// Opens a task without steps that only shows `text`; it ends when the returned handle is destroyed.
    std::unique_ptr<Task> addBusyIndicator(std::string const& text);

    /// Requests cancellation: every task, open now or opened later, reports `wasCanceled` until
    /// `resetCancel`.
    void cancel();
    void resetCancel();
    bool wasCanceled() const { return m_canceled.load(); }

    /// The tasks currently open, oldest first.
    std::vector<Task const*> tasks() const;

protected:
    /// Marks the tasks open now as canceled; tasks opened later are not affected.
    void cancelOpenTasks();

private:
    mutable std::mutex m_mutex;
    std::vector<Task*> m_tasks;
    std::atomic<bool> m_canceled{false};
};

/// One unit of reported work with a number of steps. The progress may be null: the task then only keeps
/// its own counters and is never canceled. The destructor ends the task.
class Progress::Task {
public:
    Task(Progress* progress, int numSteps = 0, std::string text = "");
    Task(Task const&) = delete;
    Task& operator=(Task const&) = delete;
    ~Task();

    Progress* progress() const { return m_progress; }
    std::string const& text() const { return m_text; }

    int numSteps() const { return m_numSteps.load(); }
    void setNumSteps(int numSteps);
    int currentStep() const { return m_currentStep.load(); }
    void setCurrentStep(int step);
    void incrementStep(int steps = 1);

    /// Whether this task or its whole progress was canceled.
    bool wasCanceled() const;
    /// Marks this task as canceled (done by the progress for all its open tasks).
    void cancel() { m_canceled.store(true); }

    bool isVisible() const { return m_visible.load(); }
    void setVisible(bool visible);

    /// Asks the progress to report this task in a thread-safe way (the task is driven off the GUI thread).
    void requestThreadSafety();

    /// Ends the task; later calls do nothing.
    void end();
    bool isEnded() const { return m_ended.load(); }

private:
    void notifyUpdated();

    Progress* const m_progress;
    std::string const m_text;
    std::atomic<int> m_numSteps;
    std::atomic<int> m_currentStep{0};
    std::atomic<bool> m_visible{true};
    std::atomic<bool> m_canceled{false};
    std::atomic<bool> m_ended{false};
};

}  // namespace Kalvenor
