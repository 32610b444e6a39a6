#include "host/gui/services/QtHelpers.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QImageReader>
#include <QLineEdit>
#include <QMetaObject>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QScreen>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTabBar>
#include <QTableView>
#include <QTextEdit>
#include <QThread>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "host/core/log/Log.h"
#include "host/core/progress/Progress.h"
#include "host/core/threading/ThreadPool.h"
#include "host/gui/services/Dialogs.h"
#include "host/gui/window/MainWindowBase.h"

namespace Kalvenor {

namespace {
constexpr char const* kCategory = "GUI.QtHelpers";

/// Runs the task and settles the promise with its outcome; failures are logged.
void runTask(std::function<void()> const& task, std::promise<void>& promise, std::string const& name) {
    try {
        if (task) task();
        promise.set_value();
    } catch (std::exception const& e) {
        KALVENOR_LOG(Log::Error, kCategory, "The background task \"" + name + "\" failed: " + e.what());
        promise.set_exception(std::current_exception());
    } catch (...) {
        KALVENOR_LOG(Log::Error, kCategory, "The background task \"" + name + "\" failed");
        promise.set_exception(std::current_exception());
    }
}

/// The threads of the background tasks that have not been joined yet, by task: one pool of one
/// worker for each task. Only the GUI thread touches them. A task's thread is joined after its
/// `onFinished` has run, and those left when the application object goes (their `onFinished` never
/// to run) are joined then, as Qt's own pool is waited for; a thread never outlives its task's
/// application.
std::map<std::uint64_t, std::unique_ptr<Threading::ThreadPool>>& backgroundThreads() {
    static std::map<std::uint64_t, std::unique_ptr<Threading::ThreadPool>> threads;
    return threads;
}

/// Joins the threads of every background task: the application object is going. Each task runs to
/// its end first, also one that its thread has not taken up yet, as Qt's pool runs what it queued.
void joinBackgroundThreads() {
    std::map<std::uint64_t, std::unique_ptr<Threading::ThreadPool>> threads;
    threads.swap(backgroundThreads());
    for (auto& task : threads) task.second->join();
}

/// Keeps the thread of background task `task` until it is joined.
void keepBackgroundThread(std::uint64_t task, std::unique_ptr<Threading::ThreadPool> thread) {
    auto& threads = backgroundThreads();
    if (threads.empty()) qAddPostRoutine(joinBackgroundThreads);
    threads.emplace(task, std::move(thread));
}

/// Joins the thread of background task `task`, whose task has ended.
void joinBackgroundThread(std::uint64_t task) {
    auto& threads = backgroundThreads();
    auto const found = threads.find(task);
    if (found == threads.end()) return;
    std::unique_ptr<Threading::ThreadPool> const thread = std::move(found->second);
    threads.erase(found);
    if (threads.empty()) qRemovePostRoutine(joinBackgroundThreads);
}

/// The hold of a `QtHelpers::BackgroundTasksHeld` alive, and the tasks it held; GUI thread only.
struct BackgroundHold {
    std::shared_future<void> released;
    std::chrono::milliseconds bound;
    std::vector<std::shared_future<void>> held;
};
BackgroundHold* g_backgroundHold = nullptr;

/// A busy indicator in the progress sink of the main window around `parent`, or null.
std::shared_ptr<Progress::Task> busyIndicator(QWidget* parent, QString const& text) {
    auto* window = parent ? dynamic_cast<MainWindowBase*>(parent->window()) : nullptr;
    Progress* progress = window ? window->progress() : nullptr;
    if (!progress) return nullptr;
    return progress->addBusyIndicator(text.toStdString());
}
}  // namespace

bool QtHelpers::isMainThread() {
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

bool QtHelpers::textFieldHasFocus() {
    QWidget const* focus = QApplication::focusWidget();
    if (!focus) return false;
    if (auto const* line = qobject_cast<QLineEdit const*>(focus)) return !line->isReadOnly();
    if (auto const* spinBox = qobject_cast<QAbstractSpinBox const*>(focus)) return !spinBox->isReadOnly();
    if (auto const* text = qobject_cast<QTextEdit const*>(focus)) return !text->isReadOnly();
    if (auto const* plain = qobject_cast<QPlainTextEdit const*>(focus)) return !plain->isReadOnly();
    auto const* combo = qobject_cast<QComboBox const*>(focus);
    return combo && combo->isEditable();
}

bool QtHelpers::runOnMainThread(std::function<void()> function, QObject const* context) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || !function) {
        KALVENOR_LOG(Log::Error, kCategory, "runOnMainThread needs an application object and a function");
        return false;
    }
    if (context && context->thread() != app->thread()) {
        KALVENOR_LOG(Log::Error, kCategory,
                     "runOnMainThread: the context object does not live on the GUI thread");
        return false;
    }
    // Posted to the context (or the application): Qt drops the call when its receiver is gone.
    QObject* receiver = context ? const_cast<QObject*>(context) : app;
    return QMetaObject::invokeMethod(receiver, std::move(function), Qt::QueuedConnection);
}

