#pragma once

#include <chrono>

#include "host/gui/services/QtHelpers.h"

namespace Kalvenor::Testing {

/// Holds the background tasks started while it lives (`QtHelpers::runInBackground`), so that each
/// waits before it runs; when it goes, it waits until the tasks held meanwhile have run. The hold
/// lets go of a task by itself after `bound` (half a second unless given), so that code which waits
/// for such a task does not wait forever; what the tests check never depends on when that happens,
/// or a test that needs the hold to last gives a bound far beyond its own steps.
class PoolHold {
public:
    explicit PoolHold(std::chrono::milliseconds bound = std::chrono::milliseconds(500)) : m_held(bound) {}
    PoolHold(PoolHold const&) = delete;
    PoolHold& operator=(PoolHold const&) = delete;

private:
    QtHelpers::BackgroundTasksHeld m_held;
};

}  // namespace Kalvenor::Testing
