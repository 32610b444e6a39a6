#include "host/gui/services/QtHelpers.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include "host/core/log/Log.h"

namespace Kalvenor {

namespace {
constexpr char const* kCategory = "GUI.QtHelpers";
}

bool QtHelpers::isMainThread() {
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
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

}  // namespace Kalvenor
