#pragma once

#include "imagemath/Evaluator.h"
#include "imagemath/UnaryOpTpl.h"

namespace Kalvenor::ImageMath::internal {

/// The functor applied to the operand's value at the same index and position.
template <typename Op, typename E>
struct Evaluator<UnaryOpTpl<Op, E>> {
    static constexpr bool readsPosition = Evaluator<E>::readsPosition;

    explicit Evaluator(UnaryOpTpl<Op, E> const& node)
        : operand(node.operandExpr()), functor(node.functor()) {}

    auto value(std::int64_t i, Eigen::Vector4i const& p) const { return functor(operand.value(i, p)); }

    Evaluator<E> operand;
    Op functor;
};

}  // namespace Kalvenor::ImageMath::internal
