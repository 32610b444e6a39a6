#pragma once

#include <Eigen/Core>

#include <memory>
#include <vector>

namespace Kalvenor {

class SharedImageSet;

/// A small generated data set to try algorithms on: an unsigned 8-bit volume with a few bright
/// spherical blobs of different intensities on a darker, slightly textured background, and a
/// label map on the same grid with seeds (label 1 inside the first blob, label 2 in the
/// background around it).
class SampleData {
public:
    struct Blob {
        Eigen::Vector3i center;  ///< in pixels
        int radius;              ///< in pixels
        unsigned char intensity;
    };

    static Eigen::Vector3i dimensions() { return {64, 64, 32}; }
    /// mm per pixel
    static Eigen::Vector3d spacing() { return {0.8, 0.8, 1.5}; }
    static std::vector<Blob> blobs();
    static constexpr unsigned char background = 30;

    /// The world-to-image matrix of both sets: a rotation about z with a translation.
    static Eigen::Matrix4d matrix();

    static std::unique_ptr<SharedImageSet> volume();
    /// Modality LABEL.
    static std::unique_ptr<SharedImageSet> labels();
};

}  // namespace Kalvenor
