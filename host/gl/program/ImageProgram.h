#pragma once

#include "host/data/geometry/AlignedBox.h"
#include "host/gl/context/ContextLocalName.h"
#include "host/gl/program/Program.h"
#include "host/gl/state/Framebuffer.h"

#include <Eigen/Geometry>

#include <optional>

namespace Kalvenor::GL {

class Texture;

/// A program that runs its fragment shader once per texel of a target texture, over the whole
/// texture or a box of it; 3D targets are rendered slice by slice, each slice attached as a layer.
///
/// Fragment interface: the layer's vertex stage hands `in vec3 v_texCoord;` to the fragment
/// source, the texture coordinate of the centre of the texel being written ((i + 0.5) / size per
/// axis; z is 0.5 for 2D targets). The fragment source declares it, declares one `out vec4`
/// and writes the texel's value on the normalised texture scale; a fragment that discards leaves
/// its texel unchanged. Texture-coordinate mode 0 (texel centres) is the only mode.
class ImageProgram : public Program {
public:
    /// From a fragment source looked up by resource path. `flag` is accepted for interface
    /// compatibility and has no effect. A missing source leaves the program invalid (logged).
    explicit ImageProgram(std::string const& fragmentPath, std::string const& defines = "", bool flag = true,
                          int texcoordMode = 0, int compileMode = CompileNow);
    /// From fragment source text given directly (generated shaders); null when compiling now fails.
    static std::unique_ptr<ImageProgram> fromSource(std::string fragmentSource, std::string const& defines = "",
                                                    int compileMode = CompileNow);
    ~ImageProgram() override;

    /// The framebuffer to render through; null returns to the program's own.
    void setFBO(Framebuffer* framebuffer) { m_framebuffer = framebuffer; }
    Framebuffer* fbo() const { return m_framebuffer; }

    /// With clearing on (the default, value zero) `compute` first fills the whole target with
    /// `value`; with clearing off, texels outside the box or not written keep their content.
    void setClearOutputEnabled(bool enabled, Eigen::Vector4f const& value = Eigen::Vector4f::Zero());
    bool isClearOutputEnabled() const { return m_clearOutput; }

    /// Renders into `target` over `box`, given in pixel space (texel k covers [k, k + 1) along each
    /// axis; the texels that the box overlaps are written, clamped to the texture; the z range is
    /// ignored for 2D targets). An empty box (as default-constructed) means the whole texture.
    /// Uses the program's current uniforms and textures. False, with a log line, when the program
    /// is invalid or the target cannot be rendered into.
    bool compute(Texture& target, Eigen::AlignedBox3d const& box = Eigen::AlignedBox3d());
    /// The same with the box as the geometry layer keeps it (pixel space; empty = whole texture).
    bool compute(Texture& target, Geometry::AlignedBox const& box) { return compute(target, pixelBox(box)); }

    /// A pixel-space box of the geometry layer in the form `compute` takes; empty stays empty.
    static Eigen::AlignedBox3d pixelBox(Geometry::AlignedBox const& box);

    /// Defines that declare the sampler type of an image input: for 3D,
    /// "#define GENERIC_SAMPLER sampler3D" and "#define GENERIC_TEXCOORD(tc) (tc).xyz"; for 2D
    /// sampler2D and (tc).xy. A source then reads `texture(u_image, GENERIC_TEXCOORD(v_texCoord))`.
    static std::string genericSamplerDefine(bool threeD);

private:
    ImageProgram(std::optional<std::string> fragmentSource, std::string const& name, std::string const& defines,
                 int texcoordMode, int compileMode);

    Framebuffer* m_framebuffer = nullptr;
    Framebuffer m_ownFramebuffer;
    ContextLocalName m_vertexArray{ContextLocalName::Kind::VertexArray};
    bool m_clearOutput = true;
    Eigen::Vector4f m_clearValue = Eigen::Vector4f::Zero();
};

}  // namespace Kalvenor::GL
