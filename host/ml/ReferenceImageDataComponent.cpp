/*
 * Keeps the reference as a plain pointer, so destroying the component leaves the set untouched.
 */
#include "host/ml/ReferenceImageDataComponent.h"

namespace Kalvenor::ML {

ReferenceImageDataComponent::ReferenceImageDataComponent(SharedImageSet const* reference)
    : m_reference(reference) {}

ReferenceImageDataComponent::~ReferenceImageDataComponent() = default;

}  // namespace Kalvenor::ML
