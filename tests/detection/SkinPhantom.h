#pragma once

// Generated CT and MR volumes of a body in air, for the skin segmentation tests and the benchmark.
// Header-only, so that the benchmark needs no test library.
#include <Eigen/Core>
#include <cstdint>
#include <memory>

#include "host/data/image/MemImage.h"
#include "host/data/image/PixelType.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/data/model/Data.h"

namespace Kalvenor::SkinTesting {

constexpr double kAirHu = -1000.0;
constexpr double kBodyHu = 40.0;

struct VolumeOptions {
    Eigen::Vector3i dims{48, 40, 30};
    Eigen::Vector3d spacing{0.8, 0.9, 1.5};
    /// World to image frame.
    Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
    int pixelType = Float;
    int modality = Data::CT;
    double shift = 0.0;
    double scale = 1.0;
    /// Original value of every voxel.
    double background = kAirHu;
};

/// A one-frame volume of `options`, every voxel at the background value.
inline std::unique_ptr<MemImage> makeFrame(VolumeOptions const& options) {
    ImageDescriptor descriptor(options.pixelType, options.dims);
    descriptor.spacing = options.spacing;
    descriptor.shift = options.shift;
    descriptor.scale = options.scale;
    std::unique_ptr<MemImage> frame = MemImage::create(descriptor);
    double const stored = descriptor.originalToStorage(options.background);
    for (std::uint64_t i = 0; i < frame->elementCount(); ++i) frame->setElement(i, stored);
    return frame;
}

inline std::unique_ptr<SharedImageSet> makeVolume(VolumeOptions const& options) {
    auto set = std::make_unique<SharedImageSet>();
    set->add(std::shared_ptr<Image>(makeFrame(options)), options.matrix);
    set->setModality(options.modality);
    return set;
}

/// Sets every voxel (x, y, z) of the frame for which `inside(Eigen::Vector3d(x, y, z))` holds to the
/// original value `value`.
template <typename Inside>
void paint(MemImage& frame, Inside&& inside, double value) {
    double const stored = frame.descriptor().originalToStorage(value);
    Eigen::Vector3i const dims = frame.dimensions();
    for (int z = 0; z < dims.z(); ++z)
        for (int y = 0; y < dims.y(); ++y)
            for (int x = 0; x < dims.x(); ++x)
                if (inside(Eigen::Vector3d(x, y, z)))
                    frame.setElement((std::size_t(z) * dims.y() + y) * dims.x() + x, stored);
}

template <typename Inside>
void paint(SharedImageSet& set, Inside&& inside, double value) {
    paint(*set.mem(-1), inside, value);
    set.get(-1)->setDirtyMem();
}

/// Whether a voxel lies within `radius` of `centre` (voxel units).
inline bool inBall(Eigen::Vector3d const& voxel, Eigen::Vector3d const& centre, double radius) {
    return (voxel - centre).squaredNorm() <= radius * radius;
}

/// Whether a voxel lies in the axis-aligned ellipsoid of these semi-axes (voxel units).
inline bool inEllipsoid(Eigen::Vector3d const& voxel, Eigen::Vector3d const& centre,
                        Eigen::Vector3d const& semiAxes) {
    return (voxel - centre).cwiseQuotient(semiAxes).squaredNorm() <= 1.0;
}

/// Shapes in voxel units, as tests of a voxel position for `paint` and `makeBody`.
inline auto ball(Eigen::Vector3d const& centre, double radius) {
    return [=](Eigen::Vector3d const& v) { return inBall(v, centre, radius); };
}
inline auto ellipsoid(Eigen::Vector3d const& centre, Eigen::Vector3d const& semiAxes) {
    return [=](Eigen::Vector3d const& v) { return inEllipsoid(v, centre, semiAxes); };
}

/// A volume of `options` holding the body at 40 HU where `inside` holds, and its background elsewhere.
template <typename Inside>
std::unique_ptr<SharedImageSet> makeBody(VolumeOptions const& options, Inside&& inside) {
    auto volume = makeVolume(options);
    paint(*volume, inside, kBodyHu);
    return volume;
}

/// A CT body for the benchmark: an ellipsoid at 40 HU filling most of a cube of `size` voxels in air at
/// -1000 HU, with an enclosed air cavity and a tube of air from the first slice into the body, stored
/// as signed 16-bit Hounsfield units.
inline std::unique_ptr<SharedImageSet> benchmarkBody(int size) {
    VolumeOptions options;
    options.dims = Eigen::Vector3i::Constant(size);
    options.spacing = Eigen::Vector3d::Constant(1.0);
    options.pixelType = Short;
    double const c = 0.5 * (size - 1);
    auto volume = makeBody(options, ellipsoid({c, c, c}, {0.45 * size, 0.35 * size, 0.6 * size}));
    paint(*volume, ball({0.6 * size, c, c}, 0.1 * size), kAirHu);
    // The airway: a tube along z from the first slice to the middle.
    paint(
        *volume,
        [&](Eigen::Vector3d const& v) {
            return v.z() < c && inBall(v, {0.35 * size, c, v.z()}, 0.05 * size);
        },
        kAirHu);
    return volume;
}

}  // namespace Kalvenor::SkinTesting
