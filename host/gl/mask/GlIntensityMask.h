#pragma once

#include "host/gl/mask/GlTextureMask.h"

namespace Kalvenor {

class IntensityMask;

/// The GPU form of an `IntensityMask` made from an image: reads the GPU copy of that image; a texel
/// is inside when one of the image's channels differs from the mask value, compared on the normalised
/// texture scale with half a storage step of tolerance for integer types (so that the GPU agrees with
/// the processor). Once the image is gone nothing is inside (logged).
class GlIntensityMask : public GlTextureMask {
public:
    /// Made by the mask's backend; the mask owns this form and outlives it.
    explicit GlIntensityMask(IntensityMask const& mask);
    ~GlIntensityMask() override;

protected:
    std::shared_ptr<SharedImage> source() const override;
    std::string uniformSource() const override;
    std::string insideExpression() const override;
    void setTestArguments(GL::Program& program, std::string const& name) const override;

private:
    IntensityMask const& m_mask;
};

}  // namespace Kalvenor
