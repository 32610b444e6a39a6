#pragma once

#include "host/data/image/ImageDescriptor.h"

#include <utility>

namespace Kalvenor::GlUtils {

/// Intensities on the GPU live on a normalised scale: a texture of an integer pixel type holds the
/// stored value divided by the type's maximum (127, 255, 32767, 65535, 2147483647, 4294967295), a
/// texture of a floating type holds the stored value itself. Shaders therefore read unsigned 8-bit
/// label values as value / 255.

/// The stored value that maps to 1 on the normalised scale: the type maximum for integer types, 1
/// for the floating types (and for codes without a memory type).
double normalizationFactor(int pixelType);

/// A stored value of an image with this descriptor on the normalised texture scale.
double storageToNormalized(ImageDescriptor const& descriptor, double storedValue);
/// Inverse of `storageToNormalized`.
double normalizedToStorage(ImageDescriptor const& descriptor, double normalizedValue);

/// A display window and level given in original intensities (stored = (original + shift) * scale)
/// on the normalised texture scale; returns (window, level). The window is a width, so only the
/// scale and the normalisation apply to it.
std::pair<double, double> windowLevelOriginalToNormalized(ImageDescriptor const& descriptor, double window,
                                                          double level);

}  // namespace Kalvenor::GlUtils
