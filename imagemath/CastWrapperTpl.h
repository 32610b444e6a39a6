#pragma once

#include "host/exprgl/CastWrapperGl.h"
#include "imagemath/ExprBaseTpl.h"
#include "imagemath/UnaryWrapperBase.h"

namespace Kalvenor::ImageMath::internal {

/// Converts its operand's values to the value type T (`int`, `float` or `unsigned char`). The
/// descriptor, image count and strategy are the operand's, unchanged: T does not enter the
/// descriptor.
template <typename E, typename T>
class CastWrapperTpl : public ExprBaseTpl<CastWrapperTpl<E, T>>, public UnaryWrapperBase, public CastWrapperGl {
public:
    using ValueType = T;

    explicit CastWrapperTpl(E const& operand) : CastWrapperGl(CastWrapperGl::castType<T>()), m_operand(operand) {}
    /// Keeps the stored cast type.
    CastWrapperTpl(CastWrapperTpl const&) = default;
    CastWrapperTpl& operator=(CastWrapperTpl const&) = delete;

    ImageDescriptor imgDesc() const override { return m_operand.imgDesc(); }
    int numImgs() const override { return m_operand.numImgs(); }
    DeviceStrategy deviceStrategy() const override { return m_operand.deviceStrategy(); }

    GlExprInterface const& operand() const override { return m_operand; }
    GlExprInterface& operand() override { return m_operand; }

    /// The operand with its own type, for the processor evaluation.
    E const& operandExpr() const { return m_operand; }

private:
    E m_operand;
};

}  // namespace Kalvenor::ImageMath::internal
