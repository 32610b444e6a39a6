/*
 * Copies what the open tasks show into a list and paints the status bar's label and bar from the
 * newest visible entry. Adding or updating a task goes through record, removing one erases its
 * entry, and both end in scheduleRefresh, which brings refresh to the GUI thread. The mutex guards
 * the list and the queued flag; it is released before scheduleRefresh, which may lock it again,
 * and std::mutex is not recursive.
 */
#include "host/app/window/StatusBarProgress.h"

#include <QLabel>
#include <QProgressBar>
#include <QStatusBar>
#include <algorithm>

#include "host/gui/services/QtHelpers.h"

namespace Kalvenor {

StatusBarProgress::StatusBarProgress(QStatusBar* statusBar) : m_label(new QLabel), m_bar(new QProgressBar) {
    m_label->setObjectName("progressText");
    m_bar->setObjectName("progressBar");
    m_bar->setMaximumWidth(200);
    statusBar->addPermanentWidget(m_label);
    statusBar->addPermanentWidget(m_bar);
    m_label->hide();
    m_bar->hide();
}

StatusBarProgress::~StatusBarProgress() = default;

void StatusBarProgress::addTask(Task* task) {
    Progress::addTask(task);
    record(task);
}

void StatusBarProgress::updateTask(Task const* task) {
    record(task);
}

void StatusBarProgress::removeTask(Task const* task) {
    Progress::removeTask(task);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                       [task](Entry const& entry) { return entry.task == task; }),
                        m_entries.end());
    }
    scheduleRefresh();
}

void StatusBarProgress::record(Task const* task) {
    // Runs on the thread that changed the task, while the task is alive.
    Entry entry{task, {task->text(), task->currentStep(), task->numSteps()}, task->isVisible()};
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = std::find_if(m_entries.begin(), m_entries.end(),
                                  [task](Entry const& existing) { return existing.task == task; });
        // An update replaces its entry in place, so the list keeps the order in which tasks were
        // first recorded.
        if (found == m_entries.end())
            m_entries.push_back(entry);
        else
            *found = entry;
    }
    scheduleRefresh();
}

std::optional<StatusBarProgress::Shown> StatusBarProgress::shown() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Searched from the back: with A and B visible and C hidden, recorded in that order, B is
    // shown, and A once B is removed.
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it)
        if (it->visible) return it->shown;
    return std::nullopt;
}

void StatusBarProgress::scheduleRefresh() {
    if (QtHelpers::isMainThread()) {
        refresh();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_refreshQueued) return;
        m_refreshQueued = true;
    }
    // Dropped by Qt when this object is gone before the event loop gets to it.
    QMetaObject::invokeMethod(
        this, [this] { refresh(); }, Qt::QueuedConnection);
}

void StatusBarProgress::refresh() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Cleared before the list is read, so that a change recorded afterwards on another thread
        // queues a new refresh.
        m_refreshQueued = false;
    }
    std::optional<Shown> const current = shown();
    m_label->setVisible(bool(current));
    m_bar->setVisible(bool(current));
    if (!current) return;
    m_label->setText(QString::fromStdString(current->text));
    // A task without steps is a busy indicator.
    m_bar->setRange(0, std::max(current->numSteps, 0));
    // std::clamp needs an upper bound not below the lower one, hence the max; step 7 of 5 shows as
    // 5.
    m_bar->setValue(std::clamp(current->currentStep, 0, std::max(current->numSteps, 0)));
}

}  // namespace Kalvenor
