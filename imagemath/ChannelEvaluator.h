#pragma once

#include "imagemath/ChannelReductionTpl.h"
#include "imagemath/ChannelSwizzleViewTpl.h"
#include "imagemath/Evaluator.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace Kalvenor::ImageMath::internal {

/// Channel k = p[3] of a view is operand channel list[k] of the same pixel, addressed in the
/// operand's own interleaved layout (its descriptor is asked at every call). A channel beyond the
/// list reads the last entry, a negative one the first; an empty list reads 0. An operand of width
/// 0 gets the incoming index unchanged.
template <typename E>
struct Evaluator<ChannelSwizzleViewTpl<E>> {
    static auto value(ChannelSwizzleViewTpl<E> const& view, std::int64_t i, Eigen::Vector4i const& p) {
        using Value = decltype(Evaluator<E>::value(view.operandExpr(), i, p));
        std::vector<std::size_t> const& channels = view.channelList();
        if (channels.empty()) return Value(0);
        auto const k = static_cast<std::size_t>(std::max(p[3], 0));
        int const channel = static_cast<int>(channels[std::min(k, channels.size() - 1)]);

        ImageDescriptor const operand = view.operandExpr().imgDesc();
        std::int64_t j = i;
        if (operand.width > 0) {
            std::int64_t const pixel =
                (static_cast<std::int64_t>(operand.height) * p[2] + p[1]) * operand.width + p[0];
            j = pixel * operand.channels + channel;
        }
        return Evaluator<E>::value(view.operandExpr(), j, Eigen::Vector4i(p[0], p[1], p[2], channel));
    }
};

/// The operand's channels v_k, read at (i * n + k, (x, y, z, k)) with n the operand's channel
/// count (asked at every call), folded in double: `ImgOps::add` as v_{n-1} + (... + (v_1 + v_0)),
/// `ImgOps::length` as the square root of 0 + v_0^2 + ... + v_{n-1}^2. No channel folds to 0.
template <typename Op, typename E>
struct Evaluator<ChannelReductionTpl<Op, E>> {
    static double value(ChannelReductionTpl<Op, E> const& node, std::int64_t i, Eigen::Vector4i const& p) {
        E const& operand = node.operandExpr();
        int const n = operand.imgDesc().channels;
        auto const channel = [&](int k) {
            return static_cast<double>(
                Evaluator<E>::value(operand, i * n + k, Eigen::Vector4i(p[0], p[1], p[2], k)));
        };
        if constexpr (std::is_same_v<Op, ImgOps::length>) {
            double squares = 0.0;
            for (int k = 0; k < n; ++k) {
                double const v = channel(k);
                squares = squares + v * v;
            }
            return std::sqrt(squares);
        } else {
            static_assert(std::is_same_v<Op, ImgOps::add>, "channels fold by ImgOps::add or ImgOps::length");
            if (n <= 0) return 0.0;
            double sum = channel(0);
            for (int k = 1; k < n; ++k) sum = channel(k) + sum;
            return sum;
        }
    }
};

}  // namespace Kalvenor::ImageMath::internal
