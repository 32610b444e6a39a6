#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <type_traits>

#include "imagemath/ChannelReductionTpl.h"
#include "imagemath/ChannelSwizzleViewTpl.h"
#include "imagemath/Evaluator.h"

namespace Kalvenor::ImageMath::internal {

/// The values of the run an operand was last prepared for, if any. A copy holds none: each thread,
/// and each fresh copy made after the stored image changed, prepares its operands anew.
template <typename Value>
struct KeptRun {
    KeptRun() = default;
    KeptRun(KeptRun const&) {}
    KeptRun& operator=(KeptRun const&) {
        held = false;
        return *this;
    }

    bool held = false;
    Run run{};
    Value values[Run::runLength];
};

/// Channel k = p[3] of a view is operand channel list[k] of the same pixel, addressed in the
/// operand's own interleaved layout (width, height and channel count of its descriptor, read when
/// the evaluator is made). A channel beyond the list reads the last entry, a negative one the
/// first; an empty list reads 0. An operand of width 0 gets the incoming index unchanged.
///
/// An operand that is computed (not a leaf) keeps its last value with the position it was read
/// at, from which its index follows: a view that repeats a channel, as {0, 0, 0} under a channel
/// reduction does, computes it once per pixel; over runs, it keeps the values of the last run for
/// the next channel that reads the same run. A loop
/// that stores elements between two reads of the same pixel, while the operand may read the stored
/// image, evaluates each element with a fresh copy of the evaluator.
template <typename E, bool MapsValues>
struct Evaluator<ChannelSwizzleViewTpl<E>, MapsValues> {
    using Operand = Evaluator<E, MapsValues>;
    static constexpr bool readsPosition = true;
    static constexpr bool computesRuns = true;
    static constexpr bool wholeNumbers = yieldsWholeNumbers<Operand>;
    static constexpr bool keepsValue = !isLeafValue<E>;
    using Value = decltype(std::declval<Operand&>().value(0, Eigen::Vector4i()));

    explicit Evaluator(ChannelSwizzleViewTpl<E> const& view)
        : operand(view.operandExpr()), channels(view.channelList().data()), count(view.channelList().size()) {
        if (count > 0) firstChannel = static_cast<int>(channels[0]);
        ImageDescriptor const layout = view.operandExpr().imgDesc();
        width = layout.width;
        height = layout.height;
        operandChannels = layout.channels;
    }

    /// The operand channel that channel c of the view reads (the list is not empty).
    [[gnu::always_inline]] int operandChannel(int c) const {
        // Channel 0, which every row of a one-channel output asks for, is kept by value.
        return c <= 0 ? firstChannel
                      : static_cast<int>(channels[std::min(static_cast<std::size_t>(c), count - 1)]);
    }

    [[gnu::always_inline]] Value value(std::int64_t i, Eigen::Vector4i const& p) {
        if (count == 0) return Value(0);
        int const channel = operandChannel(p[3]);
        Eigen::Vector4i const position(p[0], p[1], p[2], channel);
        if (width <= 0) return operand.value(i, position);
        if constexpr (keepsValue) {
            if (hasLast && position == lastPosition) return lastValue;
        }
        std::int64_t const pixel = (static_cast<std::int64_t>(height) * p[2] + p[1]) * width + p[0];
        // One operand channel is the common case (masks); spelled out, loops along a row then read
        // consecutive elements.
        std::int64_t const j = operandChannels == 1 ? pixel + channel : pixel * operandChannels + channel;
        Value const result = operand.value(j, position);
        if constexpr (keepsValue) {
            hasLast = true;
            lastPosition = position;
            lastValue = result;
        }
        return result;
    }

    /// Along a run the operand's elements follow each other at its channel count.
    bool prepare(Run const& run) {
        if (count == 0) return true;
        int const channel = operandChannel(run.position[3]);
        Eigen::Vector4i const position(run.position[0], run.position[1], run.position[2], channel);
        Run operandRun{run.index, run.stride, position, run.count};
        if (width > 0) {
            std::int64_t const pixel =
                (static_cast<std::int64_t>(height) * position[2] + position[1]) * width + position[0];
            operandRun.index = pixel * operandChannels + channel;
            operandRun.stride = operandChannels;
        }
        if constexpr (keepsValue) {
            // A computed operand's values are kept for the next channel that reads the same run; as
            // in `value`, those of an operand of width 0 are not.
            if (width > 0 && kept.held && kept.run == operandRun) return true;
            kept.held = width > 0;
            kept.run = operandRun;
            bool const contiguous = operandValues.prepare(operand, operandRun);
            forEachInRun(contiguous, run.count, [&](auto contiguous, int k) {
                kept.values[k] = operandValues.template at<decltype(contiguous)::value>(operand, k);
            });
            return true;
        } else {
            return operandValues.prepare(operand, operandRun);
        }
    }
    template <bool Contiguous>
    [[gnu::always_inline]] Value at(int k) {
        if constexpr (keepsValue)
            return count == 0 ? Value(0) : kept.values[k];
        else
            return count == 0 ? Value(0) : operandValues.template at<Contiguous>(operand, k);
    }

