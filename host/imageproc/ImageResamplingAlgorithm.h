#pragma once

#include <Eigen/Core>
#include <memory>
#include <optional>
#include <string>

#include "host/core/properties/Parameter.h"
#include "host/data/algorithm/Algorithm.h"

namespace Kalvenor {

class SharedImageSet;

/// Resamples every frame of an image set, either onto the grid of a reference set (its sizes,
/// spacing and pose: frame i of the reference when both sets have as many frames, else the
/// reference's focused frame) or, without a reference, to a target spacing with the frame's centre
/// and pose kept. Both poses are honoured: a result pixel takes the input's value at the same world
/// position; positions more than half a pixel outside the input give 0.
///
/// "Interpolation Mode": 0 nearest (label maps keep their values), 1 linear, 2 cubic B-spline.
/// "Reduction Mode": 0 samples each result pixel at its centre; 1 averages samples spread over the
/// result pixel when the result is coarser than the input. "Create New Image": the results form a new
/// set (settings, modality and components of the input) handed out by `takeOutput`; otherwise they
/// replace the frames of the input in place (pixels, spacing and pose), keeping each frame's memory
/// image object. Type, channels, shift and scale stay those of the input.
///
/// Status: 0 success, 3 no input, 2 no target (neither reference nor spacing), invalid settings or a
/// target spacing some frame cannot take, 1 a failed resampling; on failure nothing changes and there is no
/// output.
class ImageResamplingAlgorithm : public Algorithm {
public:
    enum InterpolationMode : int { Nearest = 0, Linear = 1, Cubic = 2 };
    enum ReductionMode : int { Lookup = 0, Average = 1 };

    explicit ImageResamplingAlgorithm(SharedImageSet* input = nullptr,
                                      SharedImageSet const* reference = nullptr);
    ~ImageResamplingAlgorithm() override;

    /// True for a list of one image set (to be resampled to a spacing) or two (input, reference).
    static bool createCompatible(DataList const& data, Algorithm** algorithm);

    /// Replaces input and reference; with `announce` emits `parametersChanged` so that a panel
    /// refreshes. A target spacing set earlier stays and is used when there is no reference.
    void setInput(SharedImageSet* input, SharedImageSet const* reference, bool announce);
    /// An isotropic target spacing (millimetres) for runs without a reference. Returns false (logged),
    /// keeping the previous target, when `spacing` is not positive and finite or when a frame of the
    /// input could not be resampled to it (no pixel left along an axis, or a grid too large to
    /// address; see `Resampling::gridWithSpacing`).
    bool setTargetSpacing(double spacing);
    /// A minimum spacing for runs without a reference: every axis finer than `spacing` is coarsened
    /// to it, the others stay. Returns false, keeping the previous target, when `spacing` is not
    /// positive, when no axis of the input's frames is finer (nothing would change) or when a frame
    /// could not be resampled to it (as for `setTargetSpacing`, but not logged).
    bool setTargetMinSpacing(double spacing);

    void compute() override;
    OwningDataList takeOutput() override;

    Parameter<bool> createNewImage{"Create New Image", true, this};
    Parameter<int> interpolationMode{"Interpolation Mode", Linear, this};
    Parameter<int> reductionMode{"Reduction Mode", Lookup, this};

private:
    /// The target spacing of one frame when there is no reference.
    Eigen::Vector3d targetSpacingFor(Eigen::Vector3d const& spacing) const;
    /// Why some frame of the input cannot take the target `spacing` (a minimum spacing when
    /// `minimum`); empty when every frame can.
    std::string targetProblem(double spacing, bool minimum) const;

    SharedImageSet* m_input = nullptr;
    SharedImageSet const* m_reference = nullptr;
    /// Without a reference: an isotropic spacing, or a minimum spacing per axis.
    std::optional<double> m_targetSpacing;
    bool m_targetIsMinimum = false;
    std::unique_ptr<SharedImageSet> m_output;
};

}  // namespace Kalvenor
