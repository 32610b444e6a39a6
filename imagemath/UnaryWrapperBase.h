#pragma once

#include "host/exprgl/GlExprInterface.h"
#include "imagemath/ExprInterface.h"

namespace Kalvenor::ImageMath::internal {

/// Expression side of the nodes with one operand; the accessors hand out the operand's GL half.
class UnaryWrapperBase : public ExprInterface {
public:
    virtual GlExprInterface const& operand() const = 0;
    virtual GlExprInterface& operand() = 0;

protected:
    UnaryWrapperBase() = default;
    UnaryWrapperBase(UnaryWrapperBase const&) = default;
    UnaryWrapperBase& operator=(UnaryWrapperBase const&) = default;
};

}  // namespace Kalvenor::ImageMath::internal
