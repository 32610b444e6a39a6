#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

#include "host/core/threading/ThreadStacks.h"

// Header-only, so that the benchmarks and suites that link only the core library can use it.
namespace Kalvenor::Testing {

/// Threads that keep processors busy, as other programs' loops do, from construction (once all of them
/// run) until destruction.
class BusyThreads {
public:
    /// Throws what a start that the system refuses throws, with the threads started before it
    /// joined.
    explicit BusyThreads(int threads) {
        m_threads.reserve(std::size_t(std::max(threads, 0)));
        try {
            for (int i = 0; i < threads; ++i)
                m_threads.push_back(Threading::ThreadStacks::start([this] {
                    m_running.fetch_add(1);
                    double x = 1.0;
                    while (!m_stop.load(std::memory_order_relaxed)) x = x * 1.0000001 + 1e-9;
                    m_sink = x;
                }));
        } catch (...) {
            stop();
            throw;
        }
        while (m_running.load() < threads) std::this_thread::yield();
    }
    ~BusyThreads() { stop(); }
    BusyThreads(BusyThreads const&) = delete;
    BusyThreads& operator=(BusyThreads const&) = delete;

private:
    void stop() {
        m_stop = true;
        for (std::thread& thread : m_threads) thread.join();
    }

    std::atomic<bool> m_stop{false};
    std::atomic<int> m_running{0};
    std::atomic<double> m_sink{0.0};
    std::vector<std::thread> m_threads;
};

}  // namespace Kalvenor::Testing
