#pragma once

#include "host/core/log/Log.h"
#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/exprgl/DeviceChoice.h"
#include "imagemath/ExprInterface.h"

namespace Kalvenor::ImageMath::internal {

/// What an image leaf asks of its container: the descriptor that stands for it, the number of
/// images it holds and the strategy a leaf built on it starts with.
template <typename Container>
struct LeafContainer;

/// Strategy of an image with this descriptor: 2 (GPU when resident) for one to four channels of a
/// type other than double and the 32-bit integers, otherwise 0 (processor).
inline DeviceStrategy strategyForImage(ImageDescriptor const& descriptor) {
    return isGpuEligible(descriptor) ? DeviceStrategyGpuWhenResident : DeviceStrategyProcessor;
}

/// A memory image: the form the processor loops run on; leaves on it start with strategy 0.
template <typename T>
struct LeafContainer<TypedImage<T>> {
    static ImageDescriptor descriptor(TypedImage<T> const& image) { return image.descriptor(); }
    static int count(TypedImage<T> const&) { return 1; }
    static DeviceStrategy initialStrategy(TypedImage<T> const&) { return DeviceStrategyProcessor; }
};

template <>
struct LeafContainer<SharedImage> {
    static ImageDescriptor descriptor(SharedImage const& image) { return image.descriptor(); }
    static int count(SharedImage const&) { return 1; }
    static DeviceStrategy initialStrategy(SharedImage const& image) {
        return strategyForImage(image.descriptor());
    }
};

/// A set stands for all its images through its focused image (index -1). A set without images
/// answers a default descriptor and strategy 0, with a warning.
template <>
struct LeafContainer<SharedImageSet> {
    static ImageDescriptor descriptor(SharedImageSet const& set) {
        if (auto const focused = set.getShared(-1)) return focused->descriptor();
        KALVENOR_LOG(Log::Warning, "ImageMath", "Image-set leaf over a set without images");
        return ImageDescriptor();
    }
    static int count(SharedImageSet const& set) { return set.size(); }
    static DeviceStrategy initialStrategy(SharedImageSet const& set) {
        auto const focused = set.getShared(-1);
        if (!focused) {
            KALVENOR_LOG(Log::Warning, "ImageMath", "Image-set leaf over a set without images");
            return DeviceStrategyProcessor;
        }
        return strategyForImage(focused->descriptor());
    }
};

}  // namespace Kalvenor::ImageMath::internal
