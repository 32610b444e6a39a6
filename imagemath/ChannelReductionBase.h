#pragma once

#include "host/data/image/PixelType.h"
#include "host/exprgl/BinaryImgOpGl.h"
#include "host/exprgl/GlExprInterface.h"
#include "imagemath/ExprInterface.h"

namespace Kalvenor::ImageMath::internal {

/// Expression side of every channel reduction: one channel of doubles over the operand's pixels.
class ChannelReductionBase : public ExprInterface {
public:
    /// The operand's GL half and the fold operator, supplied by the node.
    virtual GlExprInterface const& operand() const = 0;
    virtual GlExprInterface& operand() = 0;
    virtual ImgOps::BinaryImgOpGl const& op() const = 0;

    /// The operand's descriptor with one channel and the pixel type double.
    ImageDescriptor imgDesc() const override {
        ImageDescriptor descriptor = operand().exprInterface().imgDesc();
        descriptor.pixelType = Utils::pixelTypeId<double>();
        descriptor.channels = 1;
        return descriptor;
    }

protected:
    ChannelReductionBase() = default;
    ChannelReductionBase(ChannelReductionBase const&) = default;
    ChannelReductionBase& operator=(ChannelReductionBase const&) = delete;
};

}  // namespace Kalvenor::ImageMath::internal
