#pragma once

#include <memory>

namespace Kalvenor {

class CroppingMask;
class ExplicitMask;
class GlMask;
class IntensityMask;

/// How masks get their GPU form without the data library linking GL: the GL library implements this
/// interface and registers one instance (`setInstance`) when it is loaded. Without a registered
/// backend every `Mask::glMask()` is null.
///
/// A created form keeps a reference to its mask (the mask owns the form, so it never outlives it) and
/// reads the mask's current settings each time it binds its arguments. Creating a form needs no GL
/// context; the GL work happens when a program binds the form's arguments, on the GL thread.
class MaskGpuBackend {
public:
    virtual ~MaskGpuBackend();

    virtual std::shared_ptr<GlMask> create(ExplicitMask const& mask) = 0;
    virtual std::shared_ptr<GlMask> create(IntensityMask const& mask) = 0;
    virtual std::shared_ptr<GlMask> create(CroppingMask const& mask) = 0;

    /// Registers the process-wide backend (not owned; null unregisters).
    static void setInstance(MaskGpuBackend* backend);
    /// The registered backend, or null.
    static MaskGpuBackend* instance();
};

}  // namespace Kalvenor
