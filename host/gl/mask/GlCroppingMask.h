#pragma once

#include "host/gl/mask/GlMask.h"

namespace Kalvenor {

class CroppingMask;

/// The GPU form of a `CroppingMask`: the same box test as the processor's, on the pixel of the mask's
/// grid that contains the masked position (texture coordinates times the mask's dimensions). No
/// texture; the mask's current borders and roundness are bound with the arguments.
class GlCroppingMask : public GlMask {
public:
    /// Made by the mask's backend; the mask owns this form and outlives it.
    explicit GlCroppingMask(CroppingMask const& mask);
    ~GlCroppingMask() override;

    std::string multiIncludeSource() const override;
    void setMultiIncludeArguments(GL::Program& program, std::string const& name) const override;

private:
    CroppingMask const& m_mask;
};

}  // namespace Kalvenor
