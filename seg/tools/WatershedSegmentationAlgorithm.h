#pragma once

#include <memory>
#include <string>
#include <utility>

#include "host/core/util/MemoryBudget.h"
#include "host/data/algorithm/Algorithm.h"

namespace Kalvenor {

class SharedImageSet;

/// The seeded watershed as an algorithm: floods the seeds of the label map's focused frame over the
/// image's focused frame, quantised with the window and level the user sees, and writes the labels
/// back into that label-map frame, or, with "Create New Labels", into a copy of the whole label map
/// handed out by `takeOutput()`.
///
/// Inputs: an image set and a label map of as many frames; every label-map frame is unsigned 8-bit
/// and has the size of its image frame. The flooding runs on a `WatershedComputer` made for each
/// `compute()`, which blocks until it is done and cannot be cancelled.
///
/// Before it quantises the image, the run compares what it will hold at once (the quantised image,
/// the flooded copy of the seeds, `Watershed::memoryNeed`, the copy of the label map for new labels)
/// with the memory the process can have, and then the same beside the room of the flooding's thread
/// with the address space the process can map (`MemoryBudget::fitsMapping`), and is refused with a
/// level-4 line saying both when either does not fit.
///
/// Status: 0 when labels were written; 2 when the label map has no 8-bit frame to go with the focused
/// image frame, when the image's pixel type cannot be quantised, when the frames no longer fit each
/// other, or when the run is refused for want of memory; 3 without an image frame; 1 when the run
/// failed otherwise. Nothing is written on failure.
class WatershedSegmentationAlgorithm : public Algorithm {
public:
    /// A list of exactly two image sets (image, then label map) with as many frames, every label-map
    /// frame unsigned 8-bit and of the size of its image frame. With `a`, stores a new algorithm there.
    static bool createCompatible(DataList const& data, Algorithm** a);

    WatershedSegmentationAlgorithm(SharedImageSet& image, SharedImageSet& labelMap);
    ~WatershedSegmentationAlgorithm() override;

    /// Key "Create New Labels" (bool, default false).
    void configure(Properties const* p) override;
    void configuration(Properties* p) const override;

    void compute() override;
    /// The copy made by the last computation with "Create New Labels" (nothing otherwise); once.
    OwningDataList takeOutput() override;

    /// The most bytes a run holds at once beyond its inputs, which it compares with the memory the
    /// process can have: the image's focused frame quantised to bytes, the seeds flooded in a copy
    /// with the flooding's own buffers (`Watershed::memoryNeed`), and then, for new labels, a copy
    /// of the label map, which the flooding's buffers are gone for. Nothing without the focused
    /// image frame or its label-map frame.
    MemoryBudget::Need memoryNeed() const;

    bool createNewLabels() const { return m_createNewLabels; }
    void setCreateNewLabels(bool create) { m_createNewLabels = create; }

private:
    /// Window and level of the image's `DisplayOptions2d`, else covering the focused frame's values.
    std::pair<double, double> windowLevel() const;
    void fail(int status, std::string const& reason);

    SharedImageSet& m_image;
    SharedImageSet& m_labelMap;
    std::unique_ptr<SharedImageSet> m_output;
    bool m_createNewLabels = false;
};

}  // namespace Kalvenor
