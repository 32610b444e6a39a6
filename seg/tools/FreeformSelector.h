#pragma once

#include <memory>

#include "host/core/signals/SignalImpl.h"
#include "host/gui/drawables/GlFreeform.h"
#include "host/gui/input/InteractiveObject.h"
#include "host/gui/views/GlObject.h"
#include "host/gui/widgets/DisplayWidgetMultiAdapter.h"
#include "seg/tools/LambdaManipulator.h"

namespace Kalvenor {
class GlView;
class Manipulator;
class SharedImageSet;
class Spline;
}  // namespace Kalvenor

namespace Kalvenor::Seg {

/// The lasso: the left mouse button draws a closed freehand outline in a view of the display; when
/// it is released, the outline becomes the selected volume of the chosen image set (`cutVolume`):
/// for a 2D image the outline rasterised into an 8-bit image, for a volume the outline swept
/// through it along the view's projection. The right button plays no part.
///
/// The selected volume lives from the end of one outline until the next outline begins, until
/// `clearSelectedVolume`, or until the selector goes; callers that need it longer copy it.
///
/// The selector refers to itself from its manipulator: it is neither copied nor moved. GUI thread.
class FreeformSelector {
public:
    explicit FreeformSelector(DisplayWidgetMultiAdapter display);
    /// Disables the selector first, so that no view keeps its objects.
    ~FreeformSelector();
    FreeformSelector(FreeformSelector const&) = delete;
    FreeformSelector& operator=(FreeformSelector const&) = delete;

    /// A new outline begins.
    SignalImpl<false> cutStarted;
    /// An outline was turned into the selected volume.
    SignalImpl<false> cutFinished;

    /// Places the selector (its input handling and the outline) in every view of the display.
    void enable();
    /// Takes it out of every view; an outline under way stays as it is.
    void disable();
    bool isEnabled() const { return m_enabled; }
    bool isCutting() const { return m_cutting; }

    /// The image set that outlines cut; without one the selector ignores input. Not owned.
    void setImageToBeSelected(SharedImageSet const* image) { m_image = image; }
    SharedImageSet const* imageToBeSelected() const { return m_image; }

    /// The result of the last finished outline, still owned by the selector; null when there is none.
    SharedImageSet* selectedVolume() const { return m_selectedVolume.get(); }
    void clearSelectedVolume() { m_selectedVolume.reset(); }

    GlFreeform const& outline() const { return m_outline; }
    /// What the views hold so that their events reach the selector.
    InteractiveObject* interactiveObject() { return &m_interactive; }
    Manipulator* manipulator() { return &m_manipulator; }

private:
    bool handleLasso(bool leftHeld, bool rightHeld, Eigen::Vector3d const& point, GlView const& view);

    DisplayWidgetMultiAdapter m_display;
    SharedImageSet const* m_image = nullptr;
    bool m_enabled = false;
    std::unique_ptr<SharedImageSet> m_selectedVolume;
    LambdaManipulator m_manipulator;
    Interactive<GlObject, Manipulator> m_interactive;
    GlFreeform m_outline;
    bool m_cutting = false;
};

/// The selection image of an outline (world points) drawn in `view`, for the focused frame of
/// `image`. A 2D frame (one slice): an unsigned 8-bit image of the frame's geometry and matrix
/// holding 0 inside the closed outline and 255 outside. A volume: the freeform cropping algorithm's
/// selection, 255 at the voxels whose centre projects outside the outline and 0 inside; the frame
/// keeps the mask it had. Null when the outline cannot be rasterised (logged by the rasteriser).
std::unique_ptr<SharedImageSet> cutVolume(SharedImageSet const& image, GlView const& view,
                                          Spline const& outline);

}  // namespace Kalvenor::Seg
