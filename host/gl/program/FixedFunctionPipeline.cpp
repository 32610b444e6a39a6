/*
 * Draws geometry in one colour with a program that is built on first use and then kept. The model
 * matrix and colour live in this object, so they can be set before the program exists: a setter
 * stores its value and passes it on at once only while the program is enabled, and enabling sends
 * the stored values again. Line width is context state, outside the program, and is ignored
 * without a current context.
 */
#include "host/gl/program/FixedFunctionPipeline.h"

#include "host/core/log/Log.h"
#include "host/gl/context/Context.h"

#include <QOpenGLFunctions_3_3_Core>

#include <algorithm>

namespace Kalvenor::GL {

FixedFunctionPipeline::FixedFunctionPipeline() = default;

FixedFunctionPipeline::~FixedFunctionPipeline() = default;

bool FixedFunctionPipeline::enable(Eigen::Matrix4d const& projection, Eigen::Matrix4d const& view,
                                   int shaderSelection, bool) {
    if (shaderSelection != 1)
        KALVENOR_LOG(Log::Warning, "GL", "Shader selection " + std::to_string(shaderSelection) +
                                             " of the fixed-function pipeline is not supported; one colour is used");
    // A failed creation that gives null is tried again at the next call.
    if (!m_program)
        m_program = Program::createVertexFragment("KalvenorGL/FixedFunctionPipeline.vert",
                                                  "KalvenorGL/FixedFunctionPipeline.frag", "", Program::CompileNow);
    if (!m_program || !m_program->enable()) return false;
    m_program->setArgument("u_projectionMatrix", projection);
    m_program->setArgument("u_viewMatrix", view);
    m_program->setArgument("u_useModelMatrix", m_hasModel);
    m_program->setArgument("u_modelMatrix", m_model);
    m_program->setArgument("u_defaultColor", m_color);
    return true;
}

void FixedFunctionPipeline::disable() {
    if (m_program) m_program->disable();
}

void FixedFunctionPipeline::setModelMatrix(Eigen::Matrix4d const& matrix) {
    m_model = matrix;
    // Nothing clears this flag, so a caller goes back to untransformed drawing by setting the
    // identity.
    m_hasModel = true;
    if (m_program && m_program->isEnabled()) {
        m_program->setArgument("u_useModelMatrix", true);
        m_program->setArgument("u_modelMatrix", m_model);
    }
}

void FixedFunctionPipeline::setDefaultColor(Eigen::Vector4f const& color) {
    m_color = color;
    if (m_program && m_program->isEnabled()) m_program->setArgument("u_defaultColor", m_color);
}

void FixedFunctionPipeline::setLineWidth(float width) {
    if (!Context::currentQContext()) return;
    Functions* f = Context::functions();
    // Core profiles may offer only width 1; wider requests are limited instead of raising errors.
    GLfloat range[2] = {1.0f, 1.0f};
    f->glGetFloatv(GL_ALIASED_LINE_WIDTH_RANGE, range);
    // With a supported range of 1 to 1, a request for 3 becomes 1.
    f->glLineWidth(std::clamp(width, range[0], range[1]));
    // Forward-compatible contexts may reject widths above 1 even so; taking the error off here
    // keeps it out of later error checks.
    while (f->glGetError() == GL_INVALID_VALUE) {
    }
}

}  // namespace Kalvenor::GL
