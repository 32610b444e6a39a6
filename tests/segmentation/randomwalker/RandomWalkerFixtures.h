#pragma once

#include <Eigen/Core>
#include <initializer_list>
#include <memory>
#include <utility>

#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/testing/ImageBuilders.h"

namespace Kalvenor::Testing {

/// A typed image of `size` (channels interleaved) with values from `value(x, y, z, c)`.
template <typename T, typename Fn>
std::unique_ptr<TypedImage<T>> typedImage(Eigen::Vector3i const& size, Fn value, int channels = 1,
                                          Eigen::Vector3d const& spacing = {1, 1, 1}) {
    auto image = std::make_unique<TypedImage<T>>(size, channels);
    image->setSpacing(spacing, true);
    for (int z = 0; z < size.z(); ++z)
        for (int y = 0; y < size.y(); ++y)
            for (int x = 0; x < size.x(); ++x)
                for (int c = 0; c < channels; ++c) image->setValue(T(value(x, y, z, c)), x, y, z, c);
    return image;
}

/// A frame holding `image`, posed by `matrix`.
template <typename T>
std::shared_ptr<SharedImage> frameOf(std::unique_ptr<TypedImage<T>> image,
                                     Eigen::Matrix4d const& matrix = Eigen::Matrix4d::Identity()) {
    auto frame = std::make_shared<SharedImage>(std::unique_ptr<MemImage>(std::move(image)));
    frame->setMatrix(matrix);
    return frame;
}

/// A one-frame set holding `image`, posed by `matrix`.
template <typename T>
std::unique_ptr<SharedImageSet> setOf(std::unique_ptr<TypedImage<T>> image,
                                      Eigen::Matrix4d const& matrix = Eigen::Matrix4d::Identity()) {
    auto set = std::make_unique<SharedImageSet>(frameOf(std::move(image), matrix));
    return set;
}

/// An unsigned 8-bit seed image of `size`: 0 everywhere except the listed pixels.
inline std::unique_ptr<TypedImage<unsigned char>> seeds(
    Eigen::Vector3i const& size, std::initializer_list<std::pair<Eigen::Vector3i, unsigned char>> marks) {
    auto image = std::make_unique<TypedImage<unsigned char>>(size);
    for (auto const& [pixel, value] : marks) image->setValue(value, pixel.x(), pixel.y(), pixel.z());
    return image;
}

/// A graph built on a frame of `image` and a seed frame of its size (no seeds without `labels`);
/// the frames stay alive with it.
struct BuiltGraph {
    std::shared_ptr<SharedImage> image, labels;
};

template <typename Graph, typename T>
BuiltGraph buildGraph(Graph& graph, std::unique_ptr<TypedImage<T>> image,
                      std::unique_ptr<TypedImage<unsigned char>> labels = nullptr) {
    BuiltGraph built;
    Eigen::Vector3i const size = image->dimensions();
    built.image = frameOf(std::move(image));
    built.labels = frameOf(labels ? std::move(labels) : std::make_unique<TypedImage<unsigned char>>(size));
    graph.generateGraph(*built.image, *built.labels);
    return built;
}

}  // namespace Kalvenor::Testing
