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

std::map<std::string, std::string, std::less<>> const& sources() {
    static std::map<std::string, std::string, std::less<>> const table = {
        {"FixedFunctionPipeline.vert", kFixedFunctionVertex},
        {"FixedFunctionPipeline.frag", kFixedFunctionFragment},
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
