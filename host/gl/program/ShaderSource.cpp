/*
 * Turns a resource path into shader text by asking the resource registry, once the layer's own
 * repository is registered; a miss is logged and returned as nothing.
 */
#include "host/gl/program/ShaderSource.h"

#include "host/core/log/Log.h"
#include "host/core/resource/Resource.h"
#include "host/gl/program/ShaderRepository.h"

namespace Kalvenor::GL {

std::optional<std::string> ShaderSource::load(std::string const& path) {
    ShaderRepository::instance();  // the layer's own sources are always reachable
    if (std::optional<ByteBuffer> bytes = Resource::load(path))
        return std::string(bytes->view().asStringView());
    KALVENOR_LOG(Log::Error, "GL", "Shader source not found: " + path);
    return std::nullopt;
}

}  // namespace Kalvenor::GL
