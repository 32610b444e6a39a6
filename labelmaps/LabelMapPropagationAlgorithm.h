#pragma once

#include <functional>
#include <memory>

#include "host/core/properties/Parameter.h"
#include "host/core/properties/Properties.h"
#include "host/data/algorithm/Algorithm.h"

namespace Kalvenor {

class OpticalFlowAlgorithm;
class SharedImageSet;

/// Carries the labels of one frame through a 2D image sequence: the host's optical flow gives one
/// displacement field per step (world units, leading from each pixel of a frame to its position in
/// the frame before), and the label frame is warped along them, nearest pixel by truncation, so
/// labels are never blended. Positions outside the frame, or not finite, give label 0.
///
/// Without "frameToFrame" every output frame samples the first through the displacements composed
/// up to its own field; with it every frame samples the previous output frame through its own field.
/// The output is a new label map of one frame per step plus the copied label frame.
///
/// Runs on the calling thread. Status: 1 from the start of `compute` until success, 0 after it.
class LabelMapPropagationAlgorithm : public Algorithm {
public:
    /// Makes the optical flow on a sequence; tests substitute flows that return given fields.
    using OpticalFlowFactory = std::function<std::unique_ptr<OpticalFlowAlgorithm>(SharedImageSet*)>;

    LabelMapPropagationAlgorithm(SharedImageSet* image, SharedImageSet* labelMap);
    ~LabelMapPropagationAlgorithm() override;

    /// An unsigned 8-bit 2D sequence of at least two frames and a one-frame label map fitting it,
    /// in this order.
    static bool createCompatible(DataList const& data, Algorithm** algorithm);

    /// Reads "frameToFrame"; the block "Optical Flow" is passed through the optical flow so that
    /// the stored settings always hold its complete parameter set.
    void configure(Properties const* properties) override;
    void configuration(Properties* properties) const override;

    void compute() override;
    OwningDataList takeOutput() override;

    void setOpticalFlowFactory(OpticalFlowFactory factory);
    /// The settings handed to the optical flow.
    Properties const& opticalFlowSettings() const { return m_opticalFlowSettings; }

    Parameter<bool> frameToFrame{"frameToFrame", false, this};

private:
    /// The flow's displacement fields, or null when it gave none or they do not fit the label frame.
    std::unique_ptr<SharedImageSet> computeFields();

    SharedImageSet* m_image = nullptr;
    SharedImageSet* m_labelMap = nullptr;
    std::unique_ptr<SharedImageSet> m_output;
    Properties m_opticalFlowSettings;
    OpticalFlowFactory m_flowFactory;
};

}  // namespace Kalvenor