std::shared_future<void> QtHelpers::runInBackground(std::function<void()> task, QString const& text,
                                                    QString const& title, QWidget* parent,
                                                    std::function<void()> onFinished) {
    auto promise = std::make_shared<std::promise<void>>();
    std::shared_future<void> future = promise->get_future().share();
    std::string const name = (title.isEmpty() ? text : title + ": " + text).toStdString();
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        runTask(task, *promise, name);
        if (onFinished) onFinished();
        return future;
    }
    // A thread of its own for the task: Qt's pool cannot tell a thread that failed to start, and
    // leaves its task unrun (Qt only warns) and the future unfinished for ever. Where the process has
    // no room left for another thread's stack, or the system refuses the thread (another program of
    // the user took the room after the check), the task runs here, and `onFinished` still comes
    // from the event loop.
    std::unique_ptr<Threading::ThreadPool> thread = Threading::ThreadPool::oneWorkerIfStartable();
    if (!thread) {
        KALVENOR_LOG(Log::Debug, kCategory,
                     "Running \"" + name + "\" on the calling thread: no thread can start");
        runTask(task, *promise, name);
        if (onFinished) QMetaObject::invokeMethod(app, std::move(onFinished), Qt::QueuedConnection);
        return future;
    }
    KALVENOR_LOG(Log::Debug, kCategory, "Starting the background task \"" + name + "\"");
    static std::uint64_t lastTask = 0;
    std::uint64_t const taskNumber = ++lastTask;
    // The indicator ends on the GUI thread, where the progress sink shows it; the task's thread is
    // joined there after it, by when the thread has posted this and is leaving the task.
    std::shared_ptr<Progress::Task> busy = busyIndicator(parent, text);
    auto finish = [busy = std::move(busy), onFinished = std::move(onFinished), taskNumber]() mutable {
        busy.reset();
        if (onFinished) onFinished();
        joinBackgroundThread(taskNumber);
    };
    std::shared_future<void> hold;
    std::chrono::milliseconds holdBound{0};
    if (g_backgroundHold) {
        hold = g_backgroundHold->released;
        holdBound = g_backgroundHold->bound;
        g_backgroundHold->held.push_back(future);
    }
    thread->enqueue(
        [task = std::move(task), promise, name, finish = std::move(finish), hold, holdBound]() mutable {
            if (hold.valid()) hold.wait_for(holdBound);
            runTask(task, *promise, name);
            if (QCoreApplication* application = QCoreApplication::instance())
                QMetaObject::invokeMethod(application, std::move(finish), Qt::QueuedConnection);
        });
    keepBackgroundThread(taskNumber, std::move(thread));
    return future;
}

QtHelpers::BackgroundTasksHeld::BackgroundTasksHeld(std::chrono::milliseconds bound) {
    g_backgroundHold = new BackgroundHold{m_release.get_future().share(), bound, {}};
}

QtHelpers::BackgroundTasksHeld::~BackgroundTasksHeld() {
    std::unique_ptr<BackgroundHold> const hold(std::exchange(g_backgroundHold, nullptr));
    m_release.set_value();
    for (std::shared_future<void> const& task : hold->held) task.wait();
}

QIcon QtHelpers::generateMultiSizeIcon(QString const& name) {
    if (name.isEmpty()) return QIcon();
    QString const path = QFileInfo(name).isAbsolute() || name.startsWith(':')
                             ? name
                             : QStringLiteral(":/KalvenorHost/icons/") + name;
    QImageReader reader(path);
    QImage const image = reader.read();
    if (image.isNull()) {
        KALVENOR_LOG(Log::Debug, kCategory, "No icon \"" + name.toStdString() + "\"");
        return QIcon();
    }
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128})
        icon.addPixmap(
            QPixmap::fromImage(image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    return icon;
}

void QtHelpers::setSilent(QObject* object, std::function<void()> const& change) {
    if (!change) return;
    QSignalBlocker const blocker(object);
    change();
}

double QtHelpers::customUiScaling() {
    return 1.0;
}

double QtHelpers::devicePixelRatio() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return 1.0;
    QScreen const* screen = QGuiApplication::primaryScreen();
    return screen ? screen->devicePixelRatio() : 1.0;
}

