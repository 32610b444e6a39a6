#include "host/gui/drawables/GlAnnotation.h"

#include "host/gl/buffer/VertexBuffer.h"
#include "host/gl/program/FixedFunctionPipeline.h"
#include "host/gl/state/StateGuard.h"
#include "host/gui/views/GlView.h"

namespace Kalvenor {

GlAnnotation::GlAnnotation() = default;
GlAnnotation::~GlAnnotation() = default;

void GlAnnotation::drawPolyline(GlView const& view, std::vector<Eigen::Vector3d> const& points, bool closed,
                                Eigen::Vector3d const& color) {
    m_view = &view;
    if (points.size() < 2) return;
    if (!m_pipeline) m_pipeline = std::make_unique<GL::FixedFunctionPipeline>();
    if (!m_vertices) m_vertices = std::make_unique<GL::VertexBuffer>(35048 /* GL_DYNAMIC_DRAW */);
    GL::StateGuard guard(GL::StateGuard::Program | GL::StateGuard::Depth);
    if (!m_pipeline->enable(view.projectionMatrix(), view.viewMatrix())) return;
    m_pipeline->setModelMatrix(matrix());
    m_pipeline->setDefaultColor(Eigen::Vector4f(float(color.x()), float(color.y()), float(color.z()), 1.0f));
    m_pipeline->setLineWidth(m_lineWidth);
    m_vertices->setData(points);
    m_vertices->draw(closed ? GL::Primitive::LineLoop : GL::Primitive::LineStrip);
    m_pipeline->disable();
}

}  // namespace Kalvenor
