#pragma once

#include <chrono>
#include <string>

namespace Kalvenor {

/// Measures elapsed wall-clock time on a monotonic clock.
class Timer {
public:
    /// A timer constructed with `start` false reports 0 until `reset` starts it.
    explicit Timer(bool start = true);

    /// (Re)starts the measurement now.
    void reset();
    /// Milliseconds since the last start.
    double getPassedMs() const;
    double getPassedMsAndReset();
    /// The elapsed time as text: "<ms> ms" below one second, otherwise "<s> s", with two decimals.
    std::string formatPassed() const;

    static void sleep(int ms);

private:
    std::chrono::steady_clock::time_point m_start;
    bool m_running = false;
};

}  // namespace Kalvenor
