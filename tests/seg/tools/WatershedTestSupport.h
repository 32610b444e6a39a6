#pragma once

// Fixtures of the watershed tool tests: waiting for the outcomes of computations, which the tool
// reports on its worker thread.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "seg/tools/WatershedTool.h"

namespace Kalvenor::SegTesting {

/// A guard against deadlocks, not a speed goal.
constexpr auto kDeadlockGuard = std::chrono::seconds(60);

/// Records the tool's outcomes (emitted on the worker) and lets the test wait for them.
class Outcomes {
public:
    explicit Outcomes(Seg::WatershedTool& tool) {
        tool.computationStopped.connect(nullptr, [this](Seg::WatershedTool::StopReason reason) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_reasons.push_back(reason);
            m_changed.notify_all();
        });
    }
    /// The outcome of the `count`-th computation.
    Seg::WatershedTool::StopReason wait(std::size_t count = 1) {
        std::unique_lock<std::mutex> lock(m_mutex);
        bool const arrived =
            m_changed.wait_for(lock, kDeadlockGuard, [&] { return m_reasons.size() >= count; });
        EXPECT_TRUE(arrived) << "waited for " << count << " computations";
        return arrived ? m_reasons[count - 1] : Seg::WatershedTool::Failed;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Seg::WatershedTool::StopReason> m_reasons;
};

}  // namespace Kalvenor::SegTesting
