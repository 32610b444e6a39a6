#include "host/gui/drawables/GlArrow.h"

#include <Eigen/Geometry>

#include "host/gl/buffer/VertexBuffer.h"
#include "host/gui/views/GlView.h"

namespace Kalvenor {

namespace {
/// Length of the head as a fraction of the arrow, and the barbs' half opening per unit of length.
constexpr double kHeadFraction = 0.2;
constexpr double kHeadHalfWidth = 0.5;
}  // namespace

GlArrow::GlArrow() = default;
GlArrow::~GlArrow() = default;

std::vector<Eigen::Vector3d> GlArrow::pieces(Eigen::Vector3d const& viewDirection) const {
    if (points().size() < 2) return {};
    Eigen::Vector3d const& tail = points()[0];
    Eigen::Vector3d const& tip = points()[1];
    Eigen::Vector3d const shaft = tip - tail;
    double const length = shaft.norm();
    if (length == 0.0) return {tail, tip};
    Eigen::Vector3d const along = shaft / length;
    // Across the shaft in the screen plane; any perpendicular when the arrow points at the viewer.
    Eigen::Vector3d across = along.cross(viewDirection);
    across = across.norm() > 1e-9 * viewDirection.norm() ? across.normalized() : along.unitOrthogonal();
    double const head = kHeadFraction * length;
    Eigen::Vector3d const base = tip - head * along;
    return {
        tail, tip, tip, base + kHeadHalfWidth * head * across, tip, base - kHeadHalfWidth * head * across};
}

void GlArrow::draw(GlView const& view) {
    setView(&view);
    if (!visible() || points().size() < 2) return;
    // The camera looks along -z of its eye frame; in world coordinates that is the view matrix's
    // third row, negated.
    Eigen::Vector3d const viewDirection = -view.viewMatrix().block<1, 3>(2, 0).transpose();
    drawVertices(view, pieces(viewDirection), GL::Primitive::Lines, color(), lineWidth(), matrix());
}

}  // namespace Kalvenor
