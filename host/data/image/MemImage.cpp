/*
 * Reads interpolated values and value ranges from an image whose pixel type is known at run time
 * only, and creates such images. A request is checked and clamped first, then one dispatch on the
 * descriptor's pixel type picks the `TypedImage<T>` that does the typed work. Both creation
 * functions run through the same helper, which differs only in whether the pixels are filled.
 */
#include "host/data/image/MemImage.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "host/core/log/Log.h"
#include "host/data/image/TypedImage.h"

namespace Kalvenor {

MemImage::~MemImage() = default;

// The base refuses, so an image kind that can exchange pixels has to override this.
bool MemImage::swapContent(MemImage&) {
    return false;
}

std::pair<double, double> MemImage::originalValueRange() const {
    auto const [low, high] = valueRange();
    // A negative scale reverses the order: stored 0 to 10 with scale -2 and shift 0 maps to 0 and
    // -5, so the pair is sorted again and (-5, 0) is returned.
    double const a = m_descriptor.storageToOriginal(low), b = m_descriptor.storageToOriginal(high);
    return {std::min(a, b), std::max(a, b)};
}

double MemImage::interpolatedValue(int channel, int interpolation, int border, double x, double y,
                                   double z) const {
    ImageDescriptor const& desc = m_descriptor;
    std::string problem;
    // The empty case has to be ruled out before the clamp below, since `std::clamp` is undefined
    // when its upper bound (here size - 1) lies under 0. NaN is refused because it would pass
    // through the clamp and has no integer pixel index.
    if (desc.pixelCount() == 0 || desc.pixelCount() == UINT64_MAX)
        problem = "empty image";
    else if (channel < 0 || channel >= desc.channels)
        problem = "channel " + std::to_string(channel) + " of " + std::to_string(desc.channels);
    else if (interpolation != Nearest && interpolation != Linear)
        problem = "interpolation " + std::to_string(interpolation);
    else if (border != ClampToImage)
        problem = "border handling " + std::to_string(border);
    else if (std::isnan(x) || std::isnan(y) || std::isnan(z))
        problem = "position NaN";
    if (!problem.empty()) {
        KALVENOR_LOG(Log::Error, "Data.Image", "interpolatedValue: invalid request (" + problem + ")");
        return 0.0;
    }
    Eigen::Vector3d const position(std::clamp(x, 0.0, double(desc.width - 1)),
                                   std::clamp(y, 0.0, double(desc.height - 1)),
                                   std::clamp(z, 0.0, double(desc.slices - 1)));
    double value = 0.0;
    dispatchPixelType(desc.pixelType, [&](auto tag) {
        using T = typename decltype(tag)::type;
        // The cast is unchecked: it relies on the concrete class matching the descriptor's pixel
        // type. Half float arrives here with `T` = float.
        auto const& typed = static_cast<TypedImage<T> const&>(*this);
        if (interpolation == Linear) {
            value = typed.linearValue(channel, position.x(), position.y(), position.z());
        } else {
            // Adding 0.5 and flooring rounds halves up: 1.4 becomes 1, 1.5 becomes 2.
            Eigen::Vector3i const nearest =
                (position.array() + 0.5)
                    .floor()
                    .cast<int>()
                    .matrix()
                    .cwiseMin(Eigen::Vector3i(desc.width - 1, desc.height - 1, desc.slices - 1));
            value = double(typed.value(nearest.x(), nearest.y(), nearest.z(), channel));
        }
    });
    return value;
}

namespace {

std::unique_ptr<MemImage> createTyped(ImageDescriptor const& descriptor, bool filled) {
    std::unique_ptr<MemImage> image;
    // The image stays null both for an invalid descriptor and for a code the dispatch has no
    // memory type for; either way the log line below reports it.
    if (descriptor.isValid())
        dispatchPixelType(descriptor.pixelType, [&](auto tag) {
            using T = typename decltype(tag)::type;
            if (filled)
                image = std::make_unique<TypedImage<T>>(descriptor);
            else
                image = std::make_unique<TypedImage<T>>(descriptor, typename TypedImage<T>::Unfilled{});
        });
    if (!image) KALVENOR_LOG(Log::Error, "Data.Image", "Cannot create an image of " + descriptor.describe());
    return image;
}

}  // namespace

std::unique_ptr<MemImage> MemImage::create(ImageDescriptor const& descriptor) {
    return createTyped(descriptor, true);
}

std::unique_ptr<MemImage> MemImage::createUnfilled(ImageDescriptor const& descriptor) {
    return createTyped(descriptor, false);
}

}  // namespace Kalvenor
