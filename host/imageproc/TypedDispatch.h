#pragma once

#include <utility>

#include "host/data/image/TypedImage.h"

namespace Kalvenor::ImageProcessing {

/// Calls `fn` with the image as its `TypedImage<T>` (const when the image is), the one switch from
/// a memory image to typed code. Returns false, calling nothing, for an image whose pixel type has
/// no memory type.
template <typename Fn>
bool withTyped(MemImage const& image, Fn&& fn) {
    return dispatchPixelType(image.pixelType(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        fn(static_cast<TypedImage<T> const&>(image));
    });
}

template <typename Fn>
bool withTyped(MemImage& image, Fn&& fn) {
    return dispatchPixelType(image.pixelType(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        fn(static_cast<TypedImage<T>&>(image));
    });
}

}  // namespace Kalvenor::ImageProcessing
