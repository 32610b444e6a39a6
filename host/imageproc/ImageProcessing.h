#pragma once

namespace Kalvenor {

class MemImage;

namespace ImageProcessing {

/// Mirrors the image in place along one axis (0 columns, 1 rows, 2 slices). Works on every pixel
/// type and channel count: whole pixels are exchanged, channels stay together. A bad axis is
/// refused with an error log and changes nothing; returns whether the image was flipped.
bool computeFlipped(MemImage& image, int axis);

}  // namespace ImageProcessing
}  // namespace Kalvenor
