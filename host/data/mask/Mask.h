#pragma once

#include "host/data/image/TypedImage.h"

#include <memory>

namespace Kalvenor {

class GlMask;
class MaskGpuBackend;
class SharedImage;

/// Which pixels of a frame work is restricted to. A mask kind answers, for a frame, which of its pixels
/// are inside; `SharedImage::setMask` attaches a mask to a frame.
///
/// Two forms: on the processor, `createExplicitMask` makes an unsigned 8-bit image of the frame's size
/// marking the inside pixels; on the GPU, `glMask()` gives the mask's `GlMask`, whose include answers the
/// same question in texture coordinates of the frame, texel for texel the same as the processor form.
///
/// The data library does not link GL: `GlMask` is only declared here. The GL library registers a
/// `MaskGpuBackend` that makes the GPU form of each mask kind; the mask owns that form (created at the
/// first `glMask()`, destroyed with the mask, which also cuts loose the includes it handed out).
class Mask {
public:
    /// The marking of `createExplicitMask`: 1 at the inside pixels and 0 elsewhere, or the reverse.
    enum CreateOption { MarkInside = 0, MarkOutside = 1 };

    Mask() = default;
    Mask(Mask const&) = delete;
    Mask& operator=(Mask const&) = delete;
    virtual ~Mask();

    /// The GPU form, for use on the GL thread; null without a registered backend or for a kind that
    /// has no GPU form.
    virtual GlMask* glMask();

    /// Whether the mask can be applied to `frame` (matching size, pixel type or source image, as the
    /// kind requires). A frame that does not fit gets no explicit mask.
    virtual bool fits(SharedImage const& frame) const = 0;

    /// A new one-channel unsigned 8-bit image of the frame's size holding 1 at the pixels marked by
    /// `option` (a `CreateOption`) and 0 elsewhere; null, with a log line, for a frame that does not
    /// fit, an unknown option or a frame without processor copy.
    std::unique_ptr<TypedImage<unsigned char>> createExplicitMask(SharedImage const& frame, int option = MarkInside) const;

protected:
    /// 1 at the inside pixels of `frame`, 0 elsewhere; called only for frames that fit. Null when the
    /// values cannot be read (logged).
    virtual std::unique_ptr<TypedImage<unsigned char>> insideImage(SharedImage const& frame) const = 0;
    /// Makes the GPU form through the backend; null by default.
    virtual std::shared_ptr<GlMask> createGlMask(MaskGpuBackend& backend) const;

    /// An empty one-channel unsigned 8-bit image with the frame's size and spacing.
    static std::unique_ptr<TypedImage<unsigned char>> emptyMaskImage(SharedImage const& frame);

private:
    std::shared_ptr<GlMask> m_glMask;  ///< complete only in the GL library, which made it
};

}  // namespace Kalvenor
