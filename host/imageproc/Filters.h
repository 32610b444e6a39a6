#pragma once

#include "host/data/image/TypedImage.h"

namespace Kalvenor::Filters {

/// Box (mean) filter of odd sizes per axis, each channel on its own, written into `output`, which
/// must have the input's size and channel count (it may be the input itself). Along each axis the
/// window is centred on the pixel; pixels beyond the border take the value of the closest border
/// pixel, so a constant image stays constant. Integer types round to nearest. Returns false, with an
/// error log in "Filters" and `output` unchanged, for an even or non-positive size or a mismatched
/// output.
template <typename T>
bool boxFilter3d(TypedImage<T> const& input, TypedImage<T>& output, int sizeX, int sizeY, int sizeZ);

/// The same within each slice (no smoothing across slices).
template <typename T>
bool boxFilter2d(TypedImage<T> const& input, TypedImage<T>& output, int sizeX, int sizeY);

}  // namespace Kalvenor::Filters
