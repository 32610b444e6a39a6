#pragma once

#include "host/data/image/PixelType.h"
#include "imagemath/ElementType.h"
#include "imagemath/ExprBaseTpl.h"
#include "imagemath/UnaryOpBase.h"
#include "imagemath/UnaryOpGl.h"

#include <type_traits>
#include <utility>

namespace Kalvenor::ImageMath::internal {

/// The type the functor `Op` yields for elements of type V; run-time (void) for a run-time V.
template <typename Op, typename V>
struct UnaryResult {
    using type = decltype(std::declval<Op const&>()(std::declval<V>()));
};

template <typename Op>
struct UnaryResult<Op, void> {
    using type = void;
};

/// Applies the unary operator functor `Op` (`ImgOps::abs`) to every element of its operand.
/// Built by `abs(expr)`.
///
/// Holds the operand and the functor by value. The result pixel type is that of the element type
/// `Op` yields for the operand's elements, fixed when the node is built and kept by copies (for
/// an operand of run-time pixel type: the operand's pixel type then). Image count and strategy are
/// the operand's. Immutable.
///
/// For rebuilding: `operandExpr()` is the operand with its own type and `functor()` the operator;
/// the constructor takes both.
template <typename Op, typename E>
class UnaryOpTpl : public ExprBaseTpl<UnaryOpTpl<Op, E>>, public UnaryOpBase, public UnaryOpGl {
public:
    using OperandType = E;

    UnaryOpTpl(E const& operand, Op const& op)
        : UnaryOpBase(resultPixelTypeFor(operand)), m_operand(operand), m_op(op) {}
    /// Keeps the stored result pixel type.
    UnaryOpTpl(UnaryOpTpl const&) = default;
    UnaryOpTpl& operator=(UnaryOpTpl const&) = delete;

    using UnaryOpBase::imgDesc;
    int numImgs() const override { return m_operand.numImgs(); }
    DeviceStrategy deviceStrategy() const override { return m_operand.deviceStrategy(); }

    GlExprInterface const& operand() const override { return m_operand; }
    GlExprInterface& operand() override { return m_operand; }
    ImgOps::UnaryImgOpGl const& op() const override { return m_op; }

    E const& operandExpr() const { return m_operand; }
    Op const& functor() const { return m_op; }

private:
    static int resultPixelTypeFor(E const& operand) {
        using Value = typename UnaryResult<Op, typename ElementType<E>::type>::type;
        if constexpr (std::is_void_v<Value>)
            return operand.imgDesc().pixelType;
        else
            return Utils::pixelTypeId<Value>();
    }

    E m_operand;
    Op m_op;
};

template <typename Op, typename E>
struct ElementType<UnaryOpTpl<Op, E>> {
    using type = typename UnaryResult<Op, typename ElementType<E>::type>::type;
};

}  // namespace Kalvenor::ImageMath::internal
