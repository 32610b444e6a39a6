#pragma once

#include "host/data/mask/Mask.h"

#include <memory>

namespace Kalvenor {

/// A mask of the pixels whose value differs from a given value: a pixel is inside when any of its
/// channels differs from `value()`. The value is compared as the pixel type stores it (integer types
/// round and saturate it), so an unsigned 8-bit image with value 3 has everything but the 3s inside.
///
/// Two forms:
/// - by pixel type: the values are those of the frame the mask is applied to, which must have that
///   pixel type. This form has no GPU form (the include would need the masked image, which the mask
///   does not know).
/// - by image: the values are those of the given image, for frames of its width, height and slices.
///   The mask keeps only a weak reference, so that an image can carry a mask of itself
///   (`SharedImage::setMask`) without a reference cycle; once the image is gone the mask fits no
///   frame and its GPU form admits nothing (logged).
class IntensityMask : public Mask {
public:
    IntensityMask(int pixelType, double value);
    IntensityMask(std::shared_ptr<SharedImage> const& image, double value);
    ~IntensityMask() override;

    double value() const { return m_value; }
    /// The pixel type of the type form; that of the image (while it lives) for the image form.
    int pixelType() const;
    /// Whether the mask was made from an image.
    bool hasImageSource() const { return m_hasImage; }
    /// The image of the image form while it lives; null otherwise.
    std::shared_ptr<SharedImage> image() const { return m_image.lock(); }

    /// `value()` as `pixelType` stores it.
    static double storedValue(int pixelType, double value);

    bool fits(SharedImage const& frame) const override;

protected:
    std::unique_ptr<TypedImage<unsigned char>> insideImage(SharedImage const& frame) const override;
    std::shared_ptr<GlMask> createGlMask(MaskGpuBackend& backend) const override;

private:
    double m_value;
    int m_pixelType = 0;
    bool m_hasImage = false;
    std::weak_ptr<SharedImage> m_image;
};

}  // namespace Kalvenor
