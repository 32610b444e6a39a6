#pragma once

#include "host/data/image/ImageDescriptor.h"

namespace Kalvenor {
class SharedImage;
}

namespace Kalvenor::ImageMath::internal {

/// Whether an image of this descriptor may be computed on the GPU: one to four channels of a type
/// whose texture holds every stored value (not double and not the 32-bit integers).
bool isGpuEligible(ImageDescriptor const& descriptor);

/// Whether the assignment of an expression to `image` is offered to the GPU at once, from the
/// output leaf's strategy and the expression's (0 processor, 1 GPU, 2 GPU when the image already
/// has a GPU copy): never for an output strategy 0; otherwise for an expression strategy 1, or 2
/// with a GPU copy present.
bool evaluateOnGPU(SharedImage const& image, int outputStrategy, int expressionStrategy);

}  // namespace Kalvenor::ImageMath::internal
