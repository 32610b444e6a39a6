#pragma once

#include "host/exprgl/GlExprInterface.h"
#include "host/exprgl/UnaryImgOpGl.h"
#include "imagemath/ExprInterface.h"

namespace Kalvenor::ImageMath::internal {

/// Expression side of every unary operator node: the result pixel type, fixed when the node is
/// built, and the descriptor, the operand's with that pixel type.
class UnaryOpBase : public ExprInterface {
public:
    /// The operand's GL half and the operator functor, supplied by the node.
    virtual GlExprInterface const& operand() const = 0;
    virtual GlExprInterface& operand() = 0;
    virtual ImgOps::UnaryImgOpGl const& op() const = 0;

    ImageDescriptor imgDesc() const override {
        ImageDescriptor descriptor = operand().exprInterface().imgDesc();
        descriptor.pixelType = m_resultPixelType;
        return descriptor;
    }

    int resultPixelType() const { return m_resultPixelType; }

protected:
    explicit UnaryOpBase(int resultPixelType) : m_resultPixelType(resultPixelType) {}
    UnaryOpBase(UnaryOpBase const&) = default;
    UnaryOpBase& operator=(UnaryOpBase const&) = delete;

private:
    int m_resultPixelType;
};

}  // namespace Kalvenor::ImageMath::internal
