#include "host/gl/program/ShaderRepository.h"

#include "host/core/resource/Resource.h"

#include <map>

namespace Kalvenor::GL {

namespace {

constexpr char const* kFixedFunctionVertex = R"GLSL(
layout(location = 0) in vec3 a_position;
layout(location = 1) in vec3 a_worldPosition;
layout(location = 2) in float a_value;

uniform mat4 u_projectionMatrix;
uniform mat4 u_viewMatrix;
uniform mat4 u_modelMatrix;
uniform bool u_useModelMatrix;

out vec3 v_worldPosition;
out vec3 v_position;
out float v_value;

void main() {
    vec4 position = vec4(a_position, 1.0);
    if (u_useModelMatrix) position = u_modelMatrix * position;
    v_position = position.xyz / position.w;
    v_worldPosition = a_worldPosition;
    v_value = a_value;
    gl_Position = u_projectionMatrix * u_viewMatrix * position;
}
)GLSL";

constexpr char const* kFixedFunctionFragment = R"GLSL(
uniform vec4 u_defaultColor;

out vec4 fragColor;

void main() {
    fragColor = u_defaultColor;
}
)GLSL";

// Meshes lit by a headlight: the light sits at the eye, so whatever faces the viewer is lit, and the
// half vector of the highlight is the view direction. The side seen is decided by the normal against
// the view direction rather than by the winding, so mirrored views shade the same.
constexpr char const* kMeshVertex = R"GLSL(
layout(location = 0) in vec3 a_position;
layout(location = 1) in vec3 a_normal;

uniform mat4 u_projectionMatrix;
uniform mat4 u_viewMatrix;
uniform mat4 u_modelMatrix;
uniform mat3 u_normalMatrix;

out vec3 v_eyePosition;
out vec3 v_eyeNormal;

void main() {
    vec4 eye = u_viewMatrix * u_modelMatrix * vec4(a_position, 1.0);
    v_eyePosition = eye.xyz / eye.w;
    v_eyeNormal = u_normalMatrix * a_normal;
    gl_Position = u_projectionMatrix * eye;
}
)GLSL";

constexpr char const* kMeshFragment = R"GLSL(
in vec3 v_eyePosition;
in vec3 v_eyeNormal;

uniform bool u_orthographic;
uniform vec3 u_frontAmbient;
uniform vec3 u_frontDiffuse;
uniform vec3 u_frontSpecular;
uniform float u_frontShininess;
uniform vec3 u_backAmbient;
uniform vec3 u_backDiffuse;
uniform vec3 u_backSpecular;
uniform float u_backShininess;
uniform float u_alpha;

out vec4 fragColor;

const float kAmbientLight = 0.25;
const float kDiffuseLight = 0.75;

void main() {
    vec3 toEye = u_orthographic ? vec3(0.0, 0.0, 1.0) : normalize(-v_eyePosition);
    float normalLength = length(v_eyeNormal);
    vec3 normal = normalLength > 0.0 ? v_eyeNormal / normalLength : toEye;
    bool front = dot(normal, toEye) >= 0.0;
    if (!front) normal = -normal;
    vec3 ambient = front ? u_frontAmbient : u_backAmbient;
    vec3 diffuse = front ? u_frontDiffuse : u_backDiffuse;
    vec3 specular = front ? u_frontSpecular : u_backSpecular;
    float shininess = front ? u_frontShininess : u_backShininess;
    float lambert = max(dot(normal, toEye), 0.0);
    float highlight = lambert > 0.0 ? pow(lambert, max(shininess, 1.0)) : 0.0;
    vec3 colour = kAmbientLight * ambient + kDiffuseLight * lambert * diffuse + highlight * specular;
    fragColor = vec4(min(colour, vec3(1.0)), u_alpha);
}
)GLSL";

// Filters read texels with texelFetch at clamped integer positions, so borders repeat the edge.
constexpr char const* kTexelAccess = R"GLSL(
in vec3 v_texCoord;
#ifdef INPUT_3D
ivec3 inputSize(GENERIC_SAMPLER s) { return textureSize(s, 0); }
vec4 fetchClamped(GENERIC_SAMPLER s, ivec3 p) { return texelFetch(s, clamp(p, ivec3(0), inputSize(s) - 1), 0); }
#else
ivec3 inputSize(GENERIC_SAMPLER s) { return ivec3(textureSize(s, 0), 1); }
vec4 fetchClamped(GENERIC_SAMPLER s, ivec3 p) { return texelFetch(s, clamp(p, ivec3(0), inputSize(s) - 1).xy, 0); }
#endif
ivec3 outputTexel(ivec3 size) { return ivec3(floor(v_texCoord * vec3(size))); }
)GLSL";

constexpr char const* kSeparableConvolution = R"GLSL(
uniform GENERIC_SAMPLER u_input;
uniform ivec3 u_direction;
uniform int u_radius;
uniform float u_weights[129];
out vec4 fragColor;
void main() {
    ivec3 p = outputTexel(inputSize(u_input));
    vec4 sum = vec4(0.0);
    for (int i = -u_radius; i <= u_radius; ++i) sum += u_weights[i + u_radius] * fetchClamped(u_input, p + i * u_direction);
    fragColor = sum;
}
)GLSL";

