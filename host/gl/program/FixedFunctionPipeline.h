#pragma once

#include "host/gl/program/Program.h"

#include <Eigen/Core>

#include <memory>

namespace Kalvenor::GL {

/// Plain geometry in one colour through the "KalvenorGL/FixedFunctionPipeline.vert" and ".frag"
/// shaders: positions (vertex attribute 0, world coordinates) through an optional model matrix and
/// the view's view and projection matrices. The program is built at the first `enable`.
class FixedFunctionPipeline {
public:
    FixedFunctionPipeline();
    ~FixedFunctionPipeline();
    FixedFunctionPipeline(FixedFunctionPipeline const&) = delete;
    FixedFunctionPipeline& operator=(FixedFunctionPipeline const&) = delete;

    /// Enables the program with the view's matrices; shader selection 1 (one colour) is the only
    /// one. False, with a log line, when the program cannot be built.
    bool enable(Eigen::Matrix4d const& projection, Eigen::Matrix4d const& view, int shaderSelection = 1,
                bool unused = false);
    void disable();

    /// Model-to-world matrix of the following draws; the identity until set.
    void setModelMatrix(Eigen::Matrix4d const& matrix);
    /// RGBA colour of the following draws.
    void setDefaultColor(Eigen::Vector4f const& color);
    /// Line width in pixels, limited to what the context supports.
    void setLineWidth(float width);

    Program* program() const { return m_program.get(); }

private:
    std::unique_ptr<Program> m_program;
    Eigen::Matrix4d m_model = Eigen::Matrix4d::Identity();
    bool m_hasModel = false;
    Eigen::Vector4f m_color = Eigen::Vector4f::Ones();
};

}  // namespace Kalvenor::GL
