/*
 * Gives masks their shared defaults: a define formed from the include name and no dependencies.
 */
#include "host/gl/mask/GlMask.h"

namespace Kalvenor {

GlMask::~GlMask() = default;

std::string GlMask::multiIncludeDefine(std::string const& name) {
    return "MASK_" + name;
}

std::vector<std::shared_ptr<GL::AbstractInclude const>> GlMask::multiIncludeDependencies() const {
    return {};
}

}  // namespace Kalvenor
