/*
 * Holds two independent tests for using the GPU, one on the descriptor and one on the strategies.
 * The second ignores the pixel type: a Double image with strategies 1 and 1 passes it but fails
 * isGpuEligible.
 */
#include "host/exprgl/DeviceChoice.h"

#include "host/data/image/SharedImage.h"

namespace Kalvenor::ImageMath::internal {

bool isGpuEligible(ImageDescriptor const& descriptor) {
    bool const textureHoldsValues =
        descriptor.pixelType != Double && descriptor.pixelType != Int && descriptor.pixelType != UnsignedInt;
    return descriptor.channels <= 4 && textureHoldsValues;
}

bool evaluateOnGPU(SharedImage const& image, int outputStrategy, int expressionStrategy) {
    if (outputStrategy == 0) return false;
    bool const hasGpuCopy = image.hasGl();
    return (hasGpuCopy && expressionStrategy == 2) || expressionStrategy == 1;
}

}  // namespace Kalvenor::ImageMath::internal
