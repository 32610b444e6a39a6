#pragma once

#include <memory>
#include <string>

#include "host/core/progress/Progress.h"
#include "host/core/properties/Parameter.h"
#include "host/data/algorithm/Algorithm.h"

namespace Kalvenor {

class SharedImage;
class SharedImageSet;

/// Segments the vessels inside the brain from two co-registered MR volumes of one head: the voxels
/// clearly brighter in the second volume than in the first. Both volumes are masked with a cleaned
/// brain mask (closed, smoothed as a surface, filled, dilated; minus an optional exclusion mask),
/// the first is subtracted from the second, the difference is smoothed by anisotropic diffusion on
/// the GPU, normalised to [0, 1] and thresholded at "Threshold". The output is one label map (value
/// 1 for vessels) on the grid of the first volume.
///
/// Not registered with the plug-in's factory: the host or another plug-in creates it through
/// `createCompatible` or the constructor. Runs on the thread that owns the OpenGL context. The
/// inputs are never changed.
///
/// Status: 2 with "Input for vessel segmentation not set" when the first image, the second image or
/// the brain mask is missing, and for volumes of different grids; 1 when a host step fails or yields
/// no mesh or no image set (level-4 line naming the step), the previous output then kept; 0 on
/// success.
class BrainVesselSegmentationAlgorithm : public Algorithm {
public:
    BrainVesselSegmentationAlgorithm(SharedImageSet const* firstImage, SharedImageSet const* secondImage,
                                     SharedImageSet const* brainMask, SharedImageSet const* exclusionMask);
    ~BrainVesselSegmentationAlgorithm() override;

    /// True for 3 or 4 items of which exactly two are MR volumes and one or two are LABEL volumes,
    /// taken in list order: first and second image, brain mask and (with two) exclusion mask.
    static bool createCompatible(DataList const& data, Algorithm** algorithm);

    void compute() override;
    /// The vessel label map of the last successful run, once.
    OwningDataList takeOutput() override;

    /// The cleaned brain mask on the brain mask's grid, or null (logged) when a step failed.
    std::shared_ptr<SharedImage> processBrainMask(SharedImage const& brainMask,
                                                  SharedImage const* exclusionMask);

    /// On the normalised difference, 0 to 1.
    Parameter<double> threshold{"Threshold", 0.45, this};

private:
    /// The normalised, smoothed difference thresholded into a one-frame label map on the grid of the
    /// masked first volume, or null (logged).
    std::unique_ptr<SharedImageSet> segmentDifference(SharedImage& firstMasked, SharedImage& secondMasked,
                                                      Progress::Task& task);
    void fail(std::string const& message);

    SharedImageSet const* m_firstImage;
    SharedImageSet const* m_secondImage;
    SharedImageSet const* m_brainMask;
    SharedImageSet const* m_exclusionMask;
    std::unique_ptr<SharedImageSet> m_output;
};

}  // namespace Kalvenor
