#pragma once

// Generated unsigned 16-bit volumes with bright spherical markers, for the fiducial tests and the
// benchmark. Header-only, so that the benchmark needs no test library.
#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"

namespace Kalvenor::FiducialTesting {

/// A marker in world coordinates (millimetres).
struct Sphere {
    Eigen::Vector3d center;
    double radius;
};

struct PhantomOptions {
    Eigen::Vector3i dims{48, 44, 36};
    Eigen::Vector3d spacing{0.8, 0.8, 1.0};
    /// World to image frame.
    Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
    unsigned short background = 100;
    unsigned short marker = 1100;
    /// Deterministic noise of up to this much either way on every voxel.
    int noise = 10;
};

/// A world-to-image matrix that turns about z by `degrees` and moves by `translation`, so that slices
/// stay planes of constant world z.
inline Eigen::Matrix4d turnedAboutZ(double degrees, Eigen::Vector3d const& translation) {
    Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
    matrix.topLeftCorner<3, 3>() =
        Eigen::AngleAxisd(degrees * M_PI / 180.0, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    matrix.topRightCorner<3, 1>() = translation;
    return matrix;
}

/// The world-to-image matrix of the second supported slicing: image x along world y, image y along
/// world -z, image z along world -x (y-planes of the volume are planes of constant world z).
inline Eigen::Matrix4d sideways(Eigen::Vector3d const& translation = Eigen::Vector3d::Zero()) {
    Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
    matrix.topLeftCorner<3, 3>() << 0, 1, 0, 0, 0, -1, -1, 0, 0;
    matrix.topRightCorner<3, 1>() = translation;
    return matrix;
}

/// World position of a continuous voxel position of the phantom (voxel centres at integers): the
/// centred image frame mapped back through the matrix.
inline Eigen::Vector3d pixelToWorld(PhantomOptions const& options, Eigen::Vector3d const& pixel) {
    Eigen::Vector3d const centred =
        (pixel + Eigen::Vector3d::Constant(0.5) - 0.5 * options.dims.cast<double>())
            .cwiseProduct(options.spacing);
    return (options.matrix.inverse() * centred.homogeneous()).head<3>();
}

/// A one-frame volume set holding `spheres` as bright balls (partial volume sampled 3 x 3 x 3 per
/// voxel) on a noisy background.
inline std::unique_ptr<SharedImageSet> phantom(std::vector<Sphere> const& spheres,
                                               PhantomOptions const& options = {}) {
    auto volume = std::make_shared<TypedImage<unsigned short>>(options.dims);
    volume->setSpacing(options.spacing, true);
    unsigned short* values = volume->pointer();
    std::size_t const voxels = volume->elementCount();
    for (std::size_t i = 0; i < voxels; ++i) {
        std::uint32_t hash = std::uint32_t(i) * 2654435761u;
        hash ^= hash >> 15;
        int const offset =
            options.noise > 0 ? int(hash % std::uint32_t(2 * options.noise + 1)) - options.noise : 0;
        values[i] = static_cast<unsigned short>(std::max(0, int(options.background) + offset));
    }
    auto frame = std::make_shared<SharedImage>(std::shared_ptr<Image>(volume));
    frame->setMatrix(options.matrix);

    Eigen::Vector3d const s = options.spacing;
    for (Sphere const& sphere : spheres) {
        // In voxel coordinates the ball is an axis-aligned ellipsoid: the matrix is rigid.
        Eigen::Vector3d const centre = frame->worldToPixel(sphere.center);
        Eigen::Vector3d const reach = Eigen::Vector3d::Constant(sphere.radius + 1.0).cwiseQuotient(s);
        Eigen::Vector3i const low = (centre - reach).array().floor().cast<int>().max(0);
        Eigen::Vector3i const high =
            (centre + reach).array().ceil().cast<int>().min((options.dims - Eigen::Vector3i::Ones()).array());
        for (int z = low.z(); z <= high.z(); ++z)
            for (int y = low.y(); y <= high.y(); ++y)
                for (int x = low.x(); x <= high.x(); ++x) {
                    int inside = 0;
                    for (int c = 0; c < 27; ++c) {
                        Eigen::Vector3d const sample(x + (c % 3 - 1) / 3.0, y + (c / 3 % 3 - 1) / 3.0,
                                                     z + (c / 9 - 1) / 3.0);
                        if ((sample - centre).cwiseProduct(s).norm() <= sphere.radius) ++inside;
                    }
                    if (inside == 0) continue;
                    double const fraction = inside / 27.0;
                    unsigned short& v = values[volume->index(x, y, z)];
                    v = static_cast<unsigned short>(
                        std::lround(v + fraction * (options.marker - options.background)));
                }
    }
    auto set = std::make_unique<SharedImageSet>();
    set->add(frame);
    return set;
}

}  // namespace Kalvenor::FiducialTesting
