#pragma once

#include <memory>

#include "host/data/algorithm/Algorithm.h"

namespace Kalvenor {

class SharedImageSet;
class Spline;
namespace GL {
class ViewState;
}

/// Cuts a volume along a freehand outline drawn in a view: the outline is swept through the volume
/// along the view's projection, and every voxel of the focused frame is marked by whether its centre
/// projects inside or outside the outline.
///
/// The result is the selection: a set of one unsigned 8-bit image of the focused frame's geometry
/// (size, spacing, matrix), 255 at the selected voxels and 0 at the others. While the algorithm holds
/// it, it is also the focused frame's mask, so the views show the cut at once; callers that only want
/// the selection put the frame's previous mask back (`SharedImage::setMask`). GUI thread.
class VolumeFreeformCroppingAlgorithm : public Algorithm {
public:
    /// Which side of the outline is selected (255); the other side gets 0.
    enum Selection : int {
        Outside = 0,
        Inside = 1,
    };

    /// True for one image set whose focused frame is a volume (more than one slice).
    static bool createCompatible(DataList const& data, Algorithm** algorithm);

    /// The set is not owned and must outlive the algorithm.
    explicit VolumeFreeformCroppingAlgorithm(SharedImageSet* image);
    ~VolumeFreeformCroppingAlgorithm() override;

    /// Selects the voxels on the `selection` side of the closed outline. The outline's points are in
    /// centred viewport coordinates of the view: pixels from the viewport's centre, x to the right and
    /// y down, (x, y) being the window position (x0 + W/2 + x - 0.5, y0 + H - H/2 - y + 0.5) for the
    /// viewport (x0, y0, W, H) of `viewState`; the outline is closed whatever the spline says, and
    /// fewer than three points enclose nothing. A voxel whose centre does not project into the viewport
    /// (behind the camera, or outside the view) counts as outside. A second call narrows the selection
    /// to the voxels that both keep. False, with a log line, without a volume or with an empty viewport.
    bool addSelectionMask(Spline const& outline, GL::ViewState const& viewState, Selection selection);

    /// The selection, still owned by the algorithm; null before the first outline.
    SharedImageSet* selection() const { return m_selection.get(); }
    /// Hands the selection over; the algorithm has none afterwards.
    std::unique_ptr<SharedImageSet> takeSelection();

    /// The selection is the result: status 0 with one, 2 without.
    void compute() override;
    /// The selection, as the one output.
    OwningDataList takeOutput() override;

private:
    SharedImageSet* m_image;
    std::unique_ptr<SharedImageSet> m_selection;
};

}  // namespace Kalvenor
