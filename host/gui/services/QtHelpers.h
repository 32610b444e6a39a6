#pragma once

#include <QIcon>
#include <QString>
#include <functional>
#include <future>

class QObject;
class QWidget;

namespace Kalvenor {

/// Small bridges between worker threads and the GUI thread.
class QtHelpers {
public:
    /// Queues `function` to the GUI thread's event loop (also when called there). With a
    /// `context`, which must live on the GUI thread, the call is dropped when the context is
    /// destroyed before it runs. False, with a log line, without an application object or with a
    /// context on another thread.
    static bool runOnMainThread(std::function<void()> function, QObject const* context = nullptr);
    /// Whether the calling thread is the GUI thread.
    static bool isMainThread();
    /// Runs `task` on a thread of Qt's global pool and returns at once; the future becomes ready
    /// when the task has ended and carries what it threw (also logged as an error). `text` and
    /// `title` name the work: in the log, and as a busy indicator in the progress sink of the main
    /// window that holds `parent`, when there is one. `onFinished` then runs on the GUI thread,
    /// also after a failed task; it is the place to publish results, since nothing the task
    /// touches may be handed to the GUI before. Without an application object there is no GUI
    /// thread to come back to: task and `onFinished` run at once on the calling thread.
    /// Called on the GUI thread.
    static std::shared_future<void> runInBackground(std::function<void()> task, QString const& text,
                                                    QString const& title, QWidget* parent = nullptr,
                                                    std::function<void()> onFinished = {});

    /// The host icon `name` (a file name such as "IconArrowUp.png", looked up among the
    /// application's icon resources, or a resource or file path) rendered at the usual widget
    /// sizes, so that Qt picks a sharp one for every device pixel ratio. A missing or unreadable
    /// icon gives an empty icon.
    static QIcon generateMultiSizeIcon(QString const& name);

    /// Runs `change` (which sets the state of `object`, e.g. a check box's state) with the object's
    /// Qt signals blocked, restoring the previous block afterwards.
    static void setSilent(QObject* object, std::function<void()> const& change);
    /// The factor by which the application scales its widgets beyond Qt's own device pixel ratio;
    /// the host has no such setting, so it is 1.
    static double customUiScaling();
    /// The device pixel ratio of the primary screen (1 without an application or screen).
    static double devicePixelRatio();
};

}  // namespace Kalvenor
