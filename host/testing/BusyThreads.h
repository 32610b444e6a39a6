#pragma once

#include <atomic>
#include <thread>
#include <vector>

// Header-only, so that the benchmarks and suites that link only the core library can use it.
namespace Kalvenor::Testing {

/// Threads that keep processors busy, as other programs' loops do, from construction (once all of them
/// run) until destruction.
class BusyThreads {
public:
    explicit BusyThreads(int threads) {
        for (int i = 0; i < threads; ++i)
            m_threads.emplace_back([this] {
                m_running.fetch_add(1);
                double x = 1.0;
                while (!m_stop.load(std::memory_order_relaxed)) x = x * 1.0000001 + 1e-9;
                m_sink = x;
            });
        while (m_running.load() < threads) std::this_thread::yield();
    }
    ~BusyThreads() {
        m_stop = true;
        for (std::thread& thread : m_threads) thread.join();
    }
    BusyThreads(BusyThreads const&) = delete;
    BusyThreads& operator=(BusyThreads const&) = delete;

private:
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_running{0};
    std::atomic<double> m_sink{0.0};
    std::vector<std::thread> m_threads;
};

}  // namespace Kalvenor::Testing
