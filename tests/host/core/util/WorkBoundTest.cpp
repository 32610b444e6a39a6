#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "host/core/log/Log.h"
#include "host/core/util/WorkBound.h"

using namespace Kalvenor;

// Work up to the bound fits; beyond it the run is refused with the caller's line at level 4 and a
// refusal counted, which a host reads to tell it from other failures.
TEST(WorkBound, RefusesWorkBeyondTheBoundWithALineAndACount) {
    std::uint64_t const largest = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        std::uint64_t work, bound;
        bool fits;
    };
    Case const cases[] = {{0, 0, true},
                          {10, 10, true},
                          {11, 10, false},
                          {largest, largest - 1, false},
                          {largest, largest, true}};
    for (Case const& c : cases) {
        std::uint64_t const before = WorkBound::refusals();
        Log::ScopedCapture log;
        EXPECT_EQ(WorkBound::fits(c.work, c.bound, "Test", "too much work"), c.fits) << c.work;
        EXPECT_EQ(WorkBound::refusals(), before + (c.fits ? 0 : 1)) << c.work;
        EXPECT_EQ(log.count("too much work", Log::Error), c.fits ? 0 : 1) << c.work;
    }
}
