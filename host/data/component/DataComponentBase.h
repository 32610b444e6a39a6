#pragma once

#include "host/core/properties/Configurable.h"

#include <memory>
#include <string>

namespace Kalvenor {

/// A typed side record of a data object (label names, display settings, image information, ...), kept
/// in the object's `DataComponentList`. Settings travel through `configure` / `configuration`, under the
/// component's `id()` when the list is saved.
class DataComponentBase : public Configurable {
public:
    DataComponentBase() = default;
    DataComponentBase(DataComponentBase const&) = default;
    DataComponentBase& operator=(DataComponentBase const&) = default;
    ~DataComponentBase() override;

    /// The component's kind as text; the key it is saved under. Empty for components that are not saved.
    virtual std::string id() const = 0;
    /// A copy of the component (same dynamic type and state).
    virtual std::unique_ptr<DataComponentBase> clone() const = 0;
    /// Copies the state of `other` into this object; true when it did.
    virtual bool assign(DataComponentBase const& other) = 0;
    /// Same id and same configuration.
    virtual bool equals(DataComponentBase const& other) const;
};

}  // namespace Kalvenor
