/*
 * Provides the default for includes that need no others before them.
 */
#include "host/gl/program/AbstractInclude.h"

namespace Kalvenor::GL {

AbstractInclude::~AbstractInclude() = default;

std::vector<std::shared_ptr<AbstractInclude const>> AbstractInclude::dependentIncludes() const {
    return {};
}

}  // namespace Kalvenor::GL
