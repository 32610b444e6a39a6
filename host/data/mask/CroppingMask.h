#pragma once

#include "host/data/mask/Mask.h"

#include <Eigen/Core>

namespace Kalvenor {

/// A box-shaped mask on a pixel grid of fixed dimensions: the pixels that lie at least a border away
/// from each face of the grid are inside, optionally with rounded corners.
///
/// Borders are counted in pixels per axis from the low and the high face: along an axis of n pixels
/// with lower border l and upper border u, the pixels l to n - 1 - u are inside. Negative borders put
/// the face of the box outside the grid (useful for a rounded box that the grid clips); borders that
/// meet or cross leave nothing inside.
class CroppingMask : public Mask {
public:
    /// The box in pixel indices, as both forms of the mask evaluate it.
    struct Box {
        Eigen::Vector3d low;        ///< first inside index per axis
        Eigen::Vector3d high;       ///< last inside index per axis
        Eigen::Vector3d centre;     ///< middle of the box, (low + high) / 2
        Eigen::Vector3d innerHalf;  ///< half size of the box minus the corner radius
        Eigen::Vector3d radius;     ///< corner radius per axis; 1 where there is no rounding (see `isInside`)
    };

    explicit CroppingMask(Eigen::Vector3i const& dimensions);
    ~CroppingMask() override;

    /// How much of the box's corners is rounded off, in percent of each half size: 0 keeps a box,
    /// 100 leaves the ellipse (ellipsoid for volumes) inscribed in the box. Values outside [0, 100]
    /// count as the nearest end.
    float roundness = 0.0f;

    void setBorder(Eigen::Vector3i const& lower, Eigen::Vector3i const& upper);
    Eigen::Vector3i const& lowerBorder() const { return m_lower; }
    Eigen::Vector3i const& upperBorder() const { return m_upper; }
    Eigen::Vector3i const& dimensions() const { return m_dimensions; }

    /// The current box (borders and roundness).
    Box box() const;
    /// Whether the pixel of these indices is inside.
    bool isInside(Eigen::Vector3i const& pixel) const;
    static bool isInside(Box const& box, Eigen::Vector3d const& pixel);

    /// True for frames of the mask's dimensions.
    bool fits(SharedImage const& frame) const override;

protected:
    std::unique_ptr<TypedImage<unsigned char>> insideImage(SharedImage const& frame) const override;
    std::shared_ptr<GlMask> createGlMask(MaskGpuBackend& backend) const override;

private:
    Eigen::Vector3i m_dimensions;
    Eigen::Vector3i m_lower = Eigen::Vector3i::Zero();
    Eigen::Vector3i m_upper = Eigen::Vector3i::Zero();
};

}  // namespace Kalvenor
