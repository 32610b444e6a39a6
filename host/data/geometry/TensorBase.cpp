/*
 * Builds the one-line tensor description from the extents that a subclass reports through
 * `size()`.
 */
#include "host/data/geometry/TensorBase.h"

#include <string>

namespace Kalvenor {

TensorBase::TensorBase() = default;

TensorBase::~TensorBase() = default;

std::string TensorBase::describe() const {
    std::vector<std::uint64_t> const extents = size();
    if (extents.empty()) return {};
    std::string text = "Tensor of size " + std::to_string(extents.front());
    // Starts at 1 because the first extent is already in the text.
    for (std::size_t i = 1; i < extents.size(); ++i) text += " x " + std::to_string(extents[i]);
    return text;
}

}  // namespace Kalvenor
