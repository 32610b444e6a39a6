#pragma once

#include "imagemath/Evaluator.h"
#include "imagemath/UnaryOpTpl.h"

namespace Kalvenor::ImageMath::internal {

/// The functor applied to the operand's value at the same index and position.
template <typename Op, typename E>
struct Evaluator<UnaryOpTpl<Op, E>> {
    static auto value(UnaryOpTpl<Op, E> const& node, std::int64_t i, Eigen::Vector4i const& p) {
        return node.functor()(Evaluator<E>::value(node.operandExpr(), i, p));
    }
};

}  // namespace Kalvenor::ImageMath::internal
