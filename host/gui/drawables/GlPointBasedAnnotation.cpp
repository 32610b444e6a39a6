#include "host/gui/drawables/GlPointBasedAnnotation.h"

namespace Kalvenor {

GlPointBasedAnnotation::GlPointBasedAnnotation() = default;
GlPointBasedAnnotation::~GlPointBasedAnnotation() = default;

Geometry::AlignedBox GlPointBasedAnnotation::bounds() const {
    Geometry::AlignedBox box;
    for (Eigen::Vector3d const& point : m_points) box.extend(point);
    return box.transformed(matrix());
}

}  // namespace Kalvenor
