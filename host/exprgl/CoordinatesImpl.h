#pragma once

#include "host/data/image/ImageDescriptor.h"

#include <Eigen/Core>

#include <cstdint>
#include <vector>

namespace Kalvenor {
class SharedImage;
}

namespace Kalvenor::ImageMath {

/// What a coordinate leaf yields on channels 0, 1 and 2 for the pixel with integer index (x, y, z).
/// Any value other than the three named ones selects the matrix formula.
enum CoordinateType : std::int32_t {
    /// Matrix 0 applied to the centred image coordinates (for `makeCoordinates`: world coordinates in
    /// millimetres).
    CoordinateMatrix = 0,
    /// Centred image coordinates in millimetres (`ImageDescriptor::pixelToImage`).
    CoordinateImage = 1,
    /// (index + 0.5) times the axis factor; the factors are 1 / size, so these are the texture
    /// coordinates of the pixel centre, in [0, 1].
    CoordinateScaledIndex = 2,
    /// The integer pixel index.
    CoordinateIndex = 3,
};

}  // namespace Kalvenor::ImageMath

namespace Kalvenor::ImageMath::internal {

/// The numeric state of a coordinate leaf: one entry per image in the descriptor, matrix and
/// linear-form lists, of which entry 0 is the one evaluated.
///
/// The leaf yields four channels: 0, 1, 2 are the coordinates of the coordinate type, channel 3
/// and above the homogeneous 1. With the linear flag set every channel yields instead one number,
/// linear form 0 applied to (x, y, z, 1) with (x, y, z) the integer pixel index; the forms are the
/// form vector applied to the coordinates of the type, rewritten as a function of the pixel index.
///
/// Immutable after construction. A descriptor list may be empty (a leaf over no image counts no
/// images); the leaf then reads as an image of size 0 whose matrix is the identity.
class CoordinatesImpl {
public:
    /// `matrices` entry i maps the centred image frame of image i to the frame of the matrix
    /// formula; `inverseMatrices` is carried unread (`makeCoordinates` stores the inverses there).
    /// The axis factors and linear forms are derived from descriptor i, matrix i (the identity when
    /// missing) and the form vector.
    CoordinatesImpl(std::vector<ImageDescriptor> imageDescriptors, std::vector<Eigen::Matrix4d> matrices,
                    std::vector<Eigen::Matrix4d> inverseMatrices, Eigen::Vector4d const& formVector,
                    bool linear, CoordinateType coordinateType);

    /// The inputs for the coordinates of one image: its descriptor, its image-to-world matrix (so
    /// the matrix formula gives world coordinates) with the world-to-image matrix as the inverse, a
    /// zero form vector and the linear flag clear.
    static CoordinatesImpl forImage(SharedImage const& image, CoordinateType coordinateType);

    std::vector<ImageDescriptor> const& imageDescriptors() const { return m_imageDescriptors; }
    CoordinateType coordinateType() const { return m_coordinateType; }
    std::vector<Eigen::Matrix4d> const& matrices() const { return m_matrices; }
    std::vector<Eigen::Matrix4d> const& inverseMatrices() const { return m_inverseMatrices; }
    /// Factor of each axis in the scaled-index formula.
    Eigen::Vector3d const& axisFactors() const { return m_axisFactors; }
    /// One per descriptor, never empty.
    std::vector<Eigen::Vector4d> const& linearForms() const { return m_linearForms; }
    Eigen::Vector4d const& formVector() const { return m_formVector; }
    bool isLinear() const { return m_linear; }

    /// Descriptor 0, or an empty descriptor when there is none.
    ImageDescriptor const& descriptor() const;
    /// Matrix 0, or the identity when there is none.
    Eigen::Matrix4d const& matrix() const;

    /// The affine map from the homogeneous integer pixel index (x, y, z, 1) of image `image` to the
    /// four channels of the coordinate type, before the linear form; row 3 is (0, 0, 0, 1).
    Eigen::Matrix4d pixelToChannels(std::size_t image) const;

private:
    std::vector<ImageDescriptor> m_imageDescriptors;
    CoordinateType m_coordinateType;
    std::vector<Eigen::Matrix4d> m_matrices;
    std::vector<Eigen::Matrix4d> m_inverseMatrices;
    Eigen::Vector3d m_axisFactors;
    std::vector<Eigen::Vector4d> m_linearForms;
    Eigen::Vector4d m_formVector;
    bool m_linear;
};

}  // namespace Kalvenor::ImageMath::internal
