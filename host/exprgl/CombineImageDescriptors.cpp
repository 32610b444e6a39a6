/*
 * Picks the one descriptor that stands for an element-wise result. The first descriptor that
 * counts supplies everything but the channel count, which is a maximum, and the pixel type if one
 * is given. The vector overload just forwards to the pointer overload, which scans the list in
 * place.
 */
#include "host/exprgl/CombineImageDescriptors.h"

#include "host/core/log/Log.h"

#include <algorithm>

namespace Kalvenor::ImageMath::internal {

namespace {

bool isScalar(ImageDescriptor const& descriptor) {
    return descriptor.width == 1 && descriptor.height == 1 && descriptor.slices == 1 && descriptor.channels == 1;
}

}  // namespace

ImageDescriptor combineImageDescriptors(std::vector<ImageDescriptor> const& descriptors, bool keepScalars,
                                        std::optional<int> pixelType) {
    return combineImageDescriptors(descriptors.data(), descriptors.size(), keepScalars, pixelType);
}

ImageDescriptor combineImageDescriptors(ImageDescriptor const* begin, std::size_t count, bool keepScalars,
                                        std::optional<int> pixelType) {
    ImageDescriptor const* const end = begin + count;
    if (count == 0) {
        KALVENOR_LOG(Log::Warning, "ImageMath", "combineImageDescriptors: no descriptors to combine");
        ImageDescriptor empty;
        if (pixelType) empty.pixelType = *pixelType;
        return empty;
    }

    auto counts = [keepScalars](ImageDescriptor const& d) { return keepScalars || !isScalar(d); };
    ImageDescriptor const* first = std::find_if(begin, end, counts);
    // When the scalars are skipped and nothing else is left, first equals end: the first scalar is
    // the result and the loop below does not run.
    ImageDescriptor result = first == end ? *begin : *first;
    // A 64 x 64 image with 1 channel followed by a 32 x 32 one with 3 gives 64 x 64 with 3
    // channels.
    for (ImageDescriptor const* it = first; it != end; ++it)
        if (counts(*it)) result.channels = std::max(result.channels, it->channels);
    if (pixelType) result.pixelType = *pixelType;
    return result;
}

}  // namespace Kalvenor::ImageMath::internal
