#pragma once

#include <type_traits>

#include "host/data/image/SharedImageSet.h"
#include "imagemath/Array.h"
#include "imagemath/BinaryOpTpl.h"
#include "imagemath/CastWrapperTpl.h"
#include "imagemath/Scalar.h"

/// Conversion of trees over image sets into trees over the images of one index: every set leaf
/// becomes a leaf over its image i, or over its only image when the set holds one (broadcast);
/// the other leaves and scalars are copied and inner nodes rebuilt over the converted operands.
namespace Kalvenor::ImageMath::internal {

/// The type of E converted for one image index.
template <typename E>
using SharedExprT = decltype(std::declval<E const&>().convertToSharedImgExpr(0ul));

/// Index of the image of a set of `count` images that stands for image `i` of the output.
inline int broadcastIndex(int count, unsigned long i) {
    return count == 1 ? 0 : static_cast<int>(i);
}

/// The set leaf's image i as a leaf with the set leaf's settings and strategy.
template <typename T>
struct SharedConversion<Array<SharedImageSet, T, false>> {
    static Array<SharedImage, T, false> convert(Array<SharedImageSet, T, false> const& leaf,
                                                unsigned long i) {
        SharedImage* const image = leaf.container->get(broadcastIndex(leaf.numImgs(), i));
        Array<SharedImage, T, false> imageLeaf(*image, leaf.ignoreShiftScale, leaf.magFilter, leaf.wrap,
                                               leaf.borderColor);
        imageLeaf.setDeviceStrategy(leaf.deviceStrategy());
        return imageLeaf;
    }
};

/// Leaves of single images and scalars stand for every index.
template <typename Container, typename T>
struct SharedConversion<Array<Container, T, false>> {
    static Array<Container, T, false> convert(Array<Container, T, false> const& leaf, unsigned long) {
        return leaf;
    }
};

template <typename T>
struct SharedConversion<Scalar<T>> {
    static Scalar<T> convert(Scalar<T> const& scalar, unsigned long) { return scalar; }
};

template <typename E, typename T>
struct SharedConversion<CastWrapperTpl<E, T>> {
    static auto convert(CastWrapperTpl<E, T> const& node, unsigned long i) {
        return CastWrapperTpl<SharedExprT<E>, T>(node.operandExpr().convertToSharedImgExpr(i));
    }
};

template <typename Op, typename L, typename R>
struct SharedConversion<BinaryOpTpl<Op, L, R>> {
    static auto convert(BinaryOpTpl<Op, L, R> const& node, unsigned long i) {
        return BinaryOpTpl<Op, SharedExprT<L>, SharedExprT<R>>(node.left().convertToSharedImgExpr(i),
                                                               node.right().convertToSharedImgExpr(i), Op());
    }
};

}  // namespace Kalvenor::ImageMath::internal
