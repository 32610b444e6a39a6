#pragma once

#include "host/data/model/OwningDataList.h"

#include <optional>

namespace Kalvenor {

class Algorithm;
class Progress;

namespace AlgorithmUtils {

/// Whether a status means success: 0, or -1 when nothing set it.
bool isSuccess(int status);

/// Runs an algorithm as the host does: hands it the progress sink (null allowed), computes, and
/// returns its outputs when the status means success. On failure logs "Execution of algorithm
/// failed, returned status code: <status>" (level 4, "AlgorithmUtils") and returns nothing.
std::optional<OwningDataList> execute(Algorithm& algorithm, Progress* progress);

}  // namespace AlgorithmUtils

}  // namespace Kalvenor
