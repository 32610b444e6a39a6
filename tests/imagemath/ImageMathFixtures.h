#pragma once

#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/exprgl/GlExprInterface.h"
#include "imagemath/Array.h"

#include <memory>
#include <vector>

namespace Kalvenor::ImageMath::testing {

/// A leaf reading a memory image of type T in place.
template <typename T>
using MemoryLeaf = Array<TypedImage<T>, T, false>;

/// A memory image of the given size, filled with `values` (repeated when shorter), with the given
/// value mapping.
template <typename T>
std::unique_ptr<TypedImage<T>> typedImage(int width, int height, int slices, int channels,
                                          std::vector<double> const& values = {0.0}, double shift = 0.0,
                                          double scale = 1.0) {
    ImageDescriptor descriptor(Utils::pixelTypeId<T>(), width, height, slices, channels);
    descriptor.shift = shift;
    descriptor.scale = scale;
    auto image = std::make_unique<TypedImage<T>>(descriptor);
    for (std::size_t i = 0; i < image->elementCount(); ++i) image->pointer()[i] = T(values[i % values.size()]);
    return image;
}

/// A shared image of the pixel type, 4 x 3 pixels, one slice unless told otherwise.
inline std::unique_ptr<SharedImage> sharedImage(int pixelType, int channels = 1, int slices = 1) {
    return std::make_unique<SharedImage>(ImageDescriptor(pixelType, 4, 3, slices, channels));
}

/// A set of `count` shared images of the pixel type.
inline std::unique_ptr<SharedImageSet> imageSet(int count, int pixelType, int channels = 1) {
    auto set = std::make_unique<SharedImageSet>();
    for (int i = 0; i < count; ++i) set->add(std::shared_ptr<SharedImage>(sharedImage(pixelType, channels)));
    return set;
}

/// The uniform declarations of a named tree.
inline std::string uniformsOf(internal::GlExprInterface const& root) {
    std::string out;
    root.getUniformDefinitionList(out, {}, "");
    return out;
}

/// The other declarations (helper functions) of a named tree.
inline std::string variablesOf(internal::GlExprInterface const& root) {
    std::string out;
    root.getVariableDefinitionList(out, {}, "");
    return out;
}

}  // namespace Kalvenor::ImageMath::testing
