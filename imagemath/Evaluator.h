#pragma once

#include <Eigen/Core>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "imagemath/Array.h"
#include "imagemath/BinaryOpTpl.h"
#include "imagemath/CastWrapperTpl.h"
#include "imagemath/Scalar.h"
#include "imagemath/StoreValue.h"

namespace Kalvenor::ImageMath::internal {

/// Processor value of a node at linear element index i and position p = (x, y, z, c), computed
/// inline for the tree's type with no virtual call. Only trees over memory-image leaves and
/// scalars are evaluated; the other leaves are converted to those first.
template <typename E>
struct Evaluator;

/// A value converted to the cast type T. Integer targets truncate toward zero through a signed
/// 32-bit integer (unsigned 8-bit keeps its low 8 bits); NaN and values outside the 32-bit range
/// give 0. Floating targets take the nearest value.
template <typename T, typename V>
T castValue(V value) {
    if constexpr (std::is_same_v<T, float> && std::is_same_v<V, double>) {
        return nearestFloat(value);
    } else if constexpr (std::is_floating_point_v<T> || !std::is_floating_point_v<V>) {
        return static_cast<T>(value);
    } else {
        constexpr double lowest = static_cast<double>(std::numeric_limits<std::int32_t>::min());
        constexpr double highest = static_cast<double>(std::numeric_limits<std::int32_t>::max());
        double const v = static_cast<double>(value);
        if (!(v > lowest - 1.0 && v < highest + 1.0)) return T(0);
        auto const truncated = static_cast<std::int32_t>(v);
        if constexpr (std::is_same_v<T, unsigned char>)
            return static_cast<unsigned char>(truncated & 0xff);
        else
            return static_cast<T>(truncated);
    }
}

/// The stored element as a double, through the image's shift and scale unless the leaf uses
/// stored values.
template <typename T>
struct Evaluator<Array<TypedImage<T>, T, false>> {
    static double value(Array<TypedImage<T>, T, false> const& leaf, std::int64_t i, Eigen::Vector4i const&) {
        double const stored = static_cast<double>(leaf.container->pointer()[i]);
        if (leaf.ignoreShiftScale) return stored;
        ImageDescriptor const& descriptor = leaf.container->descriptor();
        return stored / descriptor.scale - descriptor.shift;
    }
};

template <typename T>
struct Evaluator<Scalar<T>> {
    static T value(Scalar<T> const& scalar, std::int64_t, Eigen::Vector4i const&) { return scalar.value; }
};

template <typename Op, typename L, typename R>
struct Evaluator<BinaryOpTpl<Op, L, R>> {
    static auto value(BinaryOpTpl<Op, L, R> const& node, std::int64_t i, Eigen::Vector4i const& p) {
        return node.functor()(Evaluator<L>::value(node.left(), i, p),
                              Evaluator<R>::value(node.right(), i, p));
    }
};

template <typename E, typename T>
struct Evaluator<CastWrapperTpl<E, T>> {
    static T value(CastWrapperTpl<E, T> const& node, std::int64_t i, Eigen::Vector4i const& p) {
        return castValue<T>(Evaluator<E>::value(node.operandExpr(), i, p));
    }
};

/// The value of `expr` at (i, p).
template <typename E>
auto evaluate(E const& expr, std::int64_t i, Eigen::Vector4i const& p) {
    return Evaluator<E>::value(expr, i, p);
}

}  // namespace Kalvenor::ImageMath::internal
