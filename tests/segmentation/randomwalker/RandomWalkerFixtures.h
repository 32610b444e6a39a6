#pragma once

#include <Eigen/Core>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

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

/// Seeds in a few slices of a volume: a bright ball of radius 5 around (10, 12, 6) in a dark
/// 32 x 24 x 12 volume, with inside seeds (a short row through the ball's centre) and outside seeds
/// (a block on one side of the ball, x 22 to 24) in `slices` slices from slice 6 on. The crop box of
/// such seeds has no margin in z, so every object voxel of a run's result has a neighbour below 0.5
/// outside the box and the run's contour covers every inside seed: a later preparation finds
/// only the outside seeds and crops to them, away from the object.
struct ThinSeeds {
    static Eigen::Vector3i size() { return {32, 24, 12}; }
    static constexpr int firstSlice = 6;

    static std::unique_ptr<TypedImage<float>> volume() {
        return typedImage<float>(size(), [](int x, int y, int z, int) {
            return (Eigen::Vector3d(x, y, z) - Eigen::Vector3d(10, 12, 6)).norm() <= 5.0 ? 200.0 : 10.0;
        });
    }

    /// Writes the seeds of object label `object` (outside seeds `object` + 1) into `frame`.
    static void paint(TypedImage<unsigned char>& frame, int slices, int object) {
        for (int z = firstSlice; z < firstSlice + slices; ++z) {
            for (int x = 9; x <= 11; ++x) frame.setValue((unsigned char)object, x, 12, z);
            for (int y = 4; y <= 20; ++y)
                for (int x = 22; x <= 24; ++x) frame.setValue((unsigned char)(object + 1), x, y, z);
        }
    }

    static std::unique_ptr<TypedImage<unsigned char>> seeds(int slices, int object = 1) {
        auto frame = std::make_unique<TypedImage<unsigned char>>(size());
        paint(*frame, slices, object);
        return frame;
    }
};

/// What accepting a run's result burns into a frame that holds no earlier object: `object` where
/// the run's crop box (`offset`, `size`) holds a probability of at least 0.5, `object` + 1 everywhere
/// else.
inline std::vector<unsigned char> acceptedObject(TypedImage<float> const& probability,
                                                 Eigen::Vector3i const& offset, Eigen::Vector3i const& size,
                                                 int object) {
    Eigen::Vector3i const extent = probability.dimensions();
    std::vector<unsigned char> labels(std::size_t(extent.prod()), (unsigned char)(object + 1));
    for (int z = offset.z(); z < offset.z() + size.z(); ++z)
        for (int y = offset.y(); y < offset.y() + size.y(); ++y)
            for (int x = offset.x(); x < offset.x() + size.x(); ++x)
                if (probability.value(x, y, z) >= 0.5f)
                    labels[std::size_t(x + extent.x() * (y + extent.y() * z))] = (unsigned char)object;
    return labels;
}

}  // namespace Kalvenor::Testing
