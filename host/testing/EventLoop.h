#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace Kalvenor::Testing {

/// Runs the GUI thread's event loop until `done()` holds or `timeoutMs` have passed; returns
/// `done()`. For results that workers post back to the GUI thread.
template <typename Predicate>
bool processEventsUntil(Predicate done, int timeoutMs = 10000) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return done();
}

/// Runs the event loop for `milliseconds`, so that queued calls and timers of zero delay run.
inline void processEventsFor(int milliseconds = 50) {
    processEventsUntil([] { return false; }, milliseconds);
}

}  // namespace Kalvenor::Testing
