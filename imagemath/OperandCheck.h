#pragma once

#include <cstddef>
#include <string>
#include <type_traits>
#include <vector>

#include "host/data/image/ImageDescriptor.h"
#include "host/data/image/PixelType.h"
#include "imagemath/ChannelNodeConversion.h"
#include "imagemath/LeafWalk.h"

/// Checks that an assignment makes once, before its pixel loop: every leaf has an image of the
/// pixel type it is read as and of the output's size, with the output's channel count unless a
/// node across channels reads it; channel views cover the channels they are read in and name
/// existing channels; channel reductions are read as one channel. The loops test nothing.
namespace Kalvenor::ImageMath::internal {

template <typename E>
inline constexpr bool isImageLeaf = false;
template <typename Container, typename T>
inline constexpr bool isImageLeaf<Array<Container, T, false>> = true;

/// Whether two pixel-type codes have the same memory type (half float counts as float).
inline bool sameMemoryType(int pixelType, int otherPixelType) {
    bool same = false;
    dispatchPixelType(
        pixelType, [&](auto tag) { same = pixelTypeStoresAs<typename decltype(tag)::type>(otherPixelType); });
    return same;
}

/// Why an image of descriptor `image` cannot be read pixel by pixel beside the output; empty when
/// it can.
inline std::string sizeProblem(ImageDescriptor const& image, ImageDescriptor const& output,
                               bool checkChannels) {
    if (image.dimensions() == output.dimensions() && (!checkChannels || image.channels == output.channels))
        return {};
    return "an operand image is " + image.describe() + " while the output is " + output.describe();
}

/// The pixel type that a leaf of value type T reads: T's own, or the output's for a leaf of
/// run-time pixel type.
template <typename T>
int readPixelType(int outputPixelType) {
    if constexpr (std::is_void_v<T>)
        return outputPixelType;
    else
        return Utils::pixelTypeId<T>();
}

/// Why the leaf cannot be read for an output of descriptor `output`; empty when it can.
template <typename Container, typename T>
std::string leafProblem(Array<Container, T, false> const& leaf, ImageDescriptor const& output,
                        bool checkChannels) {
    std::string const readType(pixelTypeName(readPixelType<T>(output.pixelType)));
    if (!leaf.container) return "an operand has no memory image of type " + readType;
    ImageDescriptor const image = leaf.imgDesc();
    if (!sameMemoryType(image.pixelType, readPixelType<T>(output.pixelType)))
        return "an operand image of type " + std::string(pixelTypeName(image.pixelType)) +
               " cannot be read as " + readType;
    return sizeProblem(image, output, checkChannels);
}

template <typename E>
std::string leafProblem(ChannelSwizzleViewTpl<E> const& view, ImageDescriptor const& output,
                        bool checkChannels) {
    std::vector<std::size_t> const& channels = view.channelList();
    if (checkChannels && channels.size() < static_cast<std::size_t>(output.channels))
        return "a channel view of " + std::to_string(channels.size()) +
               " channels is read for an output of " + std::to_string(output.channels);
    if constexpr (isImageLeaf<E>) {
        if (!view.operandExpr().container) return {};  // reported with the leaf
        int const operandChannels = view.operandExpr().imgDesc().channels;
        for (std::size_t channel : channels)
            if (channel >= static_cast<std::size_t>(operandChannels))
                return "a channel view names channel " + std::to_string(channel) + " of an image of " +
                       std::to_string(operandChannels) + " channels";
    }
    return {};
}

template <typename Op, typename E>
std::string leafProblem(ChannelReductionTpl<Op, E> const&, ImageDescriptor const& output,
                        bool checkChannels) {
    if (checkChannels && output.channels != 1)
        return "a channel reduction yields one channel for an output of " + std::to_string(output.channels);
    return {};
}

/// The first reason why `expr` cannot be assigned to an output of descriptor `output`; empty when
/// it can.
template <typename E>
std::string operandProblem(E const& expr, ImageDescriptor const& output) {
    std::string problem;
    forEachLeaf(expr, [&](auto const& node, bool checkChannels) {
        if (problem.empty()) problem = leafProblem(node, output, checkChannels);
    });
    return problem;
}

}  // namespace Kalvenor::ImageMath::internal
