#pragma once

#include "host/exprgl/BinaryOpGl.h"
#include "host/data/image/PixelType.h"
#include "imagemath/BinaryOpBase.h"
#include "imagemath/ElementType.h"
#include "imagemath/ExprBaseTpl.h"

#include <algorithm>

namespace Kalvenor::ImageMath::internal {

/// Combines two operands pixel by pixel and channel by channel through the operator functor `Op`.
///
/// Holds both operands and the functor by value, so a tree is one object whose type spells it
/// out. Immutable: the result pixel type is fixed when the node (or a copy, which is built anew
/// from the source's operands) is constructed; descriptor, image count and strategy are worked out
/// from the operands at every call.
template <typename Op, typename L, typename R>
class BinaryOpTpl : public ExprBaseTpl<BinaryOpTpl<Op, L, R>>, public BinaryOpBase, public BinaryOpGl {
public:
    using ValueType = ElementTypeT<BinaryOpTpl>;

    BinaryOpTpl(L const& lhs, R const& rhs, Op const& op)
        : BinaryOpBase(resultPixelTypeFor(lhs)), BinaryOpGl(), m_lhs(lhs), m_rhs(rhs), m_op(op) {}
    BinaryOpTpl(BinaryOpTpl const& other) : BinaryOpTpl(other.m_lhs, other.m_rhs, other.m_op) {}
    BinaryOpTpl& operator=(BinaryOpTpl const&) = delete;

    using BinaryOpBase::imgDesc;
    int numImgs() const override { return std::max(m_lhs.numImgs(), m_rhs.numImgs()); }
    DeviceStrategy deviceStrategy() const override {
        return std::min(m_lhs.deviceStrategy(), m_rhs.deviceStrategy());
    }

    GlExprInterface& lhs() override { return m_lhs; }
    GlExprInterface const& lhs() const override { return m_lhs; }
    GlExprInterface& rhs() override { return m_rhs; }
    GlExprInterface const& rhs() const override { return m_rhs; }
    ImgOps::BinaryImgOpGl const& op() const override { return m_op; }

    /// The operands and the functor with their own types, for the processor evaluation.
    L const& left() const { return m_lhs; }
    R const& right() const { return m_rhs; }
    Op const& functor() const { return m_op; }

private:
    /// Truth values: unsigned 8-bit. A left operand of run-time type: its image's pixel type now.
    /// Otherwise the pixel type of the common element type.
    static int resultPixelTypeFor(L const& lhs) {
        if constexpr (std::is_void_v<ValueType>) return lhs.imgDesc().pixelType;
        else return Utils::pixelTypeId<ValueType>();
    }

    L m_lhs;
    R m_rhs;
    Op m_op;
};

}  // namespace Kalvenor::ImageMath::internal
