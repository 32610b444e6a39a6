#pragma once

#include <memory>

#include "host/core/properties/Parameter.h"
#include "host/data/algorithm/Algorithm.h"

namespace Kalvenor {

class GlAnisotropicDiffusionFilter;
class SharedImageSet;

/// A GPU filter chosen by mode, run in place on the frames of an image set (their GPU copies; the
/// processor copies follow at their next use).
///
/// Modes: 0 none (the frames stay as they are); 3 edge-preserving smoothing by a
/// `GlAnisotropicDiffusionFilter` of "iterations" steps. For it, "strength" is the neighbour
/// difference at which the diffusion's conductance halves, as a fraction of the frame's value
/// range (largest minus smallest value on the texture's normalised scale), so that one strength
/// smooths alike whatever the intensity units; a frame of one value is left as it is.
/// "sharpenStrength" is the weight of the unsharp mask (3-texel Gaussian) that follows the
/// diffusion; 0 switches it off. "filterAllFrames" false filters the focused frame only.
///
/// "iterations" is at most the square of the frame's longest side in pixels: the explicit scheme
/// moves value by about one pixel per step, so after that many steps the frame is at its steady
/// state and more steps change nothing that matters.
///
/// Needs the OpenGL context on the calling thread. Status: 0 success; 3 no image set or no frame;
/// 2 an unknown mode, a strength that is not positive, or iterations out of range (level-4 line
/// naming the setting and its bound); 1 no OpenGL context or a failed pass, frames then unchanged
/// or partly filtered (logged).
class GlFilterSet : public Algorithm {
public:
    enum Mode : int { None = 0, AnisotropicDiffusion = 3 };

    /// `filter` (not owned, may be null) is used for mode 3 instead of the set's own diffusion
    /// filter; it must outlive the set.
    explicit GlFilterSet(SharedImageSet* images, int mode = None,
                         GlAnisotropicDiffusionFilter* filter = nullptr);
    ~GlFilterSet() override;

    /// Selects the mode and, for mode 3, an outside filter (null: the set's own). With
    /// `keepFilterSettings` an outside filter keeps its own iterations, contrast and sharpening and
    /// the set's settings are not applied to it. With `announce` `parametersChanged` fires.
    void setMode(int mode, GlAnisotropicDiffusionFilter* filter = nullptr, bool keepFilterSettings = false,
                 bool announce = false);
    void setIterations(int iterations) { this->iterations.setValue(iterations); }
    void setStrength(double strength) { this->strength.setValue(strength); }
    void setSharpenStrength(double strength) { sharpenStrength.setValue(strength); }
    void setFilterAllFrames(bool all) { filterAllFrames.setValue(all); }

    /// The anisotropic diffusion filter that mode 3 uses, null in other modes.
    GlAnisotropicDiffusionFilter* anisotropicDiffusionFilter();

    /// The largest "iterations" for frames whose longest side is `longestSide` pixels.
    static long long largestIterations(int longestSide);

    void compute() override;

    Parameter<int> mode{"mode", None, this};
    Parameter<int> iterations{"iterations", 10, this};
    Parameter<double> strength{"strength", 0.1, this};
    Parameter<double> sharpenStrength{"sharpenStrength", 0.0, this};
    Parameter<bool> filterAllFrames{"filterAllFrames", true, this};

private:
    bool checkSettings(int longestSide);
    bool filterFrame(int index);

    SharedImageSet* m_images;
    GlAnisotropicDiffusionFilter* m_outsideFilter = nullptr;
    bool m_keepFilterSettings = false;
    std::unique_ptr<GlAnisotropicDiffusionFilter> m_ownFilter;
};

}  // namespace Kalvenor
