/*
 * Checks a timer's elapsed time, reset and text form, with loose upper bounds because a sleep may
 * overrun.
 */
#include "host/core/util/Timer.h"

#include <gtest/gtest.h>

#include <regex>

using namespace Kalvenor;

TEST(Timer, MeasuresFromStartAndReset) {
    Timer idle(false);
    EXPECT_EQ(idle.getPassedMs(), 0.0);
    Timer timer;
    Timer::sleep(2);
    double passed = timer.getPassedMsAndReset();
    EXPECT_GE(passed, 2.0);
    EXPECT_LT(timer.getPassedMs(), passed + 1000.0);
    EXPECT_TRUE(std::regex_match(timer.formatPassed(), std::regex("[0-9]+\\.[0-9]{2} (ms|s)")));
    // Zero and negative durations must return without failing.
    Timer::sleep(0);
    Timer::sleep(-5);
}
