#pragma once

#include <optional>
#include <string>

namespace Kalvenor::GL {

/// Where programs get their shader text by resource path ("Repository/name").
class ShaderSource {
public:
    /// The source text, or nothing (logged at level 4 in "GL") when no repository has it.
    static std::optional<std::string> load(std::string const& path);
};

}  // namespace Kalvenor::GL
