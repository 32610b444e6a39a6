#include "host/app/window/WindowProgress.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <functional>
#include <string>
#include <utility>

#include "host/gui/services/QtHelpers.h"

namespace Kalvenor {

namespace {

/// How long a new dialog waits at most for the window system to put it on the screen, in
/// milliseconds: the run goes on after that in any case.
constexpr int kShowWait = 250;

/// The dialog of a run: its task's text, a bar and Cancel. Closing it or pressing Escape asks to
/// cancel like the button; the dialog itself stays until the run has ended, saying "Cancelling..."
/// with its Cancel disabled from the moment it was asked.
class RunDialog : public QDialog {
public:
    explicit RunDialog(QWidget* parent)
        : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
          m_text(new QLabel(this)),
          m_bar(new QProgressBar(this)),
          m_cancel(new QPushButton(tr("Cancel"), this)) {
        setObjectName("runProgressDialog");
        setWindowTitle(tr("Working"));
        setWindowModality(Qt::ApplicationModal);
        m_text->setObjectName("runProgressText");
        m_bar->setObjectName("runProgressBar");
        m_cancel->setObjectName("runProgressCancel");
        m_bar->setMinimumWidth(300);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(m_text);
        layout->addWidget(m_bar);
        layout->addWidget(m_cancel, 0, Qt::AlignRight);
        connect(m_cancel, &QPushButton::clicked, this, [this] { requestCancel(); });
    }

    std::function<void()> onCancel;

    void showState(std::string const& text, int numSteps, int currentStep) {
        if (m_cancel->isEnabled()) m_text->setText(QString::fromStdString(text));
        // A task without steps is a busy indicator.
        m_bar->setRange(0, std::max(numSteps, 0));
        m_bar->setValue(std::clamp(currentStep, 0, std::max(numSteps, 0)));
    }

    void reject() override { requestCancel(); }

protected:
    void closeEvent(QCloseEvent* event) override {
        event->ignore();
        requestCancel();
    }

private:
    void requestCancel() {
        if (!m_cancel->isEnabled()) return;
        m_cancel->setEnabled(false);
        m_text->setText(tr("Cancelling..."));
        // The run goes on to its next cancellation point, which may be far, and keeps the thread
        // meanwhile: what is only asked for now would show when it next lets the events through.
        // The screen shows before the run goes on that the Cancel was taken.
        layout()->activate();
        repaint();
        if (onCancel) onCancel();
    }

    QLabel* m_text;
    QProgressBar* m_bar;
    QPushButton* m_cancel;
};

}  // namespace

WindowProgress::WindowProgress(QStatusBar* statusBar, QWidget* window)
    : StatusBarProgress(statusBar), m_window(window) {}

WindowProgress::~WindowProgress() {
    delete m_dialog.data();
}

void WindowProgress::addTask(Task* task) {
    StatusBarProgress::addTask(task);
    if (!QtHelpers::isMainThread()) return;
    Run run{task, QElapsedTimer()};
    run.opened.start();
    std::lock_guard<std::mutex> lock(m_runsMutex);
    // A task opened while a run is under way belongs to it: the dialog stays while the run passes
    // from one task to the next, and a Cancel clicked before reaches the tasks it opens later.
    bool const duringRun =
        std::any_of(m_runs.begin(), m_runs.end(), [](Run const& open) { return open.updatedHere; });
    run.updatedHere = duringRun;
    if (duringRun && m_cancelling) task->cancel();
    m_runs.push_back(run);
}

void WindowProgress::updateTask(Task const* task) {
    StatusBarProgress::updateTask(task);
    if (!QtHelpers::isMainThread()) return;
    bool firstReport = false;
    qint64 const open = recordUpdate(task, firstReport);
    if (open < 0) return;
    bool const shown = !m_dialog && open >= m_dialogDelay;
    if (shown) showDialog();
    if (!m_dialog) return;
    showState(*task);
    // A task's first report starts a phase, which may keep the thread for long: what was logged
    // before it shows, whenever the events went through last.
    if (shown)
        m_events.report(true, [this] { letThroughUntilShown(); });
    else
        m_events.report(firstReport);
}

void WindowProgress::letThroughUntilShown() {
    // The run may keep the thread for long after this report: the dialog is painted on the screen,
    // and the status bar and the messages logged so far are laid out and shown, before it goes on.
    QElapsedTimer waited;
    waited.start();
    auto const onScreen = [this] {
        QWindow const* handle = m_dialog ? m_dialog->windowHandle() : nullptr;
        return !m_dialog || (handle && handle->isExposed());
    };
    QCoreApplication::processEvents();
    while (!onScreen() && waited.elapsed() < kShowWait) {
        QThread::msleep(2);
        QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
}

void WindowProgress::removeTask(Task const* task) {
    StatusBarProgress::removeTask(task);
    bool ended = false;
    {
        std::lock_guard<std::mutex> lock(m_runsMutex);
        auto const found =
            std::find_if(m_runs.begin(), m_runs.end(), [task](Run const& run) { return run.task == task; });
        if (found == m_runs.end()) return;
        m_runs.erase(found);
        ended = std::none_of(m_runs.begin(), m_runs.end(), [](Run const& run) { return run.updatedHere; });
    }
    if (!ended) return;
    if (QtHelpers::isMainThread())
        closeDialogWithoutRuns();
    else
        QMetaObject::invokeMethod(
            this, [this] { closeDialogWithoutRuns(); }, Qt::QueuedConnection);
}

qint64 WindowProgress::recordUpdate(Task const* task, bool& firstReport) {
    std::lock_guard<std::mutex> lock(m_runsMutex);
    auto const found =
        std::find_if(m_runs.begin(), m_runs.end(), [task](Run const& run) { return run.task == task; });
    if (found == m_runs.end()) return -1;
    found->updatedHere = true;
    firstReport = !std::exchange(found->reported, true);
    return found->opened.elapsed();
}

void WindowProgress::showDialog() {
    auto* dialog = new RunDialog(m_window);
    dialog->onCancel = [this] { cancelRuns(); };
    m_dialog = dialog;
    dialog->show();
}

void WindowProgress::showState(Task const& task) {
    if (auto* dialog = static_cast<RunDialog*>(m_dialog.data()))
        dialog->showState(task.text(), task.numSteps(), task.currentStep());
}

void WindowProgress::cancelRuns() {
    std::lock_guard<std::mutex> lock(m_runsMutex);
    m_cancelling = true;
    for (Run const& run : m_runs)
        if (run.updatedHere) run.task->cancel();
}

void WindowProgress::closeDialogWithoutRuns() {
    {
        std::lock_guard<std::mutex> lock(m_runsMutex);
        if (std::any_of(m_runs.begin(), m_runs.end(), [](Run const& run) { return run.updatedHere; })) return;
        m_cancelling = false;
    }
    m_events.reset();
    if (QDialog* dialog = m_dialog.data()) {
        m_dialog.clear();
        // Hidden now, so that the window takes input again at once; destroyed from the event loop,
        // since this may run inside one of the dialog's own events.
        dialog->hide();
        dialog->deleteLater();
    }
}

}  // namespace Kalvenor
