/*
 * Defines the virtual destructor through which an owner deletes derived factories.
 */
#include "host/app/DataAnnotationFactory.h"

namespace Kalvenor {

DataAnnotationFactory::~DataAnnotationFactory() = default;

}  // namespace Kalvenor
