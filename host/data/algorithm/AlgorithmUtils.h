#pragma once

#include "host/data/model/OwningDataList.h"

#include <optional>

namespace Kalvenor {

class Algorithm;
class Progress;
class Properties;

namespace AlgorithmUtils {

/// Whether a status means success: 0, or -1 when nothing set it.
bool isSuccess(int status);

/// Calls the algorithm's `compute()` so that running out of memory fails the run instead of ending
/// the process: an allocation failure that leaves it (`std::bad_alloc`, `std::length_error`) is
/// logged as "Memory allocation failed" (level 4, "AlgorithmUtils") and leaves a failure status (1
/// unless the algorithm had set one). True when `compute()` returned normally. Panels that run their
/// algorithm themselves call this instead of `compute()`.
bool compute(Algorithm& algorithm);

/// Runs an already configured algorithm as the host does: hands it the progress sink (null
/// allowed), computes (through `compute` above), and returns its outputs when the status means
/// success. On failure logs "Execution of algorithm failed, returned status code: <status>" (level
/// 4, "AlgorithmUtils") and returns nothing; the status stays readable on the algorithm. An
/// allocation failure while the outputs are handed over fails the run the same way (status 1).
std::optional<OwningDataList> execute(Algorithm& algorithm, Progress* progress);

/// The same run after configuring the algorithm with `settings`: the sequence every host front end
/// (command line, panels) uses.
std::optional<OwningDataList> execute(Algorithm& algorithm, Properties const& settings, Progress* progress);

}  // namespace AlgorithmUtils

}  // namespace Kalvenor
