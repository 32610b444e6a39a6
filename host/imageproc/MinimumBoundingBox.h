#pragma once

#include <Eigen/Core>

namespace Kalvenor {

class SharedImage;

/// The smallest box, in pixels, holding every pixel of a frame whose value (stored units, any
/// channel) is above a threshold. Computed once at construction from the frame's processor copy.
class MinimumBoundingBox {
public:
    /// A null frame, one without processor copy, or one without a pixel above `threshold` gives an
    /// empty box.
    MinimumBoundingBox(SharedImage* frame, double threshold);

    bool isEmpty() const { return m_empty; }
    /// The inclusive pixel bounds (x, y, slice); false, leaving the arguments alone, for an empty box.
    bool asPixels(Eigen::Vector3i& min, Eigen::Vector3i& max) const;

private:
    Eigen::Vector3i m_min = Eigen::Vector3i::Zero();
    Eigen::Vector3i m_max = Eigen::Vector3i::Zero();
    bool m_empty = true;
};

}  // namespace Kalvenor
