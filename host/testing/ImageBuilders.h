#pragma once

#include <Eigen/Dense>

#include <memory>

namespace Kalvenor {
class SharedImageSet;
class MemImage;
}

namespace Kalvenor::Testing {

/// A rigid world-to-image matrix with a rotation about a tilted axis and a translation, different
/// for each `variant`, so that code which ignores or inverts the matrix fails its tests.
Eigen::Matrix4d nonIdentityMatrix(int variant = 0);

/// A zero-filled image of the given pixel type code (5120..5131), dimensions and channels, with
/// spacing (0.5, 0.75, 1.25) unless told otherwise.
std::unique_ptr<MemImage> makeMemImage(int pixelType, Eigen::Vector3i const& dims, int channels = 1,
                                       Eigen::Vector3d const& spacing = {0.5, 0.75, 1.25});

struct ImageSetOptions {
    int pixelType = 5126;  // float
    Eigen::Vector3i dims{8, 6, 1};
    int channels = 1;
    int frames = 1;
    int modality = 0;
    Eigen::Vector3d spacing{0.5, 0.75, 1.25};
    bool identityMatrix = false;  // default: frame i gets nonIdentityMatrix(i)
};

/// An image set of zero-filled frames described by `options`.
std::unique_ptr<SharedImageSet> makeImageSet(ImageSetOptions const& options = {});
/// The same with the other options at their defaults.
std::unique_ptr<SharedImageSet> makeImageSet(int pixelType, Eigen::Vector3i const& dims, int frames = 1,
                                             int modality = 0, int channels = 1);

}  // namespace Kalvenor::Testing
