/*
 * Derives the slab that a slice view shows from its slice, with a thickness taken from the image
 * or, failing that, from the pixel size.
 */
#include "host/gui/drawables/ViewPlane.h"

#include "host/data/image/SharedImageSet.h"
#include "host/gui/views/GlSliceView.h"

namespace Kalvenor {

std::optional<ViewPlane> ViewPlane::of(GlView const& view) {
    auto const* sliceView = dynamic_cast<GlSliceView const*>(&view);
    if (!sliceView) return std::nullopt;
    Slice const& slice = sliceView->glSlice().slice();
    ViewPlane plane;
    plane.point = slice.center();
    plane.normal = slice.normal();
    // A zero normal defines no plane, so callers treat the view like one without a slice.
    if (plane.normal.norm() == 0.0) return std::nullopt;
    plane.halfThickness = sliceView->pixelSize() > 0.0 ? 0.5 * sliceView->pixelSize() : 0.5;
    if (SharedImageSet const* images = sliceView->glSlice().imageData(); images && images->img(-1)) {
        // The image axis that runs most nearly along the normal, in the image's own frame.
        Eigen::Vector3d const inImage = images->matrix().topLeftCorner<3, 3>() * plane.normal;
        int axis = 0;
        // Absolute values make the direction's sign irrelevant: (0.1, -0.9, 0.2) selects axis 1,
        // and a spacing of 3 there gives 1.5.
        inImage.cwiseAbs().maxCoeff(&axis);
        plane.halfThickness = 0.5 * images->img(-1)->descriptor().spacing[axis];
    }
    return plane;
}

}  // namespace Kalvenor
