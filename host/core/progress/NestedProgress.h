#pragma once

#include "host/core/progress/Progress.h"

namespace Kalvenor {

/// A progress that hands the events of its tasks to virtual operations, by default forwarding them to a
/// parent progress (when there is one).
class NestedProgress : public Progress {
public:
    explicit NestedProgress(Progress* parent = nullptr, int flags = 0);
    ~NestedProgress() override;

    void addTask(Task* task) final;
    void updateTask(Task const* task) final;
    void requestThreadSafety(Task const* task) final;
    void removeTask(Task const* task) final;

    /// Marks every task open now as canceled; thread-safe. Tasks opened later are not affected.
    void cancelAllTasks();

    Progress* parent() const { return m_parent; }
    int flags() const { return m_flags; }

protected:
    virtual void onTaskAdded(Task* task);
    virtual void onTaskUpdated(Task const* task);
    virtual void onTaskRequestsThreadSafety(Task const* task);
    virtual void onTaskRemoved(Task const* task);

private:
    Progress* const m_parent;
    int const m_flags;
};

}  // namespace Kalvenor
