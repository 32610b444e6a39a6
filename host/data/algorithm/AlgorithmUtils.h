#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "host/data/model/OwningDataList.h"

namespace Kalvenor {

class Algorithm;
class Progress;
class Properties;

namespace AlgorithmUtils {

/// The log category of the runner's lines, and the start of the line that closes a failed run. That
/// line names only the status; the reason is the error the run logged before it.
inline constexpr char const* kLogCategory = "AlgorithmUtils";
inline constexpr char const* kFailureText = "Execution of algorithm failed, returned status code: ";

/// The status of a run that stopped because the user cancelled it.
inline constexpr int kCancelledStatus = 1000;

/// Whether a status means success: 0, or -1 when nothing set it.
bool isSuccess(int status);

/// Calls the algorithm's `compute()` so that running out of memory fails the run instead of ending
/// the process: an allocation failure that leaves it (`std::bad_alloc`, `std::length_error`) is
/// logged as "Memory allocation failed" (level 4, "AlgorithmUtils") and leaves a failure status (1
/// unless the algorithm had set one). True when `compute()` returned normally. Panels that run their
/// algorithm themselves call this instead of `compute()`.
///
/// A run that ends cancelled (`kCancelledStatus`) is closed by `logCancelled`; one that finished, by
/// its own lines or `FinishedLine`.
bool compute(Algorithm& algorithm);

/// Logs "<name> was cancelled" (level 2, "AlgorithmUtils"; the algorithm's display name, or "The
/// run" without one): the closing line of a cancelled run, after whatever the run logged, its
/// timings included, so that the window's status bar, which shows the latest line, says so.
void logCancelled(Algorithm const& algorithm);

/// The closing line of a panel's run that finished: the window's status bar shows the latest line,
/// and an earlier run's outcome ("... was cancelled") must not stay there after it. A run that
/// logged a line a user reads (level 2 or above: its result, a warning) is closed by that line; one
/// that logged none gets "<name> finished" (level 2, "AlgorithmUtils"; the name as `logCancelled`
/// gives it). Made before the run, it watches what is logged, from any thread; `close` after the run
/// ends the watch and logs the line when it is due. The command line's runs have no such line.
class FinishedLine {
public:
    FinishedLine();
    ~FinishedLine();
    FinishedLine(FinishedLine const&) = delete;
    FinishedLine& operator=(FinishedLine const&) = delete;

    /// Once, after the run: logs "<name> finished" when the algorithm's status means success and
    /// nothing of level 2 or above was logged since construction.
    void close(Algorithm const& algorithm);

private:
    std::shared_ptr<std::atomic<bool>> m_logged;
    std::uint64_t m_listener = 0;
};

/// Runs an already configured algorithm as the host does: hands it the progress sink (null
/// allowed), computes (as `compute` above, but with no line for a finished run: a panel that runs
/// through this adds its `FinishedLine`), and returns its outputs when the status means success. On
/// failure logs "Execution of algorithm failed, returned status code: <status>" (level 4,
/// "AlgorithmUtils") and returns nothing; the status stays readable on the algorithm. A cancelled
/// run is no failure: it returns nothing, closed by the line of `logCancelled` alone. An allocation
/// failure while the outputs are handed over fails the run the same way (status 1).
std::optional<OwningDataList> execute(Algorithm& algorithm, Progress* progress);

/// The same run after configuring the algorithm with `settings`: the sequence every host front end
/// (command line, panels) uses.
std::optional<OwningDataList> execute(Algorithm& algorithm, Properties const& settings, Progress* progress);

}  // namespace AlgorithmUtils

}  // namespace Kalvenor
