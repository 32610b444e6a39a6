#pragma once

#include "host/exprgl/ChannelReductionGl.h"
#include "imagemath/ChannelReductionBase.h"
#include "imagemath/ElementType.h"
#include "imagemath/ExprBaseTpl.h"
#include "imagemath/ImgOps.h"

#include <type_traits>

namespace Kalvenor::ImageMath::internal {

/// How a channel-fold operator folds the channels: `ImgOps::add` pairwise (the channel sum),
/// `ImgOps::length` over the whole channel vector (the Euclidean length).
template <typename Op>
struct ChannelFold;

template <>
struct ChannelFold<ImgOps::add> {
    static constexpr ChannelReductionGl::Fold fold = ChannelReductionGl::Fold::Pairwise;
};

template <>
struct ChannelFold<ImgOps::length> {
    static constexpr ChannelReductionGl::Fold fold = ChannelReductionGl::Fold::WholeVector;
};

/// Folds all channels of its operand into one channel of doubles with the channel-fold operator
/// `Op`: `ImgOps::add` sums them, `ImgOps::length` takes their Euclidean length. Built by
/// `channelSum()` and `channelLength()`.
///
/// Holds the operand and the operator by value; image count and strategy are the operand's. A copy
/// keeps the GL flag and name of its source. Immutable.
///
/// For rebuilding: `operandExpr()` is the operand with its own type and `functor()` the operator;
/// the constructor takes both.
template <typename Op, typename E>
class ChannelReductionTpl : public ExprBaseTpl<ChannelReductionTpl<Op, E>>,
                            public ChannelReductionBase,
                            public ChannelReductionGl {
public:
    using OperandType = E;

    ChannelReductionTpl(E const& operand, Op const& op) : m_operand(operand), m_op(op) {}
    ChannelReductionTpl(ChannelReductionTpl const&) = default;
    ChannelReductionTpl& operator=(ChannelReductionTpl const&) = delete;

    using ChannelReductionBase::imgDesc;
    int numImgs() const override { return m_operand.numImgs(); }
    DeviceStrategy deviceStrategy() const override { return m_operand.deviceStrategy(); }

    GlExprInterface const& operand() const override { return m_operand; }
    GlExprInterface& operand() override { return m_operand; }
    ImgOps::BinaryImgOpGl const& op() const override { return m_op; }
    Fold fold() const override { return ChannelFold<Op>::fold; }
    int operandChannels() const override { return m_operand.imgDesc().channels; }

    E const& operandExpr() const { return m_operand; }
    Op const& functor() const { return m_op; }

private:
    E m_operand;
    Op m_op;
};

template <typename Op, typename E>
struct ElementType<ChannelReductionTpl<Op, E>> {
    using type = double;
};

}  // namespace Kalvenor::ImageMath::internal
