/*
 * Collects a plug-in's factories until the loader fetches them. Each registration appends one
 * group, and taking them moves all groups out and empties the list.
 */
#include "host/app/KalvenorLibPlugin.h"

#include "host/app/DataAnnotationFactory.h"
#include "host/data/factory/AlgorithmFactory.h"
#include "host/gui/controllers/AlgorithmControllerFactory.h"

namespace Kalvenor {

KalvenorLibPlugin::KalvenorLibPlugin() = default;

// Defined here because destroying the held factories needs their complete types, which the header
// only forward-declares.
KalvenorLibPlugin::~KalvenorLibPlugin() = default;

void KalvenorLibPlugin::registerFactories(std::unique_ptr<AlgorithmFactory> algorithmFactory,
                                          std::unique_ptr<AlgorithmControllerFactory> controllerFactory,
                                          std::unique_ptr<DataAnnotationFactory> annotationFactory) {
    m_registered.push_back({std::move(algorithmFactory), std::move(controllerFactory), std::move(annotationFactory)});
}

std::vector<KalvenorLibPlugin::Factories> KalvenorLibPlugin::takeRegisteredFactories() {
    return std::exchange(m_registered, {});
}

}  // namespace Kalvenor
