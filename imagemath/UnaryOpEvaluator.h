/*
 * Evaluates a unary node by applying its functor to the operand's value, one element at a time
 * through value or over a run, where prepare must come before at.
 */
#pragma once

#include "imagemath/Evaluator.h"
#include "imagemath/UnaryOpTpl.h"

namespace Kalvenor::ImageMath::internal {

/// The functor applied to the operand's value at the same index and position.
template <typename Op, typename E, bool MapsValues>
struct Evaluator<UnaryOpTpl<Op, E>, MapsValues> {
    using Operand = Evaluator<E, MapsValues>;
    static constexpr bool readsPosition = Operand::readsPosition;
    // The absolute value of a whole number is whole (-3.0 gives 3.0), so storedElement can skip
    // rounding; other functors may yield fractions.
    static constexpr bool wholeNumbers = std::is_same_v<Op, ImgOps::abs> && yieldsWholeNumbers<Operand>;
    using Value = decltype(std::declval<Op const&>()(std::declval<typename Operand::Value>()));

    explicit Evaluator(UnaryOpTpl<Op, E> const& node)
        : operand(node.operandExpr()), functor(node.functor()) {}

    [[gnu::always_inline]] Value value(std::int64_t i, Eigen::Vector4i const& p) {
        return functor(operand.value(i, p));
    }

    static constexpr bool computesRuns = internal::computesRuns<Operand>;
    // The result selects Contiguous for the at calls on this run.
    bool prepare(Run const& run) { return operandRun.prepare(operand, run); }
    template <bool Contiguous>
    [[gnu::always_inline]] Value at(int k) {
        return functor(operandRun.template at<Contiguous>(operand, k));
    }

    // Held by value, like the functor, so each thread's copy of the evaluator has its own.
    Operand operand;
    Op functor;
    RunOperand<Operand> operandRun;
};

}  // namespace Kalvenor::ImageMath::internal
