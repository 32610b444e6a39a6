/*
 * Unregisters a repository on destruction, so the registry keeps no stale pointer.
 */
#include "host/core/resource/Repository.h"

#include "host/core/resource/Resource.h"

namespace Kalvenor {
namespace Resource {

Repository::~Repository() {
    removeRepository(this);
}

}  // namespace Resource
}  // namespace Kalvenor
