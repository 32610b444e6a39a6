#pragma once

#include "host/core/resource/Repository.h"

#include <optional>
#include <string>
#include <string_view>

namespace Kalvenor::GL {

/// The GL layer's own shader sources, served as the repository "KalvenorGL":
/// "FixedFunctionPipeline.vert" and "FixedFunctionPipeline.frag", and the image programs of the GPU
/// filters ("SeparableConvolution.frag", "Convolution.frag" and "ConvolutionKernel3D.frag",
/// "AnisotropicDiffusion.frag", "UnsharpMask.frag"; these
/// need `ImageProgram::genericSamplerDefine` and, for 3D inputs, "#define INPUT_3D").
///
/// Vertex interface of "FixedFunctionPipeline.vert": attribute 0 the position (vec3, world
/// coordinates), attribute 1 a second position handed on to the fragment stage (the world position
/// of the slice overlays), attribute 2 a float value; uniforms "u_projectionMatrix" and
/// "u_viewMatrix" (mat4), "u_modelMatrix" (mat4, applied to attribute 0 only when
/// "u_useModelMatrix" is true). Outputs: `v_worldPosition` (attribute 1), `v_position` (attribute 0
/// after the model matrix, world coordinates) and `v_value` (attribute 2).
/// "FixedFunctionPipeline.frag" writes "u_defaultColor" (vec4).
///
/// "Mesh.vert" and "Mesh.frag" shade triangles: attribute 0 the position, 1 the normal (vec3,
/// object coordinates); uniforms "u_projectionMatrix", "u_viewMatrix", "u_modelMatrix" (mat4),
/// "u_normalMatrix" (mat3, the inverse transpose of view x model), "u_orthographic" (bool), the
/// materials of the side facing the viewer and of the other side ("u_frontAmbient",
/// "u_frontDiffuse", "u_frontSpecular" as vec3, "u_frontShininess" as float, the same with "back")
/// and "u_alpha".
///
/// `instance()` registers the repository with the resource registry on first use; the GL context
/// calls it when it starts.
class ShaderRepository : public Resource::Repository {
public:
    static constexpr char const* kName = "KalvenorGL";

    static ShaderRepository const& instance();

    std::string name() const override { return kName; }
    bool contains(std::string_view const& sourceName) const override;
    /// The source text of a bare name ("FixedFunctionPipeline.vert"), or nothing.
    std::optional<ByteBuffer> query(std::string_view const& sourceName) const override;

private:
    ShaderRepository() = default;
};

}  // namespace Kalvenor::GL
