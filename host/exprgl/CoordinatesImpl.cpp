/*
 * Keeps the numbers behind a coordinate leaf and derives the affine maps from pixel index to
 * channels. The constructor stores its inputs, then gets one linear form per image from
 * pixelToChannels, which reads the stored type, descriptors and matrices. Where a list has no
 * entry, a shared empty descriptor or the identity takes its place.
 */
#include "host/exprgl/CoordinatesImpl.h"

#include "host/core/log/Log.h"
#include "host/data/image/SharedImage.h"

#include <algorithm>
#include <utility>

namespace Kalvenor::ImageMath::internal {

namespace {

// Static, so that the accessors can return a reference to it when the list is empty.
ImageDescriptor const& emptyDescriptor() {
    static ImageDescriptor const empty;
    return empty;
}

Eigen::Matrix4d const& identity() {
    static Eigen::Matrix4d const matrix = Eigen::Matrix4d::Identity();
    return matrix;
}

/// 1 / size per axis, 0 for an axis without pixels: the scaled index then runs over [0, 1].
Eigen::Vector3d axisFactorsOf(ImageDescriptor const& descriptor) {
    Eigen::Vector3d factors = Eigen::Vector3d::Zero();
    Eigen::Vector3i const dims = descriptor.dimensions();
    for (int k = 0; k < 3; ++k)
        if (dims[k] > 0) factors[k] = 1.0 / dims[k];
    return factors;
}

/// Integer pixel index to the centred image frame, as `ImageDescriptor::pixelToImage`.
Eigen::Matrix4d pixelToImageMatrix(ImageDescriptor const& descriptor) {
    Eigen::Matrix4d map = Eigen::Matrix4d::Identity();
    Eigen::Vector3d const halfSize = 0.5 * descriptor.dimensions().cast<double>();
    for (int k = 0; k < 3; ++k) {
        map(k, k) = descriptor.spacing[k];
        // With 4 pixels and spacing 2, index 0 lands at (0.5 - 2) * 2 = -3 and index 3 at 3,
        // symmetric about the centre.
        map(k, 3) = (0.5 - halfSize[k]) * descriptor.spacing[k];
    }
    return map;
}

}  // namespace

// The axis factors are initialised through descriptor(), which reads m_imageDescriptors, so that
// list must stay declared before them in the class. The list parameters are moved from by the time
// the body runs; use the members there.
CoordinatesImpl::CoordinatesImpl(std::vector<ImageDescriptor> imageDescriptors,
                                 std::vector<Eigen::Matrix4d> matrices,
                                 std::vector<Eigen::Matrix4d> inverseMatrices,
                                 Eigen::Vector4d const& formVector, bool linear,
                                 CoordinateType coordinateType)
    : m_imageDescriptors(std::move(imageDescriptors)),
      m_coordinateType(coordinateType),
      m_matrices(std::move(matrices)),
      m_inverseMatrices(std::move(inverseMatrices)),
      m_axisFactors(axisFactorsOf(descriptor())),
      m_formVector(formVector),
      m_linear(linear) {
    if (m_imageDescriptors.empty())
        KALVENOR_LOG(Log::Warning, "ImageMath",
                     "Coordinate leaf without images: it reads as an image of size 0");
    // One form is made even without images, so that front() on the list is valid.
    std::size_t const forms = std::max<std::size_t>(m_imageDescriptors.size(), 1);
    m_linearForms.reserve(forms);
    // A form f on the channels becomes a form on the pixel index p, because f . (M p) equals (f^T
    // M) p.
    for (std::size_t image = 0; image < forms; ++image)
        m_linearForms.push_back((m_formVector.transpose() * pixelToChannels(image)).transpose());
}

CoordinatesImpl CoordinatesImpl::forImage(SharedImage const& image, CoordinateType coordinateType) {
    return CoordinatesImpl({image.descriptor()}, {image.matrixToWorld()}, {image.matrix()},
                           Eigen::Vector4d::Zero(), false, coordinateType);
}

ImageDescriptor const& CoordinatesImpl::descriptor() const {
    return m_imageDescriptors.empty() ? emptyDescriptor() : m_imageDescriptors.front();
}

Eigen::Matrix4d const& CoordinatesImpl::matrix() const {
    return m_matrices.empty() ? identity() : m_matrices.front();
}

Eigen::Matrix4d CoordinatesImpl::pixelToChannels(std::size_t image) const {
    // The index may lie past the list: the constructor asks for image 0 even when there is none.
    ImageDescriptor const& imageDescriptor =
        image < m_imageDescriptors.size() ? m_imageDescriptors[image] : emptyDescriptor();
    switch (m_coordinateType) {
        case CoordinateIndex:
            return Eigen::Matrix4d::Identity();
        case CoordinateScaledIndex: {
            // (index + 0.5) * factor per axis.
            Eigen::Vector3d const factors = axisFactorsOf(imageDescriptor);
            // For 4 pixels the factor is 0.25 and the offset 0.125, so index 3 gives 0.875.
            Eigen::Matrix4d map = Eigen::Matrix4d::Identity();
            map.topLeftCorner<3, 3>() = factors.asDiagonal();
            map.topRightCorner<3, 1>() = 0.5 * factors;
            return map;
        }
        case CoordinateImage:
            return pixelToImageMatrix(imageDescriptor);
        default: {
            // Channel 3 is the homogeneous 1 also when the matrix is not affine.
            Eigen::Matrix4d const& imageMatrix = image < m_matrices.size() ? m_matrices[image] : identity();
            // Read from right to left: the index goes to the centred image frame first, then
            // through the image's matrix.
            Eigen::Matrix4d map = imageMatrix * pixelToImageMatrix(imageDescriptor);
            // Channels 0 to 2 are not divided by the w that a projective matrix would give; that w
            // is dropped.
            map.row(3) = Eigen::RowVector4d::UnitW();
            return map;
        }
    }
}

}  // namespace Kalvenor::ImageMath::internal
