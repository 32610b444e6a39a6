#pragma once

#include "host/data/component/DataComponentBase.h"

namespace Kalvenor {

/// Base of components that carry run-time state only: they are never saved (empty id) and never take
/// over the state of another component, so adding a second one of a kind already present keeps the
/// first unchanged.
class TemporaryDataComponent : public DataComponentBase {
public:
    std::string id() const override { return {}; }
    bool assign(DataComponentBase const&) override { return false; }
};

}  // namespace Kalvenor
