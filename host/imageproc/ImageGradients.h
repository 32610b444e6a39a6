#pragma once

#include <Eigen/Core>
#include <utility>
#include <vector>

#include "host/data/image/TypedImage.h"

namespace Kalvenor {

/// Image gradients and the edges they outline. Coordinates are continuous pixel (voxel) coordinates
/// of the images passed in: the centre of pixel (i, j, k) is (i, j, k). Nothing here applies the
/// spacing or the image's pose: derivatives are per pixel step, so the level lines, the gradients
/// and the edge search all live in the same index space.
///
/// Every function checks its images first (present, one channel, equal sizes) and returns false with
/// an error log in "ImageProcessing" when they do not fit; it then writes nothing. Safe to call from
/// several threads at once on different images. The gradients use as many threads as OpenMP offers
/// outside a parallel region, and one inside it.
namespace ImageProcessing {

/// The derivatives along x and y of every slice of `image`, as floats: the slice is smoothed with the
/// discrete Gaussian of variance 0.5 pixel² along x and y (so that the few pixels across a sharp
/// edge all see it), then differenced centrally, (v[i+1] - v[i-1]) / 2. Beyond the border the image
/// continues with its border values, so a border makes no edge of its own. A linear ramp keeps its
/// slope wherever the smoothing stays inside the image (two pixels from the border). `gx` and `gy`
/// must be one-channel images of the input's size. Instantiated for the eight pixel types; values
/// are the stored ones.
template <typename T>
bool computeGradient2D(TypedImage<T> const* image, TypedImage<float>* gx, TypedImage<float>* gy);

/// The derivatives along x, y and z of the volume `image`, smoothed along all three axes, as in
/// `computeGradient2D`; a single-slice image has a zero z derivative.
template <typename T>
bool computeGradient3D(TypedImage<T> const* image, TypedImage<float>* gx, TypedImage<float>* gy,
                       TypedImage<float>* gz);

/// An edge: its location and the unit direction of the gradient there.
using Edge2D = std::pair<Eigen::Vector2d, Eigen::Vector2d>;
using Edge3D = std::pair<Eigen::Vector3d, Eigen::Vector3d>;

/// Appends to `edges` the sub-pixel edges of a single-slice image. Every pixel p whose gradient
/// `magnitude` is at least `contrast` reports where the edge it belongs to lies: along its gradient
/// direction d = (gx, gy) / |(gx, gy)| the magnitude is sampled at p + k·d for k = -2..2 (bilinear
/// interpolation; positions beyond the border read the border), and the edge is the top of the
/// parabola through the largest sample and its two neighbours. A pixel whose largest sample is an
/// outer one (the edge lies more than about 1.5 pixels away) reports nothing. So every pixel of the
/// band around an edge gives one location on the edge's crest, with orientation d; a sharp edge gives
/// about one location per pixel of its length, a blurred one several. Edges come in memory order of
/// their pixels (x fastest). A NaN `contrast` finds nothing.
bool computeSubpixelEdgeLocationAndOrientation2D(TypedImage<float> const* magnitude,
                                                 TypedImage<float> const* gx, TypedImage<float> const* gy,
                                                 float contrast, std::vector<Edge2D>& edges);

/// The same in a volume, with trilinear interpolation and d = (gx, gy, gz) / |(gx, gy, gz)|.
bool computeSubpixelEdgeLocationAndOrientation3D(TypedImage<float> const* magnitude,
                                                 TypedImage<float> const* gx, TypedImage<float> const* gy,
                                                 TypedImage<float> const* gz, float contrast,
                                                 std::vector<Edge3D>& edges);

}  // namespace ImageProcessing
}  // namespace Kalvenor
