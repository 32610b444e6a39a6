#pragma once

#include "host/data/component/DataComponentBase.h"

namespace Kalvenor {

/// Implements `clone` and `assign` for a concrete component type `T` (which derives from
/// `DataComponent<T>` and is copy-constructible and copy-assignable).
template <typename T>
class DataComponent : public DataComponentBase {
public:
    std::unique_ptr<DataComponentBase> clone() const override {
        return std::make_unique<T>(static_cast<T const&>(*this));
    }

    /// Copy-assigns from another `T`; false (nothing copied) for any other type.
    bool assign(DataComponentBase const& other) override {
        auto const* source = dynamic_cast<T const*>(&other);
        if (!source) return false;
        if (source != this) static_cast<T&>(*this) = *source;
        return true;
    }
};

}  // namespace Kalvenor
