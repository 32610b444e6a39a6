#pragma once

#include <Eigen/Core>
#include <optional>

namespace Kalvenor {
class Data;
class DisplayWidgetMultiAdapter;
class GlCircle;
class GlView;
class SharedImage;
}  // namespace Kalvenor

namespace Kalvenor::Seg {

// View helpers of the interactive label-map tools. GUI thread only; nothing here throws or logs.
//
// Slice views in the sense of `centerSliceViewsAt` and `getIntersection` are the display's views
// whose GL view is a `GlSliceView`, except its 2D views: those show 2D images in their own plane
// and are not linked to the others.

/// The world point under a position in viewport pixels (origin bottom-left, y up): on the surface
/// of a curved view through its panorama mapping; in a slice view on its plane as shown
/// (`GlSlice::shownSlice`, the centre of the slice of voxels it shows); else the unprojection at
/// mid depth.
Eigen::Vector3d worldPointAt(GlView const& view, Eigen::Vector2d const& viewportPosition);

/// Continuous pixel coordinates of `image` at a world point plus 0.5 on each axis, so that
/// rounding down gives the pixel whose centre is nearest. In a volume view the point is first
/// replaced by the point one world unit behind the first surface that the ray through its pixel
/// hits; when the ray hits nothing there is no result.
std::optional<Eigen::Vector3d> getPixelCoordinatesAt(SharedImage const& image, GlView const& view,
                                                     Eigen::Vector3d const& worldPoint);

/// The label (channel 0) of an unsigned 8-bit image at a world point; nothing for other pixel
/// types, images without channels, points outside the image, and rays that hit nothing.
std::optional<unsigned char> getValueAt(SharedImage const& image, GlView const& view,
                                        Eigen::Vector3d const& worldPoint);

/// Centres the circle on `centre` in the view's plane, its axes one screen pixel long along the
/// view's x and y at that point, keeping its radius.
void showCircleOnView(GlCircle& circle, GlView const& view, Eigen::Vector3d const& centre);

/// Moves the planes of the display's slice views (those showing `data` when it is given) along
/// their normals so that they pass through `target`, animated when `animate` is set, else at once;
/// each view keeps its framing within its plane. The view whose
/// `GUI::View`, GL view or one of whose interactive objects is `leftOut` keeps its plane. A
/// centring still running on the same display is cancelled first.
void centerSliceViewsAt(DisplayWidgetMultiAdapter display, Eigen::Vector3d const& target, void const* leftOut,
                        bool animate, Data const* data);

/// The point where the planes of the display's first three slice views meet; nothing with fewer
/// than three slice views, when the first two planes are parallel, or when their common line is
/// parallel to the third plane.
std::optional<Eigen::Vector3d> getIntersection(DisplayWidgetMultiAdapter display);

}  // namespace Kalvenor::Seg
