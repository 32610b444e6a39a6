#pragma once

#include <memory>

#include "host/core/properties/Parameter.h"
#include "host/data/algorithm/Algorithm.h"

namespace Kalvenor {

class SharedImageSet;

/// Dense optical flow between consecutive 2D frames of a sequence (Horn-Schunck: brightness
/// constancy with a smoothness term, solved by Jacobi iterations at full resolution, so it follows
/// motions of about a pixel or two per frame). Intensities of channel 0 are scaled by the
/// sequence's value range, so "smoothness" does not depend on the pixel type.
///
/// The output, handed out by `takeOutput`, is one set of n - 1 fields for n frames: 32-bit float,
/// two channels (x and y displacement in world units, millimetres of the frame's spacing), each on
/// its frame's grid and pose. Field f leads from every pixel of frame f to its position in frame
/// f + 1 or, with "computeReversed", from every pixel of frame f + 1 to its position in frame f.
///
/// Status: 0 success, 3 no input, 2 fewer than two frames, frames that are not 2D or differ in size,
/// or invalid settings; 1000 cancelled. On failure there is no output.
class OpticalFlowAlgorithm : public Algorithm {
public:
    explicit OpticalFlowAlgorithm(SharedImageSet* sequence);
    ~OpticalFlowAlgorithm() override;

    /// True for a list holding exactly one image set with at least one frame.
    static bool createCompatible(DataList const& data, Algorithm** algorithm);

    void compute() override;
    OwningDataList takeOutput() override;

    Parameter<bool> computeReversed{"computeReversed", false, this};
    /// Weight of the smoothness term relative to intensities scaled to [0, 1].
    Parameter<double> smoothness{"smoothness", 0.1, this};
    Parameter<int> iterations{"iterations", 100, this};

protected:
    SharedImageSet* sequence() const { return m_sequence; }
    /// Stores the fields for `takeOutput` (derived flows that produce fields otherwise).
    void setOutput(std::unique_ptr<SharedImageSet> fields) { m_output = std::move(fields); }

private:
    bool checkInput();

    SharedImageSet* m_sequence = nullptr;
    std::unique_ptr<SharedImageSet> m_output;
};

}  // namespace Kalvenor
