/*
 * Unrolls a surface swept along a polyline into a flat panorama and converts between viewport
 * pixels, panorama coordinates and world points. setCurve precomputes the arc length at each
 * point, and the conversions, the projection and the surface mesh all go by that table. One scale,
 * pixelSize, serves both the projection and the pixel conversion, so a picked position matches
 * what is drawn there. At a repaint the image renderers get this view and ask it for the surface.
 */
#include "host/gui/views/GlCurvedView.h"

#include <algorithm>
#include <cmath>

#include "host/data/image/SharedImageSet.h"
#include "host/gui/views/GlSliceRendererImage.h"

namespace Kalvenor {

namespace {
// Half depth of the orthographic camera's box; only the panorama plane z = 0 is drawn.
constexpr double kDepthRange = 1.0;
}  // namespace

GlCurvedView::GlCurvedView() = default;
GlCurvedView::~GlCurvedView() = default;

void GlCurvedView::setCurve(std::vector<Eigen::Vector3d> points, Eigen::Vector3d const& up,
                            double halfHeight) {
    m_points = std::move(points);
    // A zero direction cannot be normalised, so the z axis stands in; m_up therefore has unit
    // length and v stays in millimetres.
    m_up = up.norm() > 0.0 ? Eigen::Vector3d(up.normalized()) : Eigen::Vector3d::UnitZ();
    m_halfHeight = std::max(0.0, halfHeight);
    // Points (0,0,0), (3,0,0) and (3,4,0) give the arc lengths 0, 3 and 7; repeated points give
    // equal neighbours.
    m_arcLengths.assign(m_points.size(), 0.0);
    for (std::size_t i = 1; i < m_points.size(); ++i)
        m_arcLengths[i] = m_arcLengths[i - 1] + (m_points[i] - m_points[i - 1]).norm();
    update();
}

double GlCurvedView::pixelSize() const {
    if (width() <= 0 || height() <= 0) return 0.0;
    // The larger ratio makes both directions fit: length 200 and half height 25 in 400 x 200
    // pixels give max(0.5, 0.25) = 0.5.
    return std::max(length() / width(), 2.0 * m_halfHeight / height());
}

Eigen::Vector2d GlCurvedView::viewportToPanoramaCoord(Eigen::Vector2d const& viewportPosition) const {
    double const size = pixelSize();
    Eigen::Vector2d const fromCenter =
        viewportPosition - Eigen::Vector2d(viewport()[0] + 0.5 * width(), viewport()[1] + 0.5 * height());
    return Eigen::Vector2d(0.5 * length(), 0.0) + size * fromCenter;
}

Eigen::Vector3d GlCurvedView::panoramaCoordToWorldCoords(Eigen::Vector2d const& panorama) const {
    if (m_points.empty()) return Eigen::Vector3d::Zero();
    double const u = std::clamp(panorama.x(), 0.0, length());
    // The segment holding arc length u: the first point whose arc length reaches it ends it.
    auto const end = std::lower_bound(m_arcLengths.begin(), m_arcLengths.end(), u);
    // With arc lengths 0, 3 and 7, u = 5 finds index 2 and t = (5 - 3) / 4 = 0.5. At u = 0 the
    // search returns index 0, which has no segment before it, hence the lower bound of 1.
    std::size_t const j = std::max<std::size_t>(1, std::size_t(end - m_arcLengths.begin()));
    Eigen::Vector3d point = m_points.front();
    if (m_points.size() > 1) {
        std::size_t const k = std::min(j, m_points.size() - 1);
        double const segment = m_arcLengths[k] - m_arcLengths[k - 1];
        // Repeated points make a segment of length zero; t = 0 then takes its start instead of
        // dividing by zero.
        double const t = segment > 0.0 ? (u - m_arcLengths[k - 1]) / segment : 0.0;
        point = m_points[k - 1] + t * (m_points[k] - m_points[k - 1]);
    }
    return point + panorama.y() * m_up;
}

void GlCurvedView::surface(std::vector<Eigen::Vector3d>& panoramaPositions,
                           std::vector<Eigen::Vector3d>& worldPositions) const {
    panoramaPositions.clear();
    worldPositions.clear();
    for (std::size_t i = 0; i < m_points.size(); ++i) {
        // Bottom before top at each point gives the zigzag order a triangle strip needs, and both
        // lists must stay index for index in step.
        for (double side : {-1.0, 1.0}) {
            panoramaPositions.emplace_back(m_arcLengths[i], side * m_halfHeight, 0.0);
            worldPositions.push_back(m_points[i] + side * m_halfHeight * m_up);
        }
    }
}

Eigen::Matrix4d GlCurvedView::projectionMatrix() const {
    // Orthographic over the fitted panorama, centred on (length / 2, 0).
    double const size = pixelSize();
    double const halfWidth = size > 0.0 ? 0.5 * width() * size : 1.0;
    double const halfHeight = size > 0.0 ? 0.5 * height() * size : 1.0;
    Eigen::Matrix4d projection = Eigen::Matrix4d::Identity();
    projection(0, 0) = 1.0 / halfWidth;
    projection(1, 1) = 1.0 / halfHeight;
    projection(2, 2) = -1.0 / kDepthRange;
    // Moves u = length / 2 to the middle of clip space: with length 200 and halfWidth 100, u = 0
    // lands on -1 and u = 200 on 1.
    projection(0, 3) = -0.5 * length() / halfWidth;
    return projection;
}

Eigen::Matrix4d GlCurvedView::viewMatrix() const {
    return Eigen::Matrix4d::Identity();
}

void GlCurvedView::setVisibleData(DataList const& data) {
    GlView::setVisibleData(data);
    m_renderers.clear();
    for (SharedImageSet* image : data.getImages())
        m_renderers.push_back(std::make_unique<GlSliceRendererImage>(image));
    update();
}

void GlCurvedView::drawContent() {
    for (auto const& renderer : m_renderers) renderer->draw(*this);
}

}  // namespace Kalvenor
