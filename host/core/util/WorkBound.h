#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Kalvenor {

/// The check that the work a run is set to do stays within a bound, made before the work starts: a
/// run past it would keep the processor for hours before anything showed. A run that does not fit
/// is refused with an error line for the user and counted (`refusals`), so that a host can tell such
/// a refusal from other failures, as it does with `MemoryBudget`'s.
///
/// Thread-safe.
class WorkBound {
public:
    /// Whether `work` is at most `bound`. When not, logs `message` at level 4 (error) in `category`
    /// and counts a refusal.
    static bool fits(std::uint64_t work, std::uint64_t bound, std::string_view category,
                     std::string const& message);

    /// How many runs `fits` has refused in this process.
    static std::uint64_t refusals();
};

}  // namespace Kalvenor
