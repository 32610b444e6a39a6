/*
 * Stores the name and override flag given at construction and offers no data panels by default, so
 * a derived factory has to implement only `create`.
 */
#include "host/gui/controllers/AlgorithmControllerFactory.h"

#include "host/gui/controllers/Controller.h"

namespace Kalvenor {

AlgorithmControllerFactory::AlgorithmControllerFactory(std::string name, bool overridesHost)
    : m_name(std::move(name)), m_overridesHost(overridesHost) {}

AlgorithmControllerFactory::~AlgorithmControllerFactory() = default;

std::vector<AlgorithmControllerFactory::DataControllerDescriptor>
AlgorithmControllerFactory::compatibleDataControllers(DataList const&) const {
    return {};
}

}  // namespace Kalvenor
