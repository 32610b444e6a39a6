#include "seg/tools/SliceOverlay.h"

#include "host/data/component/LabelDataComponent.h"
#include "host/data/image/SharedImage.h"
#include "host/gl/image/GlImage.h"
#include "host/gui/views/GlSliceView.h"

namespace Kalvenor::Seg::SliceOverlay {

std::string defines(SharedImage const& labelMap) {
    return labelMap.img()->descriptor().slices > 1 ? "#define SLICE3D\n" : "";
}

std::vector<Eigen::Vector3d> corners(GlSliceView const& view) {
    // The plane as the view shows its image: on the centre of one slice of voxels.
    Slice const slice = view.glSlice().shownSlice();
    std::vector<Eigen::Vector3d> points;
    for (int i = 0; i < 4; ++i) points.push_back(slice.corner(i));
    return points;
}

std::shared_ptr<GlImage> gpuCopy(SharedImage const& image) {
    // Synchronising the GPU copy is not a change of the image.
    return std::dynamic_pointer_cast<GlImage>(const_cast<SharedImage&>(image).gl());
}

std::shared_ptr<GlImage> componentColors(LabelDataComponent const* component) {
    SharedImage const* table = component ? component->colormap2d() : nullptr;
    return table ? gpuCopy(*table) : nullptr;
}

}  // namespace Kalvenor::Seg::SliceOverlay
