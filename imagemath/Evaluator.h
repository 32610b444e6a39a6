#pragma once

#include <Eigen/Core>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "imagemath/Array.h"
#include "imagemath/BinaryOpTpl.h"
#include "imagemath/CastWrapperTpl.h"
#include "imagemath/OperandCheck.h"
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
/// which must outlive it. Copies are cheap.
///
/// Members of every evaluator, always inlined so that a tree's evaluation is one loop body:
/// - `Value value(i, p)`: the node's value; it may keep the last value of a subtree (see the
///   channel view), so each thread evaluates with its own copy;
/// - `readsPosition`: false when no node of the tree reads p, so that loops may pass any position.
///
/// `MapsValues` false says that every image leaf of the tree reads stored values (its flag is set,
/// or its image has shift 0 and scale 1, for which s / scale - shift is s itself), so that the
/// leaves skip the mapping without a test per element (`readsStoredValuesOnly`).
template <typename E, bool MapsValues = true>
struct Evaluator;

/// Whether a node reads its value directly (a leaf or a constant) instead of computing it from
/// operands: nothing is gained by keeping such a value.
template <typename E>
inline constexpr bool isLeafValue = false;
template <typename T>
inline constexpr bool isLeafValue<Array<TypedImage<T>, T, false>> = true;
template <typename T>
inline constexpr bool isLeafValue<Scalar<T>> = true;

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
/// stored values (or `MapsValues` says that none maps). A leaf without image reads nothing: the
/// assignments refuse such trees first.
template <typename T, bool MapsValues>
struct Evaluator<Array<TypedImage<T>, T, false>, MapsValues> {
    static constexpr bool readsPosition = false;
    using Value = double;

    explicit Evaluator(Array<TypedImage<T>, T, false> const& leaf)
        : elements(leaf.container ? leaf.container->pointer() : nullptr),
          scale(leaf.container ? leaf.container->descriptor().scale : 1.0),
          shift(leaf.container ? leaf.container->descriptor().shift : 0.0),
          storedValues(leaf.ignoreShiftScale) {}

    [[gnu::always_inline]] Value value(std::int64_t i, Eigen::Vector4i const&) const {
        double const stored = static_cast<double>(elements[i]);
        if (!MapsValues || storedValues) return stored;
        return stored / scale - shift;
    }

    T const* elements;
    double scale;
    double shift;
    bool storedValues;
};

template <typename T, bool MapsValues>
struct Evaluator<Scalar<T>, MapsValues> {
    static constexpr bool readsPosition = false;
    using Value = T;

    explicit Evaluator(Scalar<T> const& scalar) : constant(scalar.value) {}
    [[gnu::always_inline]] Value value(std::int64_t, Eigen::Vector4i const&) const { return constant; }

    T constant;
};

template <typename Op, typename L, typename R, bool MapsValues>
struct Evaluator<BinaryOpTpl<Op, L, R>, MapsValues> {
    using Left = Evaluator<L, MapsValues>;
    using Right = Evaluator<R, MapsValues>;
    static constexpr bool readsPosition = Left::readsPosition || Right::readsPosition;
    using Value = decltype(std::declval<Op const&>()(std::declval<typename Left::Value>(),
                                                     std::declval<typename Right::Value>()));

    explicit Evaluator(BinaryOpTpl<Op, L, R> const& node)
        : left(node.left()), right(node.right()), functor(node.functor()) {}

    [[gnu::always_inline]] Value value(std::int64_t i, Eigen::Vector4i const& p) {
        return functor(left.value(i, p), right.value(i, p));
    }

    Left left;
    Right right;
    Op functor;
};

template <typename E, typename T, bool MapsValues>
struct Evaluator<CastWrapperTpl<E, T>, MapsValues> {
    using Operand = Evaluator<E, MapsValues>;
    static constexpr bool readsPosition = Operand::readsPosition;
    using Value = T;

    explicit Evaluator(CastWrapperTpl<E, T> const& node) : operand(node.operandExpr()) {}

    [[gnu::always_inline]] Value value(std::int64_t i, Eigen::Vector4i const& p) {
        return castValue<T>(operand.value(i, p));
    }

    Operand operand;
};

/// Whether every image leaf of `expr` reads stored values: its flag is set, or its image has
/// shift 0 and scale 1. Such trees are evaluated with `MapsValues` false.
template <typename E>
bool readsStoredValuesOnly(E const& expr) {
    bool storedOnly = true;
    forEachLeaf(expr, [&](auto const& node, bool) {
        if constexpr (isImageLeaf<std::decay_t<decltype(node)>>) {
            if (node.ignoreShiftScale || !node.container) return;
            ImageDescriptor const& descriptor = node.container->descriptor();
            if (descriptor.scale != 1.0 || descriptor.shift != 0.0) storedOnly = false;
        }
    });
    return storedOnly;
}

/// The value of `expr` at (i, p), with an evaluator made for this one call; loops make theirs
/// once.
template <typename E>
auto evaluate(E const& expr, std::int64_t i, Eigen::Vector4i const& p) {
    Evaluator<E> evaluator(expr);
    return evaluator.value(i, p);
}

}  // namespace Kalvenor::ImageMath::internal
