#pragma once

#include <Eigen/Core>
#include <vector>

namespace Kalvenor {

class SharedImage;

namespace Seg {

/// The boundaries of the regions of `label` in the first slice of an unsigned 8-bit label image,
/// longest (by perimeter) first. The image's outermost rows and columns count as unlabelled, so
/// every boundary is a closed polyline that ends on its first point. Points lie midway between a
/// labelled pixel and a 4-adjacent unlabelled one, in the image's centred frame (millimetres,
/// origin at the centre of the pixel grid, x along a row, y growing with the row number); pixels
/// that touch only at a corner belong to separate regions. Nothing for an absent label, an image
/// narrower or lower than 3 pixels, or an image that is not unsigned 8-bit.
std::vector<std::vector<Eigen::Vector2d>> extractContours(SharedImage const& image, unsigned char label);

}  // namespace Seg
}  // namespace Kalvenor
