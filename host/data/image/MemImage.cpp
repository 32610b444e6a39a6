#include "host/data/image/MemImage.h"

#include "host/core/log/Log.h"
#include "host/data/image/TypedImage.h"

#include <algorithm>

namespace Kalvenor {

MemImage::~MemImage() = default;

std::pair<double, double> MemImage::originalValueRange() const {
    auto const [low, high] = valueRange();
    double const a = m_descriptor.storageToOriginal(low), b = m_descriptor.storageToOriginal(high);
    return {std::min(a, b), std::max(a, b)};
}

std::unique_ptr<MemImage> MemImage::create(ImageDescriptor const& descriptor) {
    std::unique_ptr<MemImage> image;
    if (descriptor.isValid())
        dispatchPixelType(descriptor.pixelType, [&](auto tag) {
            image = std::make_unique<TypedImage<typename decltype(tag)::type>>(descriptor);
        });
    if (!image) KALVENOR_LOG(Log::Error, "Data.Image", "Cannot create an image of " + descriptor.describe());
    return image;
}

}  // namespace Kalvenor
