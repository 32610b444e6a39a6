#pragma once

// Filling and reading one-dimensional tensors through their access objects, for the tensor tests
// and the fuzz target of the tensor reader.
#include <cstdint>
#include <memory>
#include <vector>

#include "clustering/Tensor.h"

namespace Kalvenor::Testing {

/// A tensor holding `values`.
inline std::unique_ptr<Tensor<1>> tensorOf(std::vector<double> const& values) {
    auto tensor = std::make_unique<Tensor<1>>(int(values.size()));
    Tensor<1>::Access access(*tensor);
    for (std::size_t i = 0; i < values.size(); ++i) access(int(i)) = values[i];
    return tensor;
}

/// The elements of a tensor.
inline std::vector<double> valuesOf(Tensor<1> const& tensor) {
    Tensor<1>::ConstAccess access(tensor);
    std::vector<double> values;
    for (std::uint64_t i = 0; i < tensor.bufferLength(); ++i) values.push_back(access(int(i)));
    return values;
}

}  // namespace Kalvenor::Testing