    Operand operand;
    std::size_t const* channels;  // the view's own list
    std::size_t count;
    int firstChannel = 0;
    int width = 0;
    int height = 0;
    int operandChannels = 0;
    bool hasLast = false;
    Eigen::Vector4i lastPosition = Eigen::Vector4i::Zero();
    Value lastValue = Value(0);
    RunOperand<Operand> operandValues;
    std::conditional_t<keepsValue, KeptRun<Value>, bool> kept{};
};

/// The operand's channels v_k, read at (i * n + k, (x, y, z, k)) with n the operand's channel
/// count (read when the evaluator is made), folded in double: `ImgOps::add` as
/// v_{n-1} + (... + (v_1 + v_0)), `ImgOps::length` as the square root of 0 + v_0^2 + ... +
/// v_{n-1}^2. No channel folds to 0.
template <typename Op, typename E, bool MapsValues>
struct Evaluator<ChannelReductionTpl<Op, E>, MapsValues> {
    static_assert(std::is_same_v<Op, ImgOps::add> || std::is_same_v<Op, ImgOps::length>,
                  "channels fold by ImgOps::add or ImgOps::length");
    using Operand = Evaluator<E, MapsValues>;
    static constexpr bool readsPosition = Operand::readsPosition;
    static constexpr bool computesRuns = true;
    static constexpr bool wholeNumbers = std::is_same_v<Op, ImgOps::add> && yieldsWholeNumbers<Operand>;
    using Value = double;

    explicit Evaluator(ChannelReductionTpl<Op, E> const& node)
        : operand(node.operandExpr()), n(node.operandExpr().imgDesc().channels) {}

    [[gnu::always_inline]] Value value(std::int64_t i, Eigen::Vector4i const& p) {
        std::int64_t const first = i * n;
        if constexpr (std::is_same_v<Op, ImgOps::length>) {
            double squares = 0.0;
            for (int k = 0; k < n; ++k) {
                double const v = channel(first, p, k);
                squares = squares + v * v;
            }
            return std::sqrt(squares);
        } else {
            if (n <= 0) return 0.0;
            double sum = channel(first, p, 0);
            for (int k = 1; k < n; ++k) sum = channel(first, p, k) + sum;
            return sum;
        }
    }

    /// Folds channel after channel over the whole run, in the order of `value`.
    bool prepare(Run const& run) {
        double* const out = folded.values;
        // A sum starts from -0, which adds to every value exactly (to -0 too): channel 0 then
        // folds as the others do.
        double const start = n > 0 && std::is_same_v<Op, ImgOps::add> ? -0.0 : 0.0;
        std::fill(out, out + run.count, start);
        Run channelRun{0, run.stride * n, run.position, run.count};
        for (int k = 0; k < n; ++k) {
            channelRun.index = run.index * n + k;
            channelRun.position[3] = k;
            bool const contiguous = operandValues.prepare(operand, channelRun);
            auto const channelValue = [&](auto contiguous, int m) {
                return static_cast<double>(
                    operandValues.template at<decltype(contiguous)::value>(operand, m));
            };
            if (std::is_same_v<Op, ImgOps::length>) {
                forEachInRun(contiguous, run.count, [&](auto contiguous, int m) {
                    double const v = channelValue(contiguous, m);
                    out[m] = out[m] + v * v;
                });
            } else {
                forEachInRun(contiguous, run.count,
                             [&](auto contiguous, int m) { out[m] = channelValue(contiguous, m) + out[m]; });
            }
        }
        if constexpr (std::is_same_v<Op, ImgOps::length>)
            for (int m = 0; m < run.count; ++m) out[m] = std::sqrt(out[m]);
        return true;
    }
    template <bool>
    [[gnu::always_inline]] double at(int k) const {
        return folded.values[k];
    }

    /// Channel k of the operand at the pixel whose first element is `first`.
    [[gnu::always_inline]] double channel(std::int64_t first, Eigen::Vector4i const& p, int k) {
        return static_cast<double>(operand.value(first + k, Eigen::Vector4i(p[0], p[1], p[2], k)));
    }

    Operand operand;
    int n;
    RunOperand<Operand> operandValues;
    RunValues<double> folded;
};

}  // namespace Kalvenor::ImageMath::internal
