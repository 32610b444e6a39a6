#pragma once

#include <cstdlib>

#include "host/core/log/Log.h"

namespace Kalvenor {
namespace Fuzz {

/// Ends the run as a finding when an expectation fails.
inline void check(bool condition) {
    if (!condition) std::abort();
}

/// Silences the log once per process: fuzzed inputs give errors by design, and printing them would cost
/// most of the time.
inline void quietLog() {
    static bool const quiet = [] {
        Log::setGlobalLevel(5);
        return true;
    }();
    (void)quiet;
}

}  // namespace Fuzz
}  // namespace Kalvenor
