#include "host/gui/controllers/AlgorithmControllerFactory.h"

namespace Kalvenor {

AlgorithmControllerFactory::AlgorithmControllerFactory(std::string name, bool overridesHost)
    : m_name(std::move(name)), m_overridesHost(overridesHost) {}

AlgorithmControllerFactory::~AlgorithmControllerFactory() = default;

}  // namespace Kalvenor
