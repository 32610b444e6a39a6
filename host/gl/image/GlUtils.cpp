/*
 * Converts intensities between stored values and the normalised texture scale with one factor per
 * pixel type, and takes a display window and level there by way of the storage scale.
 */
#include "host/gl/image/GlUtils.h"

#include <limits>
#include <type_traits>

namespace Kalvenor::GlUtils {

double normalizationFactor(int pixelType) {
    double factor = 1.0;
    dispatchPixelType(pixelType, [&](auto tag) {
        using T = typename decltype(tag)::type;
        if constexpr (std::is_integral_v<T>) factor = double(std::numeric_limits<T>::max());
    });
    return factor;
}

double storageToNormalized(ImageDescriptor const& descriptor, double storedValue) {
    return storedValue / normalizationFactor(descriptor.pixelType);
}

double normalizedToStorage(ImageDescriptor const& descriptor, double normalizedValue) {
    return normalizedValue * normalizationFactor(descriptor.pixelType);
}

std::pair<double, double> windowLevelOriginalToNormalized(ImageDescriptor const& descriptor, double window,
                                                          double level) {
    // With a scale of 2, a window of 100 becomes 200 stored units, which an unsigned 8-bit texture
    // shows as 200 / 255, about 0.784.
    double const storedWindow = window * descriptor.scale;
    double const storedLevel = descriptor.originalToStorage(level);
    return {storageToNormalized(descriptor, storedWindow), storageToNormalized(descriptor, storedLevel)};
}

}  // namespace Kalvenor::GlUtils
