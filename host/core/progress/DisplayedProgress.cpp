/*
 * Keeps a copied snapshot of each open task, so that the display can read progress while other
 * threads drive or end the tasks. The hooks update the list under the mutex and call `changed`
 * only after releasing it, which lets an implementation call `current` from there without a
 * deadlock.
 */
#include "host/core/progress/DisplayedProgress.h"

#include <algorithm>

namespace Kalvenor {

void DisplayedProgress::addTask(Task* task) {
    Progress::addTask(task);
    record(task);
    changed();
}

void DisplayedProgress::updateTask(Task const* task) {
    record(task);
    changed();
}

void DisplayedProgress::removeTask(Task const* task) {
    Progress::removeTask(task);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                       [task](Entry const& entry) { return entry.task == task; }),
                        m_entries.end());
    }
    changed();
}

void DisplayedProgress::record(Task const* task) {
    Entry entry{task, {task->text(), task->numSteps(), task->currentStep()}, task->isVisible()};
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found =
        std::find_if(m_entries.begin(), m_entries.end(), [task](Entry const& e) { return e.task == task; });
    // Overwriting in place preserves the opening order that `current` depends on.
    if (found == m_entries.end())
        m_entries.push_back(std::move(entry));
    else
        *found = std::move(entry);
}

std::optional<DisplayedProgress::TaskState> DisplayedProgress::current() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Walks from the newest entry back, so hiding the newest task reveals an older visible one.
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it)
        if (it->visible) return it->state;
    return std::nullopt;
}

}  // namespace Kalvenor
