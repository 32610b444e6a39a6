#pragma once

#include <Eigen/Core>
#include <memory>
#include <string>
#include <vector>

namespace Kalvenor {
class GlImage;
class GlSliceView;
class LabelDataComponent;
class SharedImage;
}  // namespace Kalvenor

namespace Kalvenor::Seg::SliceOverlay {

// What the overlays that draw a label map over the plane of a slice view share. They draw the
// plane's four corners as one triangle fan through "KalvenorGL/FixedFunctionPipeline.vert" (the
// corners are both the positions and the world points shown) and look labels up in a texture.
// GUI thread, with the GL context current.

constexpr char const* kVertexShader = "KalvenorGL/FixedFunctionPipeline.vert";

/// "#define SLICE3D\n" for label maps of more than one slice (3D textures), else empty.
std::string defines(SharedImage const& labelMap);

/// The corners of the view's plane as it is shown (`GlSlice::shownSlice`) in world coordinates, in
/// drawing order.
std::vector<Eigen::Vector3d> corners(GlSliceView const& view);

/// The image's GPU copy, brought up to date (which leaves its values as they are); null when it
/// has none.
std::shared_ptr<GlImage> gpuCopy(SharedImage const& image);

/// The GPU copy of the component's 2D colour map; null without component.
std::shared_ptr<GlImage> componentColors(LabelDataComponent const* component);

}  // namespace Kalvenor::Seg::SliceOverlay
