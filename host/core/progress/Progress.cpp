/*
 * Keeps the list of open tasks and carries cancellation to them. A task registers itself in its
 * constructor, reports changes through `notifyUpdated` and leaves the list in `end`, which the
 * destructor also calls. The list holds plain pointers, so a progress must outlive its tasks. The
 * mutex guards the list, while flags and counters are atomic.
 */
#include "host/core/progress/Progress.h"

#include <algorithm>

namespace Kalvenor {

Progress::~Progress() = default;

void Progress::addTask(Task* task) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tasks.push_back(task);
    if (m_canceled.load()) task->cancel();  // also reaches tasks forwarded from a nested progress
}

void Progress::updateTask(Task const*) {}

void Progress::requestThreadSafety(Task const*) {}

void Progress::removeTask(Task const* task) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tasks.erase(std::remove(m_tasks.begin(), m_tasks.end(), task), m_tasks.end());
}

std::unique_ptr<Progress::Task> Progress::addBusyIndicator(std::string const& text) {
    return std::make_unique<Task>(this, 0, text);
}

void Progress::cancel() {
    // The flag is set before the list is walked: a task added earlier is found in the list, and
    // one added after the walk sees the flag in `addTask`.
    m_canceled.store(true);
    cancelOpenTasks();
}

void Progress::resetCancel() {
    m_canceled.store(false);
}

std::vector<Progress::Task const*> Progress::tasks() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return {m_tasks.begin(), m_tasks.end()};
}

void Progress::cancelOpenTasks() {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (Task* task : m_tasks) task->cancel();
}

Progress::Task::Task(Progress* progress, int numSteps, std::string text)
    : m_progress(progress), m_text(std::move(text)), m_numSteps(numSteps) {
    // Comes after all members are initialized, because the hook may read the task at once.
    if (m_progress) m_progress->addTask(this);
}

Progress::Task::~Task() {
    end();
}

void Progress::Task::setNumSteps(int numSteps) {
    m_numSteps.store(numSteps);
    notifyUpdated();
}

void Progress::Task::setCurrentStep(int step) {
    m_currentStep.store(step);
    notifyUpdated();
}

void Progress::Task::incrementStep(int steps) {
    m_currentStep.fetch_add(steps);
    notifyUpdated();
}

bool Progress::Task::wasCanceled() const {
    return m_canceled.load() || (m_progress && m_progress->wasCanceled());
}

void Progress::Task::setVisible(bool visible) {
    m_visible.store(visible);
    notifyUpdated();
}

void Progress::Task::requestThreadSafety() {
    if (m_progress && !isEnded()) m_progress->requestThreadSafety(this);
}

void Progress::Task::end() {
    // The exchange lets one caller through, so an explicit `end` followed by the destructor
    // removes the task once.
    if (m_ended.exchange(true)) return;
    if (m_progress) m_progress->removeTask(this);
}

void Progress::Task::notifyUpdated() {
    if (m_progress && !isEnded()) m_progress->updateTask(this);
}

}  // namespace Kalvenor
