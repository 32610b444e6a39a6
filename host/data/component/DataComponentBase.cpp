/*
 * Decides whether two components are equal by their ids and the settings they write out, so state
 * that configuration omits makes no difference.
 */
#include "host/data/component/DataComponentBase.h"

#include "host/core/properties/Properties.h"

namespace Kalvenor {

DataComponentBase::~DataComponentBase() = default;

bool DataComponentBase::equals(DataComponentBase const& other) const {
    if (id() != other.id()) return false;
    Properties mine, theirs;
    configuration(&mine);
    other.configuration(&theirs);
    return mine == theirs;
}

}  // namespace Kalvenor
