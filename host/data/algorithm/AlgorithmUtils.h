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

/// Runs an already configured algorithm as the host does: hands it the progress sink (null
/// allowed), computes, and returns its outputs when the status means success. On failure logs
/// "Execution of algorithm failed, returned status code: <status>" (level 4, "AlgorithmUtils") and
/// returns nothing; the status stays readable on the algorithm.
std::optional<OwningDataList> execute(Algorithm& algorithm, Progress* progress);

/// The same run after configuring the algorithm with `settings`: the sequence every host front end
/// (command line, panels) uses.
std::optional<OwningDataList> execute(Algorithm& algorithm, Properties const& settings, Progress* progress);

}  // namespace AlgorithmUtils

}  // namespace Kalvenor
