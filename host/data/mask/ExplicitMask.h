#pragma once

#include "host/data/mask/Mask.h"

#include <memory>

namespace Kalvenor {

class GpuImageHandle;

/// A mask given pixel by pixel: a one-channel unsigned 8-bit image whose non-zero pixels are inside.
/// It applies to frames of its own width, height and slice count, pixel for pixel; its GPU form
/// samples the mask image with nearest filtering.
///
/// The mask image is a `SharedImage`, so its GPU copy follows changes: after writing into
/// `maskImageTyped()`, call `maskImage()->setDirtyMem()`.
class ExplicitMask : public Mask {
public:
    /// Takes the mask image. Anything but a one-channel unsigned 8-bit image is refused with a log
    /// line; the mask is then empty (no image, fits no frame, admits nothing on the GPU).
    explicit ExplicitMask(std::unique_ptr<TypedImage<unsigned char>> image);
    explicit ExplicitMask(std::shared_ptr<SharedImage> image);
    ~ExplicitMask() override;

    /// A mask of the pixels whose first channel is not zero in a GPU image (a label frame's
    /// texture): it is read back through the GPU backend, so this runs on the GL thread. Null, with
    /// a log line, without a backend or when the read fails.
    static std::unique_ptr<ExplicitMask> convert(GpuImageHandle const& image);

    /// The mask image on the processor; null for an empty mask.
    TypedImage<unsigned char>* maskImageTyped();
    TypedImage<unsigned char> const* maskImageTyped() const;
    /// The mask image with its GPU copy; null for an empty mask.
    std::shared_ptr<SharedImage> const& maskImage() const { return m_image; }

    /// True for frames of the mask image's width, height and slice count.
    bool fits(SharedImage const& frame) const override;

protected:
    std::unique_ptr<TypedImage<unsigned char>> insideImage(SharedImage const& frame) const override;
    std::shared_ptr<GlMask> createGlMask(MaskGpuBackend& backend) const override;

private:
    std::shared_ptr<SharedImage> m_image;
};

}  // namespace Kalvenor