QWidget* QtHelpers::makeTabWidget(QTabBar* tabBar, std::vector<std::pair<QString, QWidget*>> const& pages) {
    auto* widget = new QWidget;
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* stack = new QStackedWidget(widget);
    if (tabBar) layout->addWidget(tabBar);
    layout->addWidget(stack);
    for (auto const& [title, page] : pages) {
        if (!page) continue;
        stack->addWidget(page);
        if (tabBar) tabBar->addTab(title);
    }
    // Only the current page is shown: the stack hides the others, and showing them would lay every
    // page over the current one. A page hidden before it joined the stack is shown when chosen.
    auto const showCurrent = [stack] {
        if (QWidget* current = stack->currentWidget()) current->show();
    };
    QObject::connect(stack, &QStackedWidget::currentChanged, stack, showCurrent);
    if (tabBar) {
        QObject::connect(tabBar, &QTabBar::currentChanged, stack, &QStackedWidget::setCurrentIndex);
        stack->setCurrentIndex(tabBar->currentIndex());
    }
    showCurrent();
    return widget;
}

namespace {

/// The size at which a table shows all its cells and titles whole, without scrolling.
QSize contentsSizeOf(QTableView& table) {
    // The size hints are public in the item view base (and protected in the table's own class).
    QAbstractItemView& view = table;
    QHeaderView const* columns = table.horizontalHeader();
    QHeaderView const* rows = table.verticalHeader();
    int const columnCount = columns->count();
    int width = 0, widest = 0, shown = 0;
    bool allStretch = columnCount > 0;
    for (int column = 0; column < columnCount; ++column) {
        if (table.isColumnHidden(column)) continue;
        // Before the table is shown its size hints look at every row, not only those in view.
        int const needed = std::max(view.sizeHintForColumn(column),
                                    columns->isHidden() ? 0 : columns->sectionSizeHint(column));
        width += needed;
        widest = std::max(widest, needed);
        ++shown;
        allStretch = allStretch && columns->sectionResizeMode(column) == QHeaderView::Stretch;
    }
    if (allStretch) width = widest * shown;
    int height = 0;
    for (int row = 0; row < rows->count(); ++row)
        if (!table.isRowHidden(row))
            height += std::max(view.sizeHintForRow(row), rows->isHidden() ? 0 : rows->sectionSizeHint(row));
    if (!rows->isHidden()) width += rows->sizeHint().width();
    if (!columns->isHidden()) height += columns->sizeHint().height();
    if (table.verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn)
        width += table.verticalScrollBar()->sizeHint().width();
    if (table.horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOn)
        height += table.horizontalScrollBar()->sizeHint().height();
    int const frame = 2 * table.frameWidth();
    return QSize(width + frame, height + frame);
}

}  // namespace

void QtHelpers::fitDialogToTable(QDialog& dialog, QTableView& table) {
    QScreen const* screen = dialog.screen() ? dialog.screen() : QGuiApplication::primaryScreen();
    QSize room = screen ? screen->availableGeometry().size() : QSize(1024, 768);
    // Leave room for the dialog's frame, its margins and the widgets beside the table.
    QSize const around = dialog.sizeHint() - table.sizeHint();
    room -= QSize(std::max(around.width(), 0), std::max(around.height(), 0)) + QSize(48, 64);
    QSize const wanted = contentsSizeOf(table).boundedTo(room);
    // A minimum size makes the dialog take the table's size even beyond the share of the screen that
    // a window's size hint is held to; the minimum then goes, so that the user can shrink it again.
    QSize const kept = table.minimumSize();
    table.setMinimumSize(wanted);
    dialog.adjustSize();
    table.setMinimumSize(kept);
}

void QtHelpers::makeExpandable(QGroupBox* groupBox) {
    if (!groupBox) return;
    groupBox->setCheckable(true);
    auto const showContent = [groupBox](bool expanded) {
        for (QWidget* child : groupBox->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            child->setVisible(expanded);
    };
    QObject::connect(groupBox, &QGroupBox::toggled, groupBox, showContent);
    showContent(groupBox->isChecked());
}

QString QtHelpers::getOpenFilename(QWidget* parent, QString const& settingsKey, QString const& caption,
                                   QString const& filter) {
    return QString::fromStdString(GUI::Dialogs::instance().getOpenFileName(
        parent, caption.toStdString(), filter.toStdString(), settingsKey.toStdString()));
}

QString QtHelpers::getSaveFilename(QWidget* parent, QString const& settingsKey, QString const& caption,
                                   QString const& filter) {
    return QString::fromStdString(GUI::Dialogs::instance().getSaveFileName(
        parent, caption.toStdString(), filter.toStdString(), settingsKey.toStdString()));
}

QProgressDialog* QtHelpers::createProgressDialog(QString const& text, QString const& title, QWidget* parent) {
    auto* dialog = new QProgressDialog(text, QString(), 0, 0, parent);
    dialog->setWindowTitle(title);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setCancelButton(nullptr);
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    // QProgressDialog shows itself after its minimum duration; callers decide when it appears.
    dialog->reset();
    return dialog;
}

}  // namespace Kalvenor
