/*
 * Tests whether two images match in geometry through their descriptors, stopping at the first
 * mismatch.
 */
#include "host/data/image/Image.h"

namespace Kalvenor {

Image::~Image() = default;

bool Image::compatible(Image const& other, bool ignorePixelType, bool compareChannels, bool ignoreSpacing) const {
    ImageDescriptor const& a = m_descriptor;
    ImageDescriptor const& b = other.m_descriptor;
    if (a.dimensions() != b.dimensions()) return false;
    if (!ignorePixelType && a.pixelType != b.pixelType) return false;
    if (compareChannels && a.channels != b.channels) return false;
    // `isMetric`, shift and scale play no part, so images that differ only there are compatible.
    return ignoreSpacing || a.hasSameSpacing(b);
}

}  // namespace Kalvenor
