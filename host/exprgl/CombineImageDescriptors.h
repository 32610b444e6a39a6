#pragma once

#include "host/data/image/ImageDescriptor.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace Kalvenor::ImageMath::internal {

/// One descriptor for the operands of an element-wise expression.
///
/// Scalar descriptors (1 x 1 x 1, one channel) stand for constants and are skipped unless
/// `keepScalars` is set. The result takes the first remaining descriptor's size, spacing, shift
/// and scale, with the largest channel count among the remaining ones; when only scalars are
/// given, the first one. `pixelType`, when given, replaces the pixel type. An empty list gives a
/// default descriptor and a warning. Reentrant.
ImageDescriptor combineImageDescriptors(std::vector<ImageDescriptor> const& descriptors, bool keepScalars,
                                        std::optional<int> pixelType);
/// The same over `count` descriptors starting at `first`; allocates nothing, so nodes may call it
/// while an expression is evaluated pixel by pixel.
ImageDescriptor combineImageDescriptors(ImageDescriptor const* first, std::size_t count, bool keepScalars,
                                        std::optional<int> pixelType);

}  // namespace Kalvenor::ImageMath::internal
