/*
 * Wraps the operand's text in a GLSL vector constructor chosen by the cast type, which also
 * spreads a scalar operand over four components.
 */
#include "host/exprgl/CastWrapperGl.h"

#include "host/exprgl/Naming.h"

namespace Kalvenor::ImageMath::internal {

std::string CastWrapperGl::evalString(bool tag) const {
    if (tag) tagAndAssignNamesHelper(*this, "");
    std::string const value = operand().evalString(false);
    switch (m_castType) {
        case CastToInt: return "ivec4(" + value + ")";
        // Masking wraps instead of clamping: 300.7 becomes 300 and then 44, and -1 becomes 255.
        case CastToUnsignedChar: return "(ivec4(" + value + ") & 255)";
        case CastToFloat:
        default: return "vec4(" + value + ")";
    }
}

std::vector<GlExprInterface*> CastWrapperGl::children() {
    return {&operand()};
}

std::vector<GlExprInterface const*> CastWrapperGl::children() const {
    return {&operand()};
}

}  // namespace Kalvenor::ImageMath::internal
