#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <type_traits>

#include "imagemath/ChannelReductionTpl.h"
#include "imagemath/ChannelSwizzleViewTpl.h"
#include "imagemath/Evaluator.h"

namespace Kalvenor::ImageMath::internal {

/// Channel k = p[3] of a view is operand channel list[k] of the same pixel, addressed in the
/// operand's own interleaved layout (width, height and channel count of its descriptor, read when
/// the evaluator is made). A channel beyond the list reads the last entry, a negative one the
/// first; an empty list reads 0. An operand of width 0 gets the incoming index unchanged.
template <typename E>
struct Evaluator<ChannelSwizzleViewTpl<E>> {
    static constexpr bool readsPosition = true;

    explicit Evaluator(ChannelSwizzleViewTpl<E> const& view)
        : operand(view.operandExpr()), channels(view.channelList().data()), count(view.channelList().size()) {
        ImageDescriptor const layout = view.operandExpr().imgDesc();
        width = layout.width;
        height = layout.height;
        operandChannels = layout.channels;
    }

    auto value(std::int64_t i, Eigen::Vector4i const& p) const {
        using Value = decltype(operand.value(i, p));
        if (count == 0) return Value(0);
        auto const k = static_cast<std::size_t>(std::max(p[3], 0));
        int const channel = static_cast<int>(channels[std::min(k, count - 1)]);
        std::int64_t j = i;
        if (width > 0) {
            std::int64_t const pixel = (static_cast<std::int64_t>(height) * p[2] + p[1]) * width + p[0];
            j = pixel * operandChannels + channel;
        }
        return operand.value(j, Eigen::Vector4i(p[0], p[1], p[2], channel));
    }

    Evaluator<E> operand;
    std::size_t const* channels;  // the view's own list
    std::size_t count;
    int width = 0;
    int height = 0;
    int operandChannels = 0;
};

/// The operand's channels v_k, read at (i * n + k, (x, y, z, k)) with n the operand's channel
/// count (read when the evaluator is made), folded in double: `ImgOps::add` as
/// v_{n-1} + (... + (v_1 + v_0)), `ImgOps::length` as the square root of 0 + v_0^2 + ... +
/// v_{n-1}^2. No channel folds to 0.
template <typename Op, typename E>
struct Evaluator<ChannelReductionTpl<Op, E>> {
    static_assert(std::is_same_v<Op, ImgOps::add> || std::is_same_v<Op, ImgOps::length>,
                  "channels fold by ImgOps::add or ImgOps::length");
    static constexpr bool readsPosition = Evaluator<E>::readsPosition;

    explicit Evaluator(ChannelReductionTpl<Op, E> const& node)
        : operand(node.operandExpr()), n(node.operandExpr().imgDesc().channels) {}

    double value(std::int64_t i, Eigen::Vector4i const& p) const {
        std::int64_t const first = i * n;
        auto const channel = [&](int k) {
            return static_cast<double>(operand.value(first + k, Eigen::Vector4i(p[0], p[1], p[2], k)));
        };
        if constexpr (std::is_same_v<Op, ImgOps::length>) {
            double squares = 0.0;
            for (int k = 0; k < n; ++k) {
                double const v = channel(k);
                squares = squares + v * v;
            }
            return std::sqrt(squares);
        } else {
            if (n <= 0) return 0.0;
            double sum = channel(0);
            for (int k = 1; k < n; ++k) sum = channel(k) + sum;
            return sum;
        }
    }

    Evaluator<E> operand;
    int n;
};

}  // namespace Kalvenor::ImageMath::internal
