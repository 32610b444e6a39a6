#include "host/data/mask/CroppingMask.h"

#include "host/data/image/SharedImage.h"
#include "host/data/mask/MaskGpuBackend.h"

#include <algorithm>

namespace Kalvenor {

CroppingMask::CroppingMask(Eigen::Vector3i const& dimensions) : m_dimensions(dimensions) {}

CroppingMask::~CroppingMask() = default;

void CroppingMask::setBorder(Eigen::Vector3i const& lower, Eigen::Vector3i const& upper) {
    m_lower = lower;
    m_upper = upper;
}

CroppingMask::Box CroppingMask::box() const {
    Box box;
    box.low = m_lower.cast<double>();
    box.high = (m_dimensions - Eigen::Vector3i::Ones() - m_upper).cast<double>();
    box.centre = (box.low + box.high) / 2.0;
    // The box covers whole pixels: half a pixel beyond the first and the last inside index.
    Eigen::Vector3d const half = ((box.high - box.low) / 2.0).array() + 0.5;
    double const fraction = std::clamp(double(roundness), 0.0, 100.0) / 100.0;
    box.radius = (half * fraction).cwiseMax(0.0);
    box.innerHalf = half - box.radius;
    // An axis without rounding has no distance beyond the inner box, so any radius works there; 1
    // keeps the products in `isInside` from vanishing.
    for (int axis = 0; axis < 3; ++axis)
        if (box.radius[axis] <= 0.0) box.radius[axis] = 1.0;
    return box;
}

bool CroppingMask::isInside(Eigen::Vector3i const& pixel) const { return isInside(box(), pixel.cast<double>()); }

bool CroppingMask::isInside(Box const& box, Eigen::Vector3d const& pixel) {
    if ((pixel.array() < box.low.array()).any() || (pixel.array() > box.high.array()).any()) return false;
    // Rounded corners: the distance beyond the inner box, per axis, must lie in the ellipsoid of the
    // corner radii. Multiplied out rather than divided, so that the GPU form (in float) gives the
    // same answers for the half-integer values that occur.
    Eigen::Vector3d const beyond = ((pixel - box.centre).cwiseAbs() - box.innerHalf).cwiseMax(0.0);
    Eigen::Vector3d const d2 = beyond.cwiseProduct(beyond);
    Eigen::Vector3d const r2 = box.radius.cwiseProduct(box.radius);
    return d2.x() * r2.y() * r2.z() + d2.y() * r2.x() * r2.z() + d2.z() * r2.x() * r2.y() <= r2.x() * r2.y() * r2.z();
}

bool CroppingMask::fits(SharedImage const& frame) const { return frame.descriptor().dimensions() == m_dimensions; }

std::unique_ptr<TypedImage<unsigned char>> CroppingMask::insideImage(SharedImage const& frame) const {
    auto inside = emptyMaskImage(frame);
    Box const current = box();
    for (int z = 0; z < m_dimensions.z(); ++z)
        for (int y = 0; y < m_dimensions.y(); ++y)
            for (int x = 0; x < m_dimensions.x(); ++x)
                inside->setValue(isInside(current, Eigen::Vector3d(x, y, z)) ? 1 : 0, x, y, z);
    return inside;
}

std::shared_ptr<GlMask> CroppingMask::createGlMask(MaskGpuBackend& backend) const { return backend.create(*this); }

}  // namespace Kalvenor
