#pragma once

#include <Eigen/Core>
#include <memory>
#include <string>

#include "host/gl/state/Sampler.h"

namespace Kalvenor {

class DisplayOptions2d;
class SharedImage;
class SharedImageSet;

namespace GL {
class Program;
class VertexBuffer;
}  // namespace GL

/// What the views' image renderers share: a program of the host's vertex shader with the
/// renderer's fragment shader, compiled for the frame's texture ("#define SLICE3D" for volumes), a
/// vertex buffer and a linear sampler. `begin` enables the program with the image texture
/// ("u_image"), its display window on the texture's scale ("u_window", "u_level") and the camera
/// ("u_projectionMatrix", "u_viewMatrix"); the renderer adds its own uniforms and draws.
class ImageDrawProgram {
public:
    explicit ImageDrawProgram(char const* fragmentSource);
    ~ImageDrawProgram();
    ImageDrawProgram(ImageDrawProgram const&) = delete;
    ImageDrawProgram& operator=(ImageDrawProgram const&) = delete;

    /// The focused frame of the set, ready to draw; null (nothing enabled) when the frame has no
    /// texture or the program does not build.
    SharedImage* begin(SharedImageSet& image, Eigen::Matrix4d const& projection, Eigen::Matrix4d const& view);
    /// Releases the texture units and disables the program.
    void end();

    GL::Program& program() { return *m_program; }
    GL::VertexBuffer& vertices() { return *m_vertices; }

    /// The display options of an image set, added when it has none (window from its value range).
    static DisplayOptions2d& displayOptions(SharedImageSet& image);

private:
    char const* m_fragmentSource;
    std::unique_ptr<GL::Program> m_program;
    std::unique_ptr<GL::VertexBuffer> m_vertices;
    GL::Sampler m_sampler;
};

}  // namespace Kalvenor
