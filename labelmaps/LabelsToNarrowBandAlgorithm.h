#pragma once

#include <Eigen/Core>
#include <memory>

#include "host/core/util/MemoryBudget.h"
#include "host/data/algorithm/Algorithm.h"

namespace Kalvenor {

class SharedImageSet;

/// Reduces a label map to a band around the boundary of its labelled region ("Seg.LabelsToNarrowBand"):
/// per frame the labelled (non-zero) pixels form the region, which is eroded and dilated by half
/// the band width; pixels of the dilated but not of the eroded region keep their labels, every
/// other pixel becomes 0. The input is never changed; the result is a new set.
///
/// "Narrow Band Width" is the total width in the unit of the pixel spacing (millimetres); the
/// radius is half of it in pixels (mean spacing of the three axes), rounded, at least 2, and at
/// most the radius that reaches across the frame (any wider band is the same band).
/// Frames that are not unsigned 8-bit and frames holding a single value are copied unchanged (the
/// latter with the warning "Only one value in the labels map").
///
/// Before it copies anything the run starts the toolkit's threads that the morphology runs on (when no
/// earlier run of the process did) and the OpenMP team of its own loops, which it keeps for the run
/// whatever the load does meanwhile, compares its need (`memoryNeed`) with the memory the process can
/// have then, and is refused with status 2 and a level-4 line saying both when it does not fit. A
/// process without room for even one of those threads cannot run the morphology: its need then also
/// counts that room.
///
/// Status: 0 after a run, 3 without input, 2 refused for want of memory, 1 when the morphology
/// failed for a frame (that frame is then copied unchanged).
class LabelsToNarrowBandAlgorithm : public Algorithm {
public:
    explicit LabelsToNarrowBandAlgorithm(SharedImageSet* input);
    ~LabelsToNarrowBandAlgorithm() override;

    /// Exactly one item, an image set (any kind, modality and pixel type).
    static bool createCompatible(DataList const& data, Algorithm** algorithm);

    void configure(Properties const* properties) override;
    void configuration(Properties* properties) const override;

    void compute() override;
    OwningDataList takeOutput() override;

    double bandWidth() const { return m_bandWidth; }
    void setBandWidth(double width) { m_bandWidth = width; }

    /// The morphology radius in pixels for a band width over a spacing, on a frame of `dimensions`
    /// pixels.
    static int radius(double bandWidth, Eigen::Vector3d const& spacing, Eigen::Vector3i const& dimensions);

    /// The most bytes a run on `input` with `bandWidth` holds at once: the result, and for the frame
    /// that needs most its region, the eroded and dilated regions and the morphology's buffers.
    static MemoryBudget::Need memoryNeed(SharedImageSet const& input, double bandWidth);

private:
    SharedImageSet* m_input;
    std::unique_ptr<SharedImageSet> m_output;
    double m_bandWidth = 3.0;
};

}  // namespace Kalvenor
