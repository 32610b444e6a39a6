/*
 * Sends coloured vertices to OpenGL for the annotation shapes. drawPolyline picks a strip or a
 * loop and hands on to drawVertices, which creates the pipeline and buffer once, then reuses them
 * and refills the buffer on each call. Both record the view before any early return, so view() is
 * up to date even when nothing is drawn.
 */
#include "host/gui/drawables/GlAnnotation.h"

#include <QOpenGLFunctions_3_3_Core>
#include <algorithm>

#include "host/gl/buffer/VertexBuffer.h"
#include "host/gl/context/Context.h"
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
    drawVertices(view, points, closed ? GL::Primitive::LineLoop : GL::Primitive::LineStrip, color,
                 m_lineWidth, matrix());
}

void GlAnnotation::drawVertices(GlView const& view, std::vector<Eigen::Vector3d> const& vertices,
                                GL::Primitive primitive, Eigen::Vector3d const& color, float size,
                                Eigen::Matrix4d const& model) {
    m_view = &view;
    if (vertices.empty()) return;
    if (!m_pipeline) m_pipeline = std::make_unique<GL::FixedFunctionPipeline>();
    if (!m_vertices) m_vertices = std::make_unique<GL::VertexBuffer>(35048 /* GL_DYNAMIC_DRAW */);
    // Stays in scope to the end of the function, so it covers the early return below as well as
    // the normal path.
    GL::StateGuard guard(GL::StateGuard::Program | GL::StateGuard::Depth);
    if (!m_pipeline->enable(view.projectionMatrix(), view.viewMatrix())) return;
    m_pipeline->setModelMatrix(model);
    m_pipeline->setDefaultColor(Eigen::Vector4f(float(color.x()), float(color.y()), float(color.z()), 1.0f));
    // glPointSize rejects sizes of zero or less, hence the floor of 1: a size of 0.25 draws as 1.
    if (primitive == GL::Primitive::Points) {
        // Point sizes are plain GL state; every point drawer sets its own.
        if (GL::Functions* gl = GL::Context::functions()) gl->glPointSize(std::max(size, 1.0f));
    } else {
        m_pipeline->setLineWidth(size);
    }
    m_vertices->setData(vertices);
    m_vertices->draw(primitive);
    m_pipeline->disable();
}

}  // namespace Kalvenor
