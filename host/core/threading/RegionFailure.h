#pragma once

#include <atomic>
#include <exception>
#include <utility>

namespace Kalvenor {
namespace Threading {

/// Carries the first exception thrown inside an OpenMP parallel region out of it.
///
/// An exception may not leave a region, nor a thread's share of one: the runtime ends the whole
/// process (memory that runs out in one share would end the window with its unsaved work). Each
/// share that can throw runs through `run`, which keeps the first exception any thread throws and
/// skips the shares that start after it; once the region has ended, `rethrow` throws that exception
/// on the thread that started it, where the run's handlers turn it into a failed run ("Memory
/// allocation failed" for memory running out).
///
///     Threading::RegionFailure failure;
///     #pragma omp parallel for num_threads(team)
///     for (int z = 0; z < depth; ++z)
///         failure.run([&] { work(z); });
///     failure.rethrow();
///
/// A share that meets barriers or work-sharing loops runs the parts between them through `run` one
/// by one, so that every thread still reaches each barrier.
class RegionFailure {
public:
    RegionFailure() = default;
    RegionFailure(RegionFailure const&) = delete;
    RegionFailure& operator=(RegionFailure const&) = delete;

    /// Runs `body()` unless a share has failed already; keeps what it throws. Thread-safe.
    template <typename Body>
    void run(Body&& body) noexcept {
        if (m_failed.load(std::memory_order_relaxed)) return;
        try {
            std::forward<Body>(body)();
        } catch (...) {
            keep();
        }
    }

    /// Whether a share has thrown.
    bool failed() const noexcept { return m_failed.load(std::memory_order_acquire); }

    /// Throws the first exception a share threw, if any (and forgets it). Only after the region, on
    /// the thread that started it.
    void rethrow();

private:
    void keep() noexcept;

    std::atomic<bool> m_failed{false};
    std::atomic<bool> m_kept{false};
    std::exception_ptr m_first;
};

}  // namespace Threading
}  // namespace Kalvenor
