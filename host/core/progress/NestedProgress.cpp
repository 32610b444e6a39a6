/*
 * Turns the task hooks into overridable operations that by default pass the same task on to the
 * parent. Adding and removing go through the base class first, so this level keeps its own list of
 * open tasks.
 */
#include "host/core/progress/NestedProgress.h"

namespace Kalvenor {

NestedProgress::NestedProgress(Progress* parent, int flags) : m_parent(parent), m_flags(flags) {}

NestedProgress::~NestedProgress() = default;

void NestedProgress::addTask(Task* task) {
    Progress::addTask(task);
    onTaskAdded(task);
}

void NestedProgress::updateTask(Task const* task) {
    onTaskUpdated(task);
}

void NestedProgress::requestThreadSafety(Task const* task) {
    onTaskRequestsThreadSafety(task);
}

void NestedProgress::removeTask(Task const* task) {
    Progress::removeTask(task);
    onTaskRemoved(task);
}

void NestedProgress::cancelAllTasks() {
    // Unlike `cancel`, this leaves the progress's own flag unset, which is why later tasks are
    // spared.
    cancelOpenTasks();
}

void NestedProgress::onTaskAdded(Task* task) {
    if (m_parent) m_parent->addTask(task);
}

void NestedProgress::onTaskUpdated(Task const* task) {
    if (m_parent) m_parent->updateTask(task);
}

void NestedProgress::onTaskRequestsThreadSafety(Task const* task) {
    if (m_parent) m_parent->requestThreadSafety(task);
}

void NestedProgress::onTaskRemoved(Task const* task) {
    if (m_parent) m_parent->removeTask(task);
}

}  // namespace Kalvenor
