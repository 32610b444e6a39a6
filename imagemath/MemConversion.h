#pragma once

#include <memory>
#include <type_traits>

#include "host/data/image/SharedImage.h"
#include "host/data/image/TypedImage.h"
#include "imagemath/Array.h"
#include "imagemath/BinaryOpTpl.h"
#include "imagemath/CastWrapperTpl.h"
#include "imagemath/Scalar.h"

/// Conversion of trees over shared images into trees over the images' memory copies, for one
/// output pixel type U: the form on which the processor loops run. Leaves of a fixed pixel type T
/// read a `TypedImage<T>`, leaves of run-time type a `TypedImage<U>`; scalars and memory-image
/// leaves are copied and inner nodes rebuilt over the converted operands. No pixel data is copied:
/// the new leaves borrow the memory copies that the shared images keep.
namespace Kalvenor::ImageMath::internal {

/// The memory copy of `image` as a `TypedImage<X>`, held through the shared pointer (the image may
/// replace its copy while a worker evaluates); null when there is none or when it has another type.
template <typename X>
std::shared_ptr<TypedImage<X>> memoryImageOf(SharedImage& image) {
    return std::dynamic_pointer_cast<TypedImage<X>>(image.sharedMem());
}

/// The type of E converted for the output pixel type U.
template <typename E, typename U>
using MemExprT = decltype(std::declval<E const&>().template convertToMemImgExpr<U>());

/// A leaf over a shared image becomes a leaf over its memory copy, keeping its settings and its
/// strategy; without a suitable memory copy the new leaf has no image.
template <typename T>
struct MemConversion<Array<SharedImage, T, false>> {
    template <typename U>
    static auto convert(Array<SharedImage, T, false> const& leaf) {
        using X = std::conditional_t<std::is_void_v<T>, U, T>;
        std::shared_ptr<TypedImage<X>> memory = memoryImageOf<X>(*leaf.container);
        Array<TypedImage<X>, X, false> converted(memory.get(), leaf.ignoreShiftScale, leaf.magFilter,
                                                 leaf.wrap, leaf.borderColor, leaf.deviceStrategy());
        converted.keepAlive = std::move(memory);
        return converted;
    }
};

template <typename T>
struct MemConversion<Array<TypedImage<T>, T, false>> {
    template <typename U>
    static Array<TypedImage<T>, T, false> convert(Array<TypedImage<T>, T, false> const& leaf) {
        return leaf;
    }
};

template <typename T>
struct MemConversion<Scalar<T>> {
    template <typename U>
    static Scalar<T> convert(Scalar<T> const& scalar) {
        return scalar;
    }
};

template <typename E, typename T>
struct MemConversion<CastWrapperTpl<E, T>> {
    template <typename U>
    static auto convert(CastWrapperTpl<E, T> const& node) {
        return CastWrapperTpl<MemExprT<E, U>, T>(node.operandExpr().template convertToMemImgExpr<U>());
    }
};

template <typename Op, typename L, typename R>
struct MemConversion<BinaryOpTpl<Op, L, R>> {
    template <typename U>
    static auto convert(BinaryOpTpl<Op, L, R> const& node) {
        return BinaryOpTpl<Op, MemExprT<L, U>, MemExprT<R, U>>(node.left().template convertToMemImgExpr<U>(),
                                                               node.right().template convertToMemImgExpr<U>(),
                                                               Op());
    }
};

}  // namespace Kalvenor::ImageMath::internal
