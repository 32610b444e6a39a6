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
///
/// An evaluator is built once per assignment or reduction from its node (`Evaluator<E>(node)`),
/// before the element loop: it reads then everything that stays fixed during the loop (element
/// pointers, value mappings, operand layouts, channel lists), so that `value(i, p)` asks no
/// descriptor and makes no virtual call. It borrows from the node (channel lists) and the images,
/// which must outlive it. `value` is const and may run on several threads at once.
///
/// `readsPosition` is false when no node of the tree reads p, so that loops may pass any position.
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
/// stored values. A leaf without image reads nothing: the assignments refuse such trees first.
template <typename T>
struct Evaluator<Array<TypedImage<T>, T, false>> {
    static constexpr bool readsPosition = false;

    explicit Evaluator(Array<TypedImage<T>, T, false> const& leaf)
        : elements(leaf.container ? leaf.container->pointer() : nullptr),
          storedValues(leaf.ignoreShiftScale),
          scale(leaf.container ? leaf.container->descriptor().scale : 1.0),
          shift(leaf.container ? leaf.container->descriptor().shift : 0.0) {}

    double value(std::int64_t i, Eigen::Vector4i const&) const {
        double const stored = static_cast<double>(elements[i]);
        if (storedValues) return stored;
        return stored / scale - shift;
    }

    T const* elements;
    bool storedValues;
    double scale;
    double shift;
};

template <typename T>
struct Evaluator<Scalar<T>> {
    static constexpr bool readsPosition = false;

    explicit Evaluator(Scalar<T> const& scalar) : constant(scalar.value) {}
    T value(std::int64_t, Eigen::Vector4i const&) const { return constant; }

    T constant;
};

template <typename Op, typename L, typename R>
struct Evaluator<BinaryOpTpl<Op, L, R>> {
    static constexpr bool readsPosition = Evaluator<L>::readsPosition || Evaluator<R>::readsPosition;

    explicit Evaluator(BinaryOpTpl<Op, L, R> const& node)
        : left(node.left()), right(node.right()), functor(node.functor()) {}

    auto value(std::int64_t i, Eigen::Vector4i const& p) const {
        return functor(left.value(i, p), right.value(i, p));
    }

    Evaluator<L> left;
    Evaluator<R> right;
    Op functor;
};

template <typename E, typename T>
struct Evaluator<CastWrapperTpl<E, T>> {
    static constexpr bool readsPosition = Evaluator<E>::readsPosition;

    explicit Evaluator(CastWrapperTpl<E, T> const& node) : operand(node.operandExpr()) {}

    T value(std::int64_t i, Eigen::Vector4i const& p) const { return castValue<T>(operand.value(i, p)); }

    Evaluator<E> operand;
};

/// The value of `expr` at (i, p), with an evaluator made for this one call; loops make theirs
/// once.
template <typename E>
auto evaluate(E const& expr, std::int64_t i, Eigen::Vector4i const& p) {
    return Evaluator<E>(expr).value(i, p);
}

}  // namespace Kalvenor::ImageMath::internal
