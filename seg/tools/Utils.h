#pragma once

#include <memory>

namespace Kalvenor {
class SharedImageSet;
}

namespace Kalvenor::Seg {

/// Label-map helpers shared by the editing tools.
///
/// A label map labels one image set: modality LABEL, one frame per image frame, every frame a
/// single-channel unsigned 8-bit image with the geometry, spacing and matrix of its image frame,
/// and the same "topDown" property as the image. 0 is unlabelled, 1 to 255 are labels.

/// 0 when `labelMap` is a compatible label map of `image`, else the code of the first failed test:
/// 1 modality is not LABEL and 5 frame counts differ (both skipped when `relaxed`), then for each
/// frame present in both sets: 2 not unsigned 8-bit, 3 not single-channel, 4 geometry differs,
/// 6 spacing differs (exact comparison, NaN differs; skipped when `relaxed`).
int isCompatibleLabelMap(SharedImageSet const& image, SharedImageSet const& labelMap, bool relaxed);

/// Adapts `labelMap` in place to `image`: orientation ("topDown"), frame count (missing frames are
/// added all zero, extra frames removed), modality, and spacing and matrix of every frame. Kept frames
/// keep their pixel type, channels, size and values (apart from a row flip when the orientation
/// changes on a 2D top-down image).
void ensureCompatibleLabelMap(SharedImageSet const& image, SharedImageSet& labelMap);

/// A new all-zero label map compatible with `image`.
std::unique_ptr<SharedImageSet> createCompatibleLabelMap(SharedImageSet const& image);

/// Whether any frame of `labelMap` holds a value other than 0 (in any pixel type). Reads the
/// frames' processor copies, bringing those painted on the GPU up to date first: GUI thread.
bool holdsLabels(SharedImageSet& labelMap);

}  // namespace Kalvenor::Seg
