#pragma once

#include <exception>
#include <memory>
#include <string>

#include "host/core/log/Log.h"
#include "host/core/progress/Progress.h"
#include "host/core/properties/Parameter.h"
#include "host/data/algorithm/Algorithm.h"
#include "host/data/model/Data.h"

namespace Kalvenor::Testing {

/// A data item without content, for output lists.
class FakeData : public Data {
public:
    int kind() const override { return 7; }
};

/// An algorithm with one parameter of each editor kind; `compute` finishes with the status given
/// by "resultStatus" and produces `outputCount` outputs on success.
class FakeAlgorithm : public Algorithm {
public:
    explicit FakeAlgorithm(DataList input = {}) : Algorithm(std::move(input)) {
        flag.setLabel("Use Flag");
        count.setRange(1, 10);
        count.setAttribute("step", "2");
        count.setAttribute("suffix", " px");
        ratio.setRange(0.0, 1.0);
        ratio.setAttribute("step", "0.01");
        mode.setAttribute("values", "First, Second, Third");
        mode.setParamType(PropertiesDetail::ParamType::Enumeration);
        path.setAttribute("type", "SaveFile");
        path.setAttribute("filter", "Text (*.txt)");
    }

    void compute() override {
        ++computeCount;
        countAtCompute = count.value();
        hadProgressAtCompute = progress() != nullptr;
        openTasksAtCompute = progress() ? int(progress()->tasks().size()) : 0;
        if (!line.empty()) KALVENOR_LOG(Log::Info, "", line);
        setStatus(resultStatus);
        if (thrown) std::rethrow_exception(thrown);
        if (resultStatus == 0 || resultStatus == -1)
            for (int i = 0; i < outputCount; ++i) m_output.add(std::make_unique<FakeData>());
    }
    OwningDataList takeOutput() override { return std::move(m_output); }

    Parameter<bool> flag{"flag", false, this};
    Parameter<int> count{"count", 3, this};
    Parameter<double> ratio{"ratio", 0.5, this};
    Parameter<int> mode{"mode", 1, this};
    Parameter<std::string> name{"name", "first", this};
    Parameter<std::string> path{"path", "", this};
    Parameter<std::vector<int>> list{"list", {1, 2}, this};

    int resultStatus = 0;
    /// A line `compute` logs at level 2 (none when empty).
    std::string line;
    /// Thrown out of `compute` after the status is set, when given.
    std::exception_ptr thrown;
    int outputCount = 1;
    int computeCount = 0;
    int countAtCompute = -1;
    bool hadProgressAtCompute = false;
    /// Tasks open on the progress sink when `compute` began.
    int openTasksAtCompute = 0;

private:
    OwningDataList m_output;
};

}  // namespace Kalvenor::Testing
