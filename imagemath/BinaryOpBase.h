#pragma once

#include "host/exprgl/BinaryImgOpGl.h"
#include "host/exprgl/CombineImageDescriptors.h"
#include "host/exprgl/GlExprInterface.h"
#include "imagemath/ExprInterface.h"

#include <array>

namespace Kalvenor::ImageMath::internal {

/// Expression side of every binary operation node: the result pixel type, fixed when the node is
/// built, and the descriptor, worked out from the operands at every call.
class BinaryOpBase : public ExprInterface {
public:
    /// The operands' GL halves and the operator functor.
    virtual GlExprInterface& lhs() = 0;
    virtual GlExprInterface const& lhs() const = 0;
    virtual GlExprInterface& rhs() = 0;
    virtual GlExprInterface const& rhs() const = 0;
    virtual ImgOps::BinaryImgOpGl const& op() const = 0;

    /// The operands' descriptors combined (left first), with the node's result pixel type.
    ImageDescriptor imgDesc() const override {
        std::array<ImageDescriptor, 2> const operands{lhs().exprInterface().imgDesc(),
                                                      rhs().exprInterface().imgDesc()};
        ImageDescriptor result = combineImageDescriptors(operands.data(), operands.size(), false, std::nullopt);
        result.pixelType = m_resultPixelType;
        return result;
    }

    int resultPixelType() const { return m_resultPixelType; }

protected:
    explicit BinaryOpBase(int resultPixelType) : m_resultPixelType(resultPixelType) {}
    BinaryOpBase(BinaryOpBase const&) = default;
    BinaryOpBase& operator=(BinaryOpBase const&) = delete;

private:
    int m_resultPixelType;
};

}  // namespace Kalvenor::ImageMath::internal
