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
///
/// The nodes across channels, the coordinate leaf and every node above one of them also evaluate
/// runs of elements (`computesRuns`): `prepare(run)` readies the node for the run's elements, after
/// which `at(k)` is the value of element k of the run, equal to what `value` gives for it. What a
/// node works out per element is worked out once per run instead (channel lists, operand layouts,
/// the coordinate formula), and only the results that several elements or channels read are
/// computed into buffers during `prepare` (channel folds, coordinates); the rest is computed inside
/// the loop that reads `at`, which is then one short loop per buffer.
template <typename E, bool MapsValues = true>
struct Evaluator;

/// The elements of a run: at most `runLength` elements, element k at index `index + k * stride` and
/// at `position` moved k pixels along x (the element index and the position advance together, as
/// along one row of an image).
struct Run {
    static constexpr int runLength = 256;

    std::int64_t index;
    std::int64_t stride;
    Eigen::Vector4i position;
    int count;

    Eigen::Vector4i positionAt(int k) const {
        return Eigen::Vector4i(position[0] + k, position[1], position[2], position[3]);
    }
    bool operator==(Run const& other) const {
        return index == other.index && stride == other.stride && position == other.position &&
               count == other.count;
    }
};

/// Values computed for the run a node was last prepared for. A copy of the node holds none: the
/// values only live from one `prepare` to the next, so copies (one per thread) skip the buffer.
template <typename Value>
struct RunValues {
    RunValues() = default;
    RunValues(RunValues const&) {}
    RunValues& operator=(RunValues const&) { return *this; }

    Value values[Run::runLength];
};

/// Whether an evaluator evaluates runs (declares `computesRuns` true); evaluators that do not are
/// asked element by element.
template <typename Prepared, typename = void>
inline constexpr bool computesRuns = false;
template <typename Prepared>
inline constexpr bool computesRuns<Prepared, std::enable_if_t<Prepared::computesRuns>> = true;

/// Calls `body(contiguous, k)` for every element k of a run of `count` elements, `contiguous` being
/// `std::true_type` when the elements that the nodes read along the run lie next to each other (as
/// `prepare` says), so that the loop then vectorises.
template <typename Body>
[[gnu::always_inline]] inline void forEachInRun(bool contiguous, int count, Body&& body) {
    if (contiguous) {
        for (int k = 0; k < count; ++k) body(std::true_type(), k);
    } else {
        for (int k = 0; k < count; ++k) body(std::false_type(), k);
    }
}

/// An operand of a node that evaluates runs, prepared and read through the operand's own `prepare`
/// and `at`, or, for an operand that evaluates no runs, through `value` at each element's index and
/// position. `prepare` tells whether the operand reads elements next to each other along the run
/// (unit strides only); `at<true>` may then be used, which needs no multiplication by the stride.
template <typename Operand, bool Runs = computesRuns<Operand>>
struct RunOperand {
    using Value = typename Operand::Value;
    [[gnu::always_inline]] bool prepare(Operand& operand, Run const& run) { return operand.prepare(run); }
    template <bool Contiguous>
    [[gnu::always_inline]] Value at(Operand& operand, int k) {
        return operand.template at<Contiguous>(k);
    }
};

template <typename Operand>
struct RunOperand<Operand, false> {
    using Value = typename Operand::Value;
    [[gnu::always_inline]] bool prepare(Operand&, Run const& next) {
        run = next;
        return run.stride == 1;
    }
    template <bool Contiguous>
    [[gnu::always_inline]] Value at(Operand& operand, int k) {
        return operand.value(run.index + (Contiguous ? k : k * run.stride), run.positionAt(k));
    }
    Run run{};
};

/// Whether every value of an evaluator is a whole number (declares `wholeNumbers` true): integer
/// leaves read without value mapping, integer constants, truth values and integer casts, and sums,
/// differences, products, maxima and absolute values of whole numbers (computed in floating point
/// these stay whole: a rounded result is as large as the floating numbers that are all whole). Such
/// values are stored into integer pixels without rounding a fraction.
template <typename Prepared, typename = void>
inline constexpr bool yieldsWholeNumbers = false;
template <typename Prepared>
inline constexpr bool yieldsWholeNumbers<Prepared, std::enable_if_t<Prepared::wholeNumbers>> = true;

/// Whether a binary operator keeps whole numbers whole (or yields them anyway, as truth values).
template <typename Op>
inline constexpr bool keepsWholeNumbers =
    std::is_same_v<Op, ImgOps::add> || std::is_same_v<Op, ImgOps::minus> ||
    std::is_same_v<Op, ImgOps::mult> || std::is_same_v<Op, ImgOps::max>;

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
    static constexpr bool wholeNumbers = std::is_integral_v<T> && !MapsValues;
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
    static constexpr bool wholeNumbers = std::is_integral_v<T>;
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
    static constexpr bool wholeNumbers =
        yieldsTruthValue<Op> ||
        (keepsWholeNumbers<Op> && yieldsWholeNumbers<Left> && yieldsWholeNumbers<Right>);
    using Value = decltype(std::declval<Op const&>()(std::declval<typename Left::Value>(),
                                                     std::declval<typename Right::Value>()));

    explicit Evaluator(BinaryOpTpl<Op, L, R> const& node)
        : left(node.left()), right(node.right()), functor(node.functor()) {}

    [[gnu::always_inline]] Value value(std::int64_t i, Eigen::Vector4i const& p) {
        return functor(left.value(i, p), right.value(i, p));
    }

    static constexpr bool computesRuns = internal::computesRuns<Left> || internal::computesRuns<Right>;
    bool prepare(Run const& run) {
        bool const leftContiguous = leftRun.prepare(left, run);
        bool const rightContiguous = rightRun.prepare(right, run);
        return leftContiguous && rightContiguous;
    }
    template <bool Contiguous>
    [[gnu::always_inline]] Value at(int k) {
        return functor(leftRun.template at<Contiguous>(left, k), rightRun.template at<Contiguous>(right, k));
    }

    Left left;
    Right right;
    Op functor;
    RunOperand<Left> leftRun;
    RunOperand<Right> rightRun;
};

template <typename E, typename T, bool MapsValues>
struct Evaluator<CastWrapperTpl<E, T>, MapsValues> {
    using Operand = Evaluator<E, MapsValues>;
    static constexpr bool readsPosition = Operand::readsPosition;
    // The nearest float of a whole number is whole.
    static constexpr bool wholeNumbers = std::is_integral_v<T> || yieldsWholeNumbers<Operand>;
    using Value = T;

    explicit Evaluator(CastWrapperTpl<E, T> const& node) : operand(node.operandExpr()) {}

    [[gnu::always_inline]] Value value(std::int64_t i, Eigen::Vector4i const& p) {
        return castValue<T>(operand.value(i, p));
    }

    static constexpr bool computesRuns = internal::computesRuns<Operand>;
    bool prepare(Run const& run) { return operandRun.prepare(operand, run); }
    template <bool Contiguous>
    [[gnu::always_inline]] Value at(int k) {
        return castValue<T>(operandRun.template at<Contiguous>(operand, k));
    }

    Operand operand;
    RunOperand<Operand> operandRun;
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
