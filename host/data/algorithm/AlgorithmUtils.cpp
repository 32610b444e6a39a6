#include "host/data/algorithm/AlgorithmUtils.h"

#include "host/core/log/Log.h"
#include "host/core/properties/Properties.h"
#include "host/data/algorithm/Algorithm.h"

#include <string>

namespace Kalvenor::AlgorithmUtils {

bool isSuccess(int status) { return status == 0 || status == -1; }

std::optional<OwningDataList> execute(Algorithm& algorithm, Progress* progress) {
    algorithm.setProgress(progress);
    algorithm.compute();
    int const status = algorithm.status();
    if (!isSuccess(status)) {
        KALVENOR_LOG(Log::Error, "AlgorithmUtils",
                     "Execution of algorithm failed, returned status code: " + std::to_string(status));
        return std::nullopt;
    }
    return algorithm.takeOutput();
}

std::optional<OwningDataList> execute(Algorithm& algorithm, Properties const& settings, Progress* progress) {
    algorithm.configure(&settings);
    return execute(algorithm, progress);
}

}  // namespace Kalvenor::AlgorithmUtils
