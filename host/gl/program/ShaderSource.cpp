#include "host/gl/program/ShaderSource.h"

#include "host/core/log/Log.h"
#include "host/gl/program/ShaderRepository.h"

namespace Kalvenor::GL {

std::optional<std::string> ShaderSource::load(std::string const& path) {
    std::string const prefix = std::string(ShaderRepository::kName) + "/";
    if (path.compare(0, prefix.size(), prefix) == 0) {
        if (auto text = ShaderRepository::instance().query(std::string_view(path).substr(prefix.size()))) return text;
    }
    KALVENOR_LOG(Log::Error, "GL", "Shader source not found: " + path);
    return std::nullopt;
}

}  // namespace Kalvenor::GL
