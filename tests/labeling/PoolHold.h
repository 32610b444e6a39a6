#pragma once

#include <QThreadPool>
#include <chrono>
#include <future>

namespace Kalvenor::Testing {

/// Holds the only worker of Qt's global thread pool while it lives, so that a background task
/// started meanwhile waits in the pool's queue instead of running; when it goes, it waits until the
/// tasks queued meanwhile have run. The hold lets go by itself after `bound` (half a second unless
/// given), so that code which waits for such a task does not wait forever; what the tests check
/// never depends on when that happens, or a test that needs the hold to last gives a bound far
/// beyond its own steps.
class PoolHold {
public:
    explicit PoolHold(std::chrono::milliseconds bound = std::chrono::milliseconds(500))
        : m_threads(QThreadPool::globalInstance()->maxThreadCount()) {
        QThreadPool::globalInstance()->setMaxThreadCount(1);
        std::shared_future<void> const released = m_release.get_future().share();
        QThreadPool::globalInstance()->start([released, bound] { released.wait_for(bound); });
    }
    ~PoolHold() {
        m_release.set_value();
        QThreadPool::globalInstance()->waitForDone();
        QThreadPool::globalInstance()->setMaxThreadCount(m_threads);
    }
    PoolHold(PoolHold const&) = delete;
    PoolHold& operator=(PoolHold const&) = delete;

private:
    int m_threads;
    std::promise<void> m_release;
};

}  // namespace Kalvenor::Testing
