/*
 * Measures time from a stored start point on the steady clock, so changes to the system time do
 * not disturb it.
 */
#include "host/core/util/Timer.h"

#include <cstdio>
#include <thread>

namespace Kalvenor {

Timer::Timer(bool start) {
    if (start) reset();
}

void Timer::reset() {
    m_start = std::chrono::steady_clock::now();
    m_running = true;
}

double Timer::getPassedMs() const {
    if (!m_running) return 0.0;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_start).count();
}

double Timer::getPassedMsAndReset() {
    double passed = getPassedMs();
    reset();
    return passed;
}

std::string Timer::formatPassed() const {
    double ms = getPassedMs();
    char text[64];
    // The unit is chosen before rounding, so 999.996 ms prints as "1000.00 ms" and 1500 ms as
    // "1.50 s".
    if (ms < 1000.0)
        std::snprintf(text, sizeof text, "%.2f ms", ms);
    else
        std::snprintf(text, sizeof text, "%.2f s", ms / 1000.0);
    return text;
}

void Timer::sleep(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace Kalvenor
