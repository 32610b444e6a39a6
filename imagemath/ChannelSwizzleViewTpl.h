#pragma once

#include "host/exprgl/ChannelSwizzleViewGl.h"
#include "imagemath/ChannelSwizzleViewBase.h"
#include "imagemath/ElementType.h"
#include "imagemath/ExprBaseTpl.h"

#include <algorithm>

namespace Kalvenor::ImageMath::internal {

/// Presents selected channels of its operand, in the list's order and with repeats allowed:
/// channel k of the view is operand channel list[k]. Built by `xyz()` ({0, 1, 2}) and
/// `channels(list)`.
///
/// Holds the operand by value (an image leaf copy has a fresh name and strategy 0 for a memory
/// image; a coordinate leaf or channel reduction copy keeps its GL name). Its strategy is the
/// operand's, capped at 2, and 0 for a list of more than four entries. Immutable.
///
/// For rebuilding: `operandExpr()` is the operand with its own type and `channelList()` the list;
/// the constructor takes both.
template <typename E>
class ChannelSwizzleViewTpl : public ExprBaseTpl<ChannelSwizzleViewTpl<E>>,
                              public ChannelSwizzleViewBase,
                              public ChannelSwizzleViewGl {
public:
    using OperandType = E;

    ChannelSwizzleViewTpl(E const& operand, std::vector<std::size_t> const& channels)
        : ChannelSwizzleViewBase(channels), m_operand(operand) {}
    ChannelSwizzleViewTpl(ChannelSwizzleViewTpl const&) = default;
    ChannelSwizzleViewTpl& operator=(ChannelSwizzleViewTpl const&) = delete;

    using ChannelSwizzleViewBase::imgDesc;
    int numImgs() const override { return m_operand.numImgs(); }
    DeviceStrategy deviceStrategy() const override { return std::min(limit(), m_operand.deviceStrategy()); }

    GlExprInterface& operand() override { return m_operand; }
    GlExprInterface const& operand() const override { return m_operand; }
    std::vector<std::size_t> const& channelList() const override {
        return ChannelSwizzleViewBase::channelList();
    }

    E const& operandExpr() const { return m_operand; }

private:
    E m_operand;
};

/// A view yields its operand's values.
template <typename E>
struct ElementType<ChannelSwizzleViewTpl<E>> {
    using type = typename ElementType<E>::type;
};

}  // namespace Kalvenor::ImageMath::internal
