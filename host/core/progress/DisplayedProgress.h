#pragma once

#include "host/core/progress/Progress.h"

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Kalvenor {

/// A progress sink that shows one task at a time: the newest visible open task.
///
/// Tasks may be driven and ended on any thread, so the sink never reads a task after its hook
/// returns: each hook copies the task's state, on the thread that changed it, and the display reads
/// only these copies.
class DisplayedProgress : public Progress {
public:
    struct TaskState {
        std::string text;
        int numSteps = 0;  ///< 0: a busy indicator without steps
        int currentStep = 0;
        bool operator==(TaskState const& other) const {
            return text == other.text && numSteps == other.numSteps && currentStep == other.currentStep;
        }
    };

    void addTask(Task* task) override;
    void updateTask(Task const* task) override;
    void removeTask(Task const* task) override;

    /// The state to show now; nothing while no visible task is open.
    std::optional<TaskState> current() const;

protected:
    /// Called after every change of a task, on the thread that made it.
    virtual void changed() = 0;

private:
    struct Entry {
        Task const* task;
        TaskState state;
        bool visible;
    };
    void record(Task const* task);

    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;  ///< open tasks, oldest first
};

}  // namespace Kalvenor
