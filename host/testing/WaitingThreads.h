#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "host/core/threading/ThreadStacks.h"

// Header-only, so that suites which link only the core library can use it.
namespace Kalvenor::Testing {

/// Threads of this process that wait until this object ends: as many of `wanted` as the system
/// starts, one after another until it refuses one. Each runs `begin` with its index first, when
/// given (to name itself, as another library's threads do).
class WaitingThreads {
public:
    explicit WaitingThreads(int wanted, std::function<void(int)> begin = {}) : m_begin(std::move(begin)) {
        m_threads.reserve(std::size_t(wanted));
        for (int i = 0; i < wanted; ++i) {
            try {
                m_threads.push_back(Threading::ThreadStacks::start([this, i] {
                    if (m_begin) m_begin(i);
                    std::unique_lock<std::mutex> lock(m_mutex);
                    m_changed.wait(lock, [this] { return m_release; });
                }));
            } catch (std::system_error const&) {
                break;
            }
        }
    }
    ~WaitingThreads() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_release = true;
        }
        m_changed.notify_all();
        for (std::thread& thread : m_threads) thread.join();
    }
    WaitingThreads(WaitingThreads const&) = delete;
    WaitingThreads& operator=(WaitingThreads const&) = delete;

    int started() const { return int(m_threads.size()); }

private:
    std::function<void(int)> const m_begin;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_release = false;
    std::vector<std::thread> m_threads;
};

}  // namespace Kalvenor::Testing
