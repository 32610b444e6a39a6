/*
 * Builds zero-filled images and image sets for tests. The overload with separate arguments packs
 * them into an ImageSetOptions and calls the other, which makes each frame with makeMemImage and
 * places it by its index.
 */
#include "host/testing/ImageBuilders.h"

#include "host/data/image/MemImage.h"
#include "host/data/image/SharedImageSet.h"

#include <cstring>

namespace Kalvenor::Testing {

Eigen::Matrix4d nonIdentityMatrix(int variant) {
    Eigen::Vector3d axis(1.0, 2.0 + variant, 0.5);
    // The product rotates a point first and then translates it, so the translation stands
    // unrotated in the last column: variant 1 gives (4, -7.5, 11.25) with an angle of 0.4 radians.
    // AngleAxisd needs a unit axis, hence the normalization.
    Eigen::Affine3d transform = Eigen::Translation3d(3.0 + variant, -7.5, 12.25 - variant) *
                                Eigen::AngleAxisd(0.3 + 0.1 * variant, axis.normalized());
    return transform.matrix();
}

std::unique_ptr<MemImage> makeMemImage(int pixelType, Eigen::Vector3i const& dims, int channels,
                                       Eigen::Vector3d const& spacing) {
    ImageDescriptor desc(pixelType, dims, channels);
    desc.setSpacing(spacing, true);
    auto image = MemImage::create(desc);
    // A null image from create skips the fill and is returned as null.
    if (image && image->data()) std::memset(image->data(), 0, image->byteSize());
    return image;
}

std::unique_ptr<SharedImageSet> makeImageSet(ImageSetOptions const& options) {
    auto set = std::make_unique<SharedImageSet>();
    for (int i = 0; i < options.frames; ++i) {
        std::shared_ptr<Image> frame = makeMemImage(options.pixelType, options.dims, options.channels, options.spacing);
        // The frame index serves as the variant, so three frames get three different matrices.
        set->add(frame, options.identityMatrix ? Eigen::Matrix4d::Identity() : nonIdentityMatrix(i));
    }
    set->setModality(options.modality);
    return set;
}

std::unique_ptr<SharedImageSet> makeImageSet(int pixelType, Eigen::Vector3i const& dims, int frames,
                                             int modality, int channels) {
    ImageSetOptions options;
    options.pixelType = pixelType;
    options.dims = dims;
    options.frames = frames;
    options.modality = modality;
    options.channels = channels;
    return makeImageSet(options);
}

}  // namespace Kalvenor::Testing