// A full (not separable) convolution: kernel texel j weighs the input at p + centre - j, the kernel
// being mirrored as a convolution does. The input is read through the filter's sampler, so its wrap
// mode and border colour decide what lies outside; when that is a zero border, taps outside the
// input add nothing and are skipped, which also bounds the work by the input's size.
constexpr char const* kConvolution = R"GLSL(
uniform GENERIC_SAMPLER u_input;
#ifdef KERNEL_3D
uniform sampler3D u_kernel;
float weight(ivec3 j) { return texelFetch(u_kernel, j, 0).r; }
#else
uniform sampler2D u_kernel;
float weight(ivec3 j) { return texelFetch(u_kernel, j.xy, 0).r; }
#endif
uniform ivec3 u_kernelSize;
uniform bool u_skipOutside;
out vec4 fragColor;
void main() {
    ivec3 size = inputSize(u_input);
    ivec3 p = outputTexel(size);
    ivec3 reach = p + u_kernelSize / 2;
    vec4 sum = vec4(0.0);
    if (u_skipOutside) {
        ivec3 first = max(ivec3(0), reach - size + 1);
        ivec3 last = min(u_kernelSize - 1, reach);
        for (int z = first.z; z <= last.z; ++z)
            for (int y = first.y; y <= last.y; ++y)
                for (int x = first.x; x <= last.x; ++x) {
                    ivec3 j = ivec3(x, y, z);
#ifdef INPUT_3D
                    sum += weight(j) * texelFetch(u_input, reach - j, 0);
#else
                    sum += weight(j) * texelFetch(u_input, (reach - j).xy, 0);
#endif
                }
    } else {
        vec3 texelSize = 1.0 / vec3(size);
        for (int z = 0; z < u_kernelSize.z; ++z)
            for (int y = 0; y < u_kernelSize.y; ++y)
                for (int x = 0; x < u_kernelSize.x; ++x) {
                    ivec3 j = ivec3(x, y, z);
                    vec3 at = (vec3(reach - j) + 0.5) * texelSize;
                    sum += weight(j) * texture(u_input, GENERIC_TEXCOORD(at));
                }
    }
    fragColor = sum;
}
)GLSL";

// One explicit step of Perona-Malik diffusion; the conductance of each neighbour comes from the
// differences of the guide (the image itself or a smoothed copy of it).
constexpr char const* kAnisotropicDiffusion = R"GLSL(
uniform GENERIC_SAMPLER u_image;
uniform GENERIC_SAMPLER u_guide;
uniform float u_contrast;
uniform float u_lambda;
out vec4 fragColor;
void main() {
    ivec3 p = outputTexel(inputSize(u_image));
    vec4 centre = fetchClamped(u_image, p);
    vec4 guideCentre = fetchClamped(u_guide, p);
#ifdef INPUT_3D
    const int neighbours = 6;
#else
    const int neighbours = 4;
#endif
    ivec3 offsets[6] = ivec3[6](ivec3(-1, 0, 0), ivec3(1, 0, 0), ivec3(0, -1, 0), ivec3(0, 1, 0), ivec3(0, 0, -1),
                                ivec3(0, 0, 1));
    vec4 flux = vec4(0.0);
    for (int i = 0; i < neighbours; ++i) {
        vec4 difference = fetchClamped(u_image, p + offsets[i]) - centre;
        vec4 guideDifference = (fetchClamped(u_guide, p + offsets[i]) - guideCentre) / u_contrast;
        flux += difference / (vec4(1.0) + guideDifference * guideDifference);
    }
    fragColor = centre + u_lambda * flux;
}
)GLSL";

constexpr char const* kUnsharpMask = R"GLSL(
uniform GENERIC_SAMPLER u_image;
uniform GENERIC_SAMPLER u_blurred;
uniform float u_strength;
out vec4 fragColor;
void main() {
    ivec3 p = outputTexel(inputSize(u_image));
    vec4 value = fetchClamped(u_image, p);
    fragColor = value + u_strength * (value - fetchClamped(u_blurred, p));
}
)GLSL";

std::map<std::string, std::string, std::less<>> const& sources() {
    static std::map<std::string, std::string, std::less<>> const table = {
        {"FixedFunctionPipeline.vert", kFixedFunctionVertex},
        {"FixedFunctionPipeline.frag", kFixedFunctionFragment},
        {"Mesh.vert", kMeshVertex},
        {"Mesh.frag", kMeshFragment},
        {"SeparableConvolution.frag", std::string(kTexelAccess) + kSeparableConvolution},
        {"Convolution.frag", std::string(kTexelAccess) + kConvolution},
        {"ConvolutionKernel3D.frag", std::string("#define KERNEL_3D\n") + kTexelAccess + kConvolution},
        {"AnisotropicDiffusion.frag", std::string(kTexelAccess) + kAnisotropicDiffusion},
        {"UnsharpMask.frag", std::string(kTexelAccess) + kUnsharpMask},
    };
    return table;
}

}  // namespace

ShaderRepository const& ShaderRepository::instance() {
    static ShaderRepository const* const repository = [] {
        static ShaderRepository const instance;
        Resource::addRepository(&instance);
        return &instance;
    }();
    return *repository;
}

bool ShaderRepository::contains(std::string_view const& sourceName) const {
    return sources().find(sourceName) != sources().end();
}

std::optional<ByteBuffer> ShaderRepository::query(std::string_view const& sourceName) const {
    auto found = sources().find(sourceName);
    if (found == sources().end()) return std::nullopt;
    return ByteBuffer(ByteBufferView(std::string_view(found->second)));
}

}  // namespace Kalvenor::GL
