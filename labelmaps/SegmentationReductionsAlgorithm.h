#pragma once

#include <Eigen/Core>
#include <vector>

#include "host/data/algorithm/Algorithm.h"
#include "host/gl/filter/GlReduction.h"

namespace Kalvenor {

class SharedImageSet;

/// The GPU sum reduction used for segmentation measurements.
class GlSumReduction : public GlReduction {
public:
    GlSumReduction() : GlReduction(Sum) {}
    ~GlSumReduction() override;
};

/// Measures a segmentation frame by frame on the GPU: the sum of its values times the pixel size
/// (for a 0/1 segmentation its area, or volume for a volume, in squared or cubed spacing units)
/// and the centre of gravity of its labelled (non-zero) pixels, each pixel counted once, in
/// pixel-centre coordinates (pixel k spans [k, k + 1), so a single pixel's centre is k + 0.5) and,
/// on request, as a world pose. 2D frames get a z of 0. It produces no data.
///
/// A frame without labelled pixels gets the sum 0 and the centre (0, 0, 0), with a warning.
/// Status: 0 after a run, 3 without label map or frames, 1 when the GPU work failed. GUI thread
/// with the GL context.
class SegmentationReductionsAlgorithm : public Algorithm {
public:
    explicit SegmentationReductionsAlgorithm(SharedImageSet* labelMap);
    ~SegmentationReductionsAlgorithm() override;

    /// Exactly one item, an image set with at least one frame.
    static bool createCompatible(DataList const& data, Algorithm** algorithm);

    void compute() override;

    /// Per frame: value sum times pixel size.
    std::vector<double>& sums() { return m_sums; }
    /// Per frame: centre of gravity in pixel-centre coordinates.
    std::vector<Eigen::Vector3d>& centersOfGravityPixels() { return m_centres; }
    /// Per stored centre that is a frame of the label map: the frame's image-to-world pose moved to
    /// the centre (rotation of the frame, translation the centre's world position).
    std::vector<Eigen::Matrix4d> centersOfGravityWorld() const;

private:
    SharedImageSet* m_labelMap;
    std::vector<Eigen::Vector3d> m_centres;
    std::vector<double> m_sums;
};

}  // namespace Kalvenor
